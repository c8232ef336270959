#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kuv {

/// Bytes from the operating system as UTF-8: every invalid sequence (each maximal invalid
/// subpart) becomes U+FFFD; valid text is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

/// A path's native bytes as lossy UTF-8 text.
std::string path_text(const std::filesystem::path& path);

/// The path named by text from outside (an argument, HOME): its bytes unchanged on POSIX,
/// UTF-8 decoded on Windows.
std::filesystem::path path_from_text(std::string_view text);

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// Appends one code point as UTF-8; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

/// UTF-16 code units as UTF-8: a surrogate pair forms one character, an unpaired surrogate
/// becomes U+FFFD.
std::string lossy_utf8_from_utf16(std::u16string_view units);

/// Length in bytes of the control character that starts at `text[i]`: 1 for C0 and DEL, 2 for
/// a C1 control in UTF-8 (U+0080..U+009F, which some terminals obey like ESC sequences), 0 when
/// none starts there.
std::size_t control_char_at(std::string_view text, std::size_t i);

/// `text` with each control character written as an escape ("\n", "\t", "\r", "\x1b",
/// "\u{85}"), so it stays on one line and cannot steer a terminal; other bytes unchanged.
std::string escape_controls(std::string_view text);

/// The value of the ASCII hex digit `c`, or -1 when it is none.
int hex_digit(char c);

}  // namespace kuv
