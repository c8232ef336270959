#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace kuv {

/// Which object a name stood for when it was looked at: its device and inode (on Windows the
/// volume serial and file index).
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};

/// The status of the entry itself, never of what it points at: a symbolic link, and on Windows
/// any reparse point (a junction too), is `file_type::symlink`. `symlink_status` cannot be
/// trusted for that on Windows, where the runtime's version follows junctions. Errors as
/// `symlink_status(path, ec)` gives them (a missing entry is `not_found` with `ec` set).
std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& ec);

/// The same for an entry of a listing (on POSIX from what the listing already knows).
std::filesystem::file_status entry_status(const std::filesystem::directory_entry& entry,
                                          std::error_code& ec);

/// An entry as `entry_status` sees it, with which object it is.
struct EntryInfo {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    FileId id;
};

/// The entry at `path` itself (a link or reparse point is `symlink`, never followed) and its
/// identity. On failure `ec` is set in portable terms where there is one (a missing entry is
/// `no_such_file_or_directory`), and the type is `none`.
EntryInfo entry_info(const std::filesystem::path& path, std::error_code& ec);

/// True when the effective user may run `path` as a program. Windows has no execute bit: there
/// an existing entry counts.
bool may_execute(const std::filesystem::path& path);

}  // namespace kuv
