#pragma once

#include <string>

namespace kuv {

/// One argument quoted so that the C runtime's command-line splitting gives it back unchanged.
std::wstring quote_windows_argument(const std::wstring& arg);

}  // namespace kuv
