#pragma once

#include <string>
#include <string_view>

namespace kuv {

/// UTF-16 text from Windows as UTF-8: every unpaired surrogate becomes U+FFFD.
std::string lossy_utf8_from_wide(std::wstring_view text);

/// UTF-8 text as UTF-16 for a wide Windows call; invalid sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

}  // namespace kuv
