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

}  // namespace kuv
