#include <windows.h>

#include "core/support/entry_status.h"

namespace kuv {

namespace fs = std::filesystem;

fs::file_status entry_status(const fs::path& path, std::error_code& ec) {
    // The attributes are those of the entry itself; a reparse point could lead anywhere on the
    // machine (a junction to C:\), so it is reported as a link and never taken for a folder.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
            return fs::file_status(fs::file_type::not_found);
        }
        ec.assign(static_cast<int>(error), std::system_category());
        return fs::file_status(fs::file_type::none);
    }
    ec.clear();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fs::file_status(fs::file_type::symlink);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fs::file_status(fs::file_type::directory);
    return fs::file_status(fs::file_type::regular);
}

fs::file_status entry_status(const fs::directory_entry& entry, std::error_code& ec) {
    return entry_status(entry.path(), ec);
}

}  // namespace kuv
