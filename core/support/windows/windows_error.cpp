/*
 * Folds Windows error codes into generic std::errc values, so callers can test for a condition
 * without knowing the codes behind it.
 */
#include "core/support/windows/windows_error.h"

#include <windows.h>

namespace kuv {

std::error_code windows_error(unsigned long error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_NOT_SAME_DEVICE:
            return std::make_error_code(std::errc::cross_device_link);
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_ACCESS_DENIED:
            return std::make_error_code(std::errc::permission_denied);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::make_error_code(std::errc::device_or_resource_busy);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::make_error_code(std::errc::no_space_on_device);
        case ERROR_DIR_NOT_EMPTY:
            return std::make_error_code(std::errc::directory_not_empty);
        default:
            // The number is kept, so the system's message stays available; 0 gives a code that
            // tests as no error.
            return {static_cast<int>(error), std::system_category()};
    }
}

// Call it straight after the failing call, since another Windows call in between may overwrite the
// thread's last error.
std::error_code last_windows_error() {
    return windows_error(::GetLastError());
}

}  // namespace kuv
