#pragma once

#include <system_error>

namespace kuv {

/// A Windows error in the portable terms callers test for (`file_exists`, `cross_device_link`,
/// `no_such_file_or_directory`, `permission_denied`, ...); any other keeps the system category.
std::error_code windows_error(unsigned long error);

/// `windows_error` of the calling thread's last error.
std::error_code last_windows_error();

}  // namespace kuv
