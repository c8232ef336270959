#pragma once

#include <string_view>

namespace kuv {

/// `text` without leading and trailing Unicode white space (U+0020, U+00A0, U+3000, ...).
/// Bytes that are not valid UTF-8 are never white space.
std::string_view trim_white_space(std::string_view text);

/// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace kuv
