/*
 * Pins the text the JSON helpers write and the input they refuse. Numbers and whole documents are
 * compared with literal text, while the direct string writer is compared with dump_compact, which
 * makes the library its reference. Parsing must give either a value or an exact error text, even
 * for numbers out of range and for very deep nesting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/support/json.h"

namespace kuv {
namespace {

// A float is printed from its own precision: 12.3f widened to double would come out as
// 12.300000190734863. Whole values keep ".0", and NaN and the infinities, which JSON cannot
// express, become null. The largest 64-bit integer keeps all its digits, which a trip through
// double would lose.
TEST(JsonNumbers, FloatsUseTheirShortestForms) {
    struct Case {
        Json value;
        const char* text;
    };
    const Case cases[] = {
        {json_f32(12.3f), "12.3"},
        {json_f32(0.1f), "0.1"},
        {json_f32(75.0f), "75.0"},
        {json_f32(-2.5f), "-2.5"},
        {json_f64(0.1 * 3 * 21), "6.300000000000001"},
        {json_f64(16.0), "16.0"},
        {json_f64(0.1999999999999993), "0.1999999999999993"},
        {json_f64(std::numeric_limits<double>::quiet_NaN()), "null"},
        {json_f64(std::numeric_limits<double>::infinity()), "null"},
        {json_f32(-std::numeric_limits<float>::infinity()), "null"},
        {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_compact(c.value), c.text);
}

TEST(JsonText, PrettyPrintKeepsKeyOrderAndUtf8) {
    // Keys come out in the order they were added; sorted keys would put "alpha" first.
    Json j = Json::object();
    j["zeta"] = "caf\xC3\xA9";
    j["alpha"] = Json::array();
    EXPECT_EQ(dump_pretty(j), "{\n  \"zeta\": \"caf\xC3\xA9\",\n  \"alpha\": []\n}");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    Json j = std::string(
        "a\xFF"
        "b");
    EXPECT_EQ(dump_compact(j),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(JsonText, StringsWrittenDirectlyMatchTheLibrary) {
    // Every byte value at every place within and around an eight-byte step, among plain
    // letters, and a few whole texts: the direct writer must print what the library prints.
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "a/b",
                                      "projé 🦀",
                                      "tab\there",
                                      "\x7f",
                                      "\xff",
                                      "ok\xc3",
                                      "\xed\xa0\x80",
                                      std::string(1, '\0'),
                                      "seven..\"eight..\\\x1f..\n\r\b\f/"};
    for (int byte = 0; byte < 256; ++byte) {
        // Eighteen letters make two full steps of eight and a tail of two, so each byte value is
        // tried inside a step, at its edges and in the tail: 256 * 18 = 4608 texts.
        for (std::size_t at = 0; at < 18; ++at) {
            std::string text(18, 'a');
            text[at] = static_cast<char>(byte);
            texts.push_back(text);
        }
    }
    for (const auto& text : texts) {
        // Starts non-empty to show that the writer appends and keeps what is already there.
        std::string written = "<";
        append_json_string(written, text);
        EXPECT_EQ(written, "<" + dump_compact(Json(text))) << testing::PrintToString(text);
        // The plain prefix is the number of bytes before the first one that needs an escape, or
        // the whole length if there is none: 3 for "tab\there". Bytes from 0x7f up count as plain,
        // even where they are not valid UTF-8.
        const std::size_t plain = json_plain_prefix(text);
        const auto special = std::find_if(text.begin(), text.end(), [](char c) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and so
            // pass as control characters.
            return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
        });
        EXPECT_EQ(plain, static_cast<std::size_t>(special - text.begin()))
            << testing::PrintToString(text);
    }
}

TEST(JsonInput, EveryUnusableTextIsAnErrorNotAThrowOrACrash) {
    // Puts a 1 inside `depth` levels: nested(2, "[", "]") is "[[1]]".
    const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    struct Case {
        std::string text;
        std::string error;  // empty: parses
    };
    // The nesting limit is tested on both sides, 128 and 129, for arrays and objects alike.
    const Case cases[] = {
        {R"({"a": [1, {"b": null}]})", ""},
        {"18446744073709551616", ""},  // beyond 64 bits, still a double
        {"1e400", "number overflow parsing '1e400'"},
        {R"({"x": -1e400})", "number overflow parsing '-1e400'"},
        {nested(128, "[", "]"), ""},
        {nested(129, "[", "]"), "nesting deeper than 128 levels"},
        {nested(128, R"({"k":)", "}"), ""},
        {nested(129, R"({"k":)", "}"), "nesting deeper than 128 levels"},
        {nested(100000, "[", "]"), "nesting deeper than 128 levels"},
        {"{",
         "parse error at line 1, column 2: syntax error while parsing object key - unexpected "
         "end of input; expected string literal"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json_input(c.text);
        if (c.error.empty()) {
            // gtest evaluates the streamed part only on failure, so error() is not asked of a
            // parsed value.
            EXPECT_TRUE(parsed.has_value()) << c.text.substr(0, 40) << ": " << parsed.error();
        } else {
            // Cut to 40 characters because the deepest text is 200001 long.
            ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 40);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace kuv
