#include "core/support/json.h"

#include "core/support/utf8.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

std::size_t json_plain_prefix(std::string_view text) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // A byte is flagged when it equals '"' or '\\' or is below 0x20 (the usual "has a
        // zero byte" and "has a byte less than" tests); the exact place is found below.
        const std::uint64_t quote = word ^ (ONES * '"');
        const std::uint64_t slash = word ^ (ONES * '\\');
        const std::uint64_t flagged =
            ((quote - ONES) & ~quote) | ((slash - ONES) & ~slash) | ((word - ONES * 0x20) & ~word);
        if (flagged & HIGHS) break;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') break;
    }
    return i;
}

void append_json_string(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text)) {
        // Rare enough to leave to the library, whose replacement this must match.
        out += dump_compact(Json(std::string(text)));
        return;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    for (;;) {
        const std::size_t plain = json_plain_prefix(text);
        out.append(text.data(), plain);
        if (plain == text.size()) break;
        const auto c = static_cast<unsigned char>(text[plain]);
        text.remove_prefix(plain + 1);
        out.push_back('\\');
        switch (c) {
            case '"':
            case '\\':
                out.push_back(static_cast<char>(c));
                break;
            case '\b':
                out.push_back('b');
                break;
            case '\f':
                out.push_back('f');
                break;
            case '\n':
                out.push_back('n');
                break;
            case '\r':
                out.push_back('r');
                break;
            case '\t':
                out.push_back('t');
                break;
            default:
                out += "u00";
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 0xF]);
        }
    }
    out.push_back('"');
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
