#include <windows.h>

#include "core/support/entry_status.h"
#include "core/support/windows/windows_error.h"

namespace kuv {

namespace fs = std::filesystem;

fs::file_status entry_status(const fs::path& path, std::error_code& ec) {
    // The attributes are those of the entry itself; a reparse point could lead anywhere on the
    // machine (a junction to C:\), so it is reported as a link and never taken for a folder.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ec = last_windows_error();
        return fs::file_status(ec == std::errc::no_such_file_or_directory ? fs::file_type::not_found
                                                                          : fs::file_type::none);
    }
    ec.clear();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fs::file_status(fs::file_type::symlink);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fs::file_status(fs::file_type::directory);
    return fs::file_status(fs::file_type::regular);
}

fs::file_status entry_status(const fs::directory_entry& entry, std::error_code& ec) {
    return entry_status(entry.path(), ec);
}

EntryInfo entry_info(const fs::path& path, std::error_code& ec) {
    // Opened as the entry itself (a reparse point is not followed), for attributes only.
    HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_windows_error();
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(handle, &info);
    if (!ok) ec = last_windows_error();
    ::CloseHandle(handle);
    if (!ok) return {};
    ec.clear();
    const DWORD attributes = info.dwFileAttributes;
    const auto type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fs::file_type::symlink
                      : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? fs::file_type::directory
                                                                  : fs::file_type::regular;
    return {type,
            {info.dwVolumeSerialNumber,
             (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow}};
}

bool may_execute(const fs::path& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kuv
