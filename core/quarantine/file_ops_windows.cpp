#include <windows.h>

#include <cerrno>

#include "core/quarantine/file_ops.h"

namespace kuv {

namespace {

// Windows errors in the portable terms the vault's callers test for.
std::error_code from_windows(DWORD error) {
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
            return {static_cast<int>(error), std::system_category()};
    }
}

std::error_code last_error() {
    return from_windows(::GetLastError());
}

}  // namespace

std::error_code FileOps::rename_noreplace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, and without
    // MOVEFILE_COPY_ALLOWED another volume is refused, so the caller's copy fallback runs.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
    return last_error();
}

std::error_code FileOps::rename_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return last_error();
}

std::error_code FileOps::copy_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
    // CopyFileW carries attributes and times; failing when the target exists keeps it exclusive.
    if (::CopyFileW(from.c_str(), to.c_str(), TRUE)) return {};
    return last_error();
}

std::error_code FileOps::copy_symlink(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_symlink(from, to, ec);
    return ec;
}

std::error_code FileOps::create_directory(const std::filesystem::path& path) {
    if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
    return last_error();
}

std::error_code FileOps::remove_all(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return ec;
}

std::error_code FileOps::write_synced(const std::filesystem::path& path, std::string_view bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    std::error_code ec;
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            ec = last_error();
            break;
        }
        bytes.remove_prefix(written);
    }
    if (!ec && !::FlushFileBuffers(file)) ec = last_error();
    if (!::CloseHandle(file) && !ec) ec = last_error();
    return ec;
}

FileOps& real_file_ops() {
    static FileOps ops;
    return ops;
}

}  // namespace kuv
