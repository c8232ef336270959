// libplist 2.2 reads only XML and binary, so the old text form has a small reader of its own.
#include "core/security/text_plist.h"

#include <fmt/format.h>
#include <cstdint>
#include <cstdlib>

#include "core/support/utf8.h"

namespace kuv {
namespace {

// The characters a bare token may hold. The slash is one of them, so /bin/sh needs no quotes and
// the // in a//b is text; at the start of a token, skip_space has already taken // as a comment.
bool is_unquoted_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Recursive-descent parser over a view, whose text must outlive it. pos_ is the shared cursor: a
// parse function starts at the first character of its element and on success leaves pos_ just past
// it. A finished parse leaves the cursor at the end, so one object serves one document.
class TextPlistParser {
  public:
    explicit TextPlistParser(std::string_view text) : s_(text) {
        // Skips a UTF-8 byte order mark; offsets in errors still count from its first byte.
        if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    }

    Result<PlistValue> parse_document() {
        if (!skip_space()) return fail(error_);
        if (at_end()) return fail("empty property list");
        // Kept because the first key of a file without braces looks like a plain string root until
        // the = after it is seen.
        const std::size_t start = pos_;
        auto root = parse_value(0);
        if (!root) return root;
        if (!skip_space()) return fail(error_);
        // A strings-file style root: `key = value; ...` with no surrounding braces.
        if (!at_end() && s_[pos_] == '=' && root->is_string()) {
            // Goes back so that the dictionary loop reads the first token again as a key: in `a =
            // 1; b = 2;` the root was first taken to be the string a.
            pos_ = start;
            auto dict = parse_dictionary_body(0, /*braced=*/false);
            if (!dict) return dict;
            return dict;
        }
        if (!at_end()) return fail(error_at("unexpected text after the root value"));
        return root;
    }

  private:
    bool at_end() const { return pos_ >= s_.size(); }

    std::string error_at(std::string_view what) const {
        return fmt::format("{} at offset {}", what, pos_);
    }

    // Skips white space and comments; false (with error_ set) on an unterminated comment.
    bool skip_space() {
        while (!at_end()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                const auto end = s_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                const auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    error_ = error_at("unterminated comment");
                    return false;
                }
                pos_ = end + 2;
            } else {
                return true;
            }
        }
        return true;
    }

    // Chooses the reader by the first character. Depth grows by one at each { or ( and is checked
    // on entry, which bounds the recursion however deeply the input nests. Callers skip white
    // space first, since a space here is an unexpected character.
    Result<PlistValue> parse_value(std::size_t depth) {
        if (depth >= MAX_PLIST_DEPTH) return fail(error_at("nesting too deep"));
        if (at_end()) return fail("unexpected end of property list");
        const char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            return parse_dictionary_body(depth + 1, /*braced=*/true);
        }
        if (c == '(') return parse_array(depth + 1);
        if (c == '<') return parse_data();
        if (c == '"' || c == '\'') return parse_quoted();
        if (is_unquoted_char(c)) return parse_unquoted();
        return fail(error_at("unexpected character"));
    }

    // Keys have to be strings: a {, ( or < is an error here, though parse_value would accept it.
    Result<PlistValue> parse_string_token() {
        if (at_end()) return fail("unexpected end of property list");
        const char c = s_[pos_];
        if (c == '"' || c == '\'') return parse_quoted();
        if (is_unquoted_char(c)) return parse_unquoted();
        return fail(error_at("expected a key"));
    }

    // Reads `key = value;` entries up to the } when braced, or to the end of the text when not.
    // The semicolon is required after the last entry too, and a key that occurs twice is kept
    // twice.
    Result<PlistValue> parse_dictionary_body(std::size_t depth, bool braced) {
        PlistValue dict = PlistValue::dictionary();
        for (;;) {
            if (!skip_space()) return fail(error_);
            if (at_end()) {
                if (braced) return fail("unterminated dictionary");
                return dict;
            }
            if (braced && s_[pos_] == '}') {
                ++pos_;
                return dict;
            }
            auto key = parse_string_token();
            if (!key) return key;
            if (!skip_space()) return fail(error_);
            if (at_end() || s_[pos_] != '=') return fail(error_at("expected '='"));
            ++pos_;
            if (!skip_space()) return fail(error_);
            auto value = parse_value(depth);
            if (!value) return value;
            if (!skip_space()) return fail(error_);
            if (at_end() || s_[pos_] != ';') return fail(error_at("expected ';'"));
            ++pos_;
            // keys and items are parallel lists, matched by position, so both grow together once
            // the whole entry has been read.
            dict.keys.push_back(std::move(key->text));
            dict.items.push_back(std::move(*value));
        }
    }

    // After a comma the loop starts over and accepts a ), so (a, b,) has two items. (,) fails,
    // because parse_value has no reader for a comma.
    Result<PlistValue> parse_array(std::size_t depth) {
        ++pos_;  // '('
        PlistValue array = PlistValue::array();
        for (;;) {
            if (!skip_space()) return fail(error_);
            if (at_end()) return fail("unterminated array");
            if (s_[pos_] == ')') {
                ++pos_;
                return array;
            }
            auto value = parse_value(depth);
            if (!value) return value;
            array.items.push_back(std::move(*value));
            if (!skip_space()) return fail(error_);
            if (at_end()) return fail("unterminated array");
            if (s_[pos_] == ',') {
                ++pos_;
            } else if (s_[pos_] != ')') {
                return fail(error_at("expected ',' or ')'"));
            }
        }
    }

    Result<PlistValue> parse_data() {
        ++pos_;  // '<'
        if (!at_end() && s_[pos_] == '*') return parse_typed();
        PlistValue data;
        data.kind = PlistValue::Kind::Data;
        // The first digit of a byte waiting for its second, or -1. White space leaves it alone, so
        // <4 8> and <48> both give the byte 0x48; a digit still waiting at the > is an error.
        int high = -1;
        for (;;) {
            if (at_end()) return fail("unterminated data");
            const char c = s_[pos_++];
            if (c == '>') break;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            const int d = hex_digit(c);
            if (d < 0) return fail(error_at("bad character in data"));
            if (high < 0) {
                high = d;
            } else {
                data.text.push_back(static_cast<char>((high << 4) | d));
                high = -1;
            }
        }
        if (high >= 0) return fail(error_at("odd number of hex digits in data"));
        return data;
    }

    // `<*BY>`, `<*I42>`, `<*R1.5>`, `<*D2001-01-01 00:00:00 +0000>`: typed scalars that some
    // writers of the text form use for the kinds it otherwise lacks.
    Result<PlistValue> parse_typed() {
        ++pos_;  // '*'
        const auto end = s_.find('>', pos_);
        if (end == std::string_view::npos || end == pos_) return fail("unterminated typed value");
        const char type = s_[pos_];
        // Copied because strtoll and strtod need a NUL-terminated string, which a view does not
        // promise.
        const std::string body(s_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        PlistValue v;
        if (type == 'B' && (body == "Y" || body == "N")) {
            v.kind = PlistValue::Kind::Boolean;
            v.boolean = body == "Y";
            return v;
        }
        if (type == 'I' && !body.empty()) {
            char* stop = nullptr;
            // strtoll reports overflow through errno but does not clear it on success, so an old
            // error would look like a new one. The stop test refuses leftovers such as the x in
            // 42x.
            errno = 0;
            const long long n = std::strtoll(body.c_str(), &stop, 10);
            if (errno != 0 || stop != body.c_str() + body.size()) return fail("bad typed integer");
            v.kind = PlistValue::Kind::Integer;
            v.integer = n;
            return v;
        }
        if (type == 'R' && !body.empty()) {
            char* stop = nullptr;
            const double d = std::strtod(body.c_str(), &stop);
            if (stop != body.c_str() + body.size()) return fail("bad typed real");
            v.kind = PlistValue::Kind::Real;
            v.real = d;
            return v;
        }
        if (type == 'D') {
            // The date text is neither checked nor kept; the value carries just its kind.
            v.kind = PlistValue::Kind::Date;
            return v;
        }
        return fail(error_at("unknown typed value"));
    }

    // Takes the longest run of bare characters. Callers have tested the first one, so the token is
    // not empty. No type is inferred: 42 becomes a string.
    Result<PlistValue> parse_unquoted() {
        const std::size_t start = pos_;
        while (!at_end() && is_unquoted_char(s_[pos_]))
            ++pos_;
        return PlistValue::string(std::string(s_.substr(start, pos_ - start)));
    }

    // Collects bytes with the escapes resolved and runs lossy_utf8 once at the end, because the
    // bytes of one character arrive one at a time.
    Result<PlistValue> parse_quoted() {
        const char quote = s_[pos_++];
        std::string raw;
        for (;;) {
            if (at_end()) return fail("unterminated string");
            const char c = s_[pos_++];
            if (c == quote) break;
            if (c != '\\') {
                raw.push_back(c);
                continue;
            }
            if (at_end()) return fail("unterminated string");
            const char e = s_[pos_++];
            switch (e) {
                case 'a':
                    raw.push_back('\a');
                    break;
                case 'b':
                    raw.push_back('\b');
                    break;
                case 'f':
                    raw.push_back('\f');
                    break;
                case 'n':
                    raw.push_back('\n');
                    break;
                case 'r':
                    raw.push_back('\r');
                    break;
                case 't':
                    raw.push_back('\t');
                    break;
                case 'v':
                    raw.push_back('\v');
                    break;
                case 'U':
                case 'u':
                    append_code_unit_escape(raw);
                    break;
                default:
                    // One to three octal digits. The value is a character number, not a raw byte:
                    // \351 is 3 * 64 + 5 * 8 + 1 = 233, added as U+00E9. The mask keeps eight
                    // bits, so \777, which is 511, becomes 255.
                    if (e >= '0' && e <= '7') {
                        std::uint32_t value = static_cast<std::uint32_t>(e - '0');
                        for (int k = 0; k < 2 && !at_end() && s_[pos_] >= '0' && s_[pos_] <= '7';
                             ++k)
                            value = value * 8 + static_cast<std::uint32_t>(s_[pos_++] - '0');
                        append_utf8(raw, value & 0xFF);
                    } else {
                        raw.push_back(e);
                    }
            }
        }
        return PlistValue::string(lossy_utf8(raw));
    }

    // \Uxxxx: one UTF-16 code unit; a high surrogate followed by a low one forms one character.
    void append_code_unit_escape(std::string& out) {
        // Reads one to four hex digits and leaves pos_ at the first character that is not part of
        // them; false when there is no digit.
        const auto read4 = [this](std::uint32_t& unit) {
            unit = 0;
            std::size_t k = 0;
            for (; k < 4 && !at_end(); ++k) {
                const int d = hex_digit(s_[pos_]);
                if (d < 0) break;
                unit = unit * 16 + static_cast<std::uint32_t>(d);
                ++pos_;
            }
            return k > 0;
        };
        std::uint32_t unit = 0;
        if (!read4(unit)) {
            out.push_back('U');
            return;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' &&
            (s_[pos_ + 1] == 'U' || s_[pos_ + 1] == 'u')) {
            const std::size_t save = pos_;
            pos_ += 2;
            std::uint32_t low = 0;
            if (read4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                // For D83D and DE00: 0x3D << 10 is 0xF400, DE00 - DC00 is 0x200, and with 0x10000
                // the sum is U+1F600.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return;
            }
            // The second escape was not a low surrogate; going back lets parse_quoted read it as
            // an escape of its own.
            pos_ = save;
        }
        append_utf8(out, unit);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    // Set by skip_space just before it returns false, and read by the caller right after.
    std::string error_;
};

}  // namespace

Result<PlistValue> parse_text_plist(std::string_view text) {
    return TextPlistParser(text).parse_document();
}

}  // namespace kuv
