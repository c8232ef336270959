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

/// The path a UTF-8 text names: its bytes as they are on POSIX, converted to wide on Windows.
std::filesystem::path path_from_text(const std::string& text);

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace kuv
