#include "core/support/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kuv {

Json json_f32(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest decimal text of the float, read back as a double, is the double whose own
    // shortest form is that same text, so the JSON writer prints it unchanged.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    *end = '\0';
    return std::strtod(text, nullptr);
}

Json json_f64(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string json_error_text(const std::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        const auto close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

}  // namespace kuv
