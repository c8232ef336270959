#include <windows.h>

#include <cerrno>
#include <vector>

#include "core/quarantine/file_ops.h"
#include "core/support/windows/windows_error.h"

namespace kuv {

std::error_code FileOps::rename_noreplace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, and without
    // MOVEFILE_COPY_ALLOWED another volume is refused, so the caller's copy fallback runs.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
    return last_windows_error();
}

std::error_code FileOps::rename_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return last_windows_error();
}

std::error_code FileOps::copy_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
    // CopyFileW carries attributes and times; failing when the target exists keeps it exclusive.
    if (::CopyFileW(from.c_str(), to.c_str(), TRUE)) return {};
    return last_windows_error();
}

std::error_code FileOps::create_directory(const std::filesystem::path& path) {
    if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
    return last_windows_error();
}

std::error_code FileOps::remove_all(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const auto ec = last_windows_error();
        return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
    }
    // Read-only files and folders cannot be deleted until the attribute is gone.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    const bool is_dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A junction or symbolic link goes as itself: its target is never entered.
    if (is_dir && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::error_code first;
        std::error_code ec;
        std::vector<std::filesystem::path> names;
        for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end;
             it.increment(ec)) {
            names.push_back(it->path());
        }
        if (ec) first = ec;
        for (const auto& name : names) {
            if (auto removed = remove_all(name); removed && !first) first = removed;
        }
        if (first) return first;
    }
    const BOOL done = is_dir ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    return done ? std::error_code() : last_windows_error();
}

std::error_code FileOps::write_synced(const std::filesystem::path& path, std::string_view bytes) {
    // A leftover from a crash goes first; then only a new file is ever opened.
    ::DeleteFileW(path.c_str());
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_windows_error();
    std::error_code ec;
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            ec = last_windows_error();
            break;
        }
        bytes.remove_prefix(written);
    }
    if (!ec && !::FlushFileBuffers(file)) ec = last_windows_error();
    if (!::CloseHandle(file) && !ec) ec = last_windows_error();
    return ec;
}

FileOps& real_file_ops() {
    static FileOps ops;
    return ops;
}

}  // namespace kuv
