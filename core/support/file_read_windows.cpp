/*
 * Reads a whole disk file through one handle, refusing links, folders, pipes, devices and files
 * over the size limit. Attributes and size come from the open handle, so they describe the very
 * file that is read, and each refusal returns no bytes.
 */
#include <windows.h>

#include "core/support/file_read.h"
#include "core/support/windows/windows_error.h"

namespace kuv {

FileBytes read_regular_file(const std::filesystem::path& path, const ReadRules& rules) {
    const auto refused = [](ReadRefusal why, std::error_code error = {}) {
        FileBytes out;
        out.refusal = why;
        out.error = error;
        return out;
    };
    // Without following, the reparse point itself is opened, so it can be seen and refused.
    const DWORD flags = rules.follow_link ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const auto error = last_windows_error();
        if (error == std::errc::no_such_file_or_directory)
            return refused(ReadRefusal::missing, error);
        return refused(ReadRefusal::failed, error);
    }
    // Closes the handle on every return below. Error codes are fetched before it runs, so closing
    // cannot disturb them.
    struct Closer {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } closer{handle};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return refused(ReadRefusal::failed, last_windows_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return refused(ReadRefusal::link);
    // Pipes and devices are not disk files; folders cannot be opened this way at all.
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return refused(ReadRefusal::not_regular);
    }
    // The size arrives in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
    const auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > rules.max_bytes) return refused(ReadRefusal::too_large);
    FileBytes out;
    out.bytes.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr))
            return refused(ReadRefusal::failed, last_windows_error());
        // A successful read of zero bytes marks the end of the file.
        if (n == 0) break;
        // Checked again for each block because the file may have grown since its size was taken;
        // what was read so far is dropped.
        if (out.bytes.size() + n > rules.max_bytes) return refused(ReadRefusal::too_large);
        out.bytes.append(buffer, n);
    }
    return out;
}

}  // namespace kuv
