/*
 * Checks the helpers that make arbitrary bytes fit to print: lossy_utf8 replaces what is not valid
 * UTF-8, and escape_controls spells out control characters.
 */
#include <gtest/gtest.h>

#include "core/support/utf8.h"

namespace kuv {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // A cut-off but possible start such as E2 82 gets one replacement; in ED A0 80 no byte can
    // continue a valid sequence, so each gets its own.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC3", R},      // truncated two-byte sequence
        {"\xE2\x82", R},  // truncated three-byte sequence: one U+FFFD
        {"\xE2\x82"
         "A",
         R + "A"},
        {"\xC0\xAF", R + R},                  // overlong form: each byte replaced
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\x80\x80", R + R},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
        // Valid text is the text that comes back unchanged, so one table checks both functions.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(EscapeControls, ControlCharactersAreEscapedOnOneLine) {
    EXPECT_EQ(escape_controls("plain caf\xC3\xA9"), "plain caf\xC3\xA9");
    // C2 85 is the control character U+0085, written as a code point; ASCII controls without a
    // short form get \x and two digits.
    EXPECT_EQ(escape_controls("a\nb\tc\rd\x1b[0m\x7f\xC2\x85"
                              "e"),
              "a\\nb\\tc\\rd\\x1b[0m\\x7f\\u{85}e");
    EXPECT_EQ(escape_controls(std::string("x\0y", 3)), "x\\x00y");
}

}  // namespace
}  // namespace kuv
