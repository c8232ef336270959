#include "core/support/json.h"

#include <fmt/format.h>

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

namespace {

// Thrown from the parser's callback to stop at the first level too deep, before it is built.
struct TooDeep {};

}  // namespace

Result<Json> parse_json_input(std::string_view text) {
    const auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
        // `depth` counts the levels already open around the one that starts here.
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && static_cast<std::size_t>(depth) >= MAX_JSON_DEPTH) throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(text, limit_depth);
    } catch (const TooDeep&) {
        return fail(fmt::format("nesting deeper than {} levels", MAX_JSON_DEPTH));
    } catch (const Json::exception& e) {
        return fail(json_error_text(e));
    }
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
