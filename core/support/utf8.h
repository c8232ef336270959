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

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// Appends one code point as UTF-8; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

/// UTF-16 code units as UTF-8: a surrogate pair forms one character, an unpaired surrogate
/// becomes U+FFFD.
std::string lossy_utf8_from_utf16(std::u16string_view units);

}  // namespace kuv
