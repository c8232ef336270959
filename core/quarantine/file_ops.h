#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kuv {

/// The file-system calls that move items and write the vault's records. The real one talks to
/// the operating system; tests wrap it to fail with EXDEV, run out of space after N bytes or
/// stop the process at a chosen step. Every call returns an empty error_code on success.
class FileOps {
  public:
    virtual ~FileOps() = default;

    /// How long a file must rest after its last change before a move to another file system
    /// removes it from the source (a file changed more recently may be between its creation and
    /// its first write).
    std::chrono::milliseconds settle_time{500};

    /// Renames `from` to `to`, failing with EEXIST when something already exists at `to`.
    virtual std::error_code rename_noreplace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);
    /// Renames `from` over `to`, replacing a file there (the records' atomic save).
    virtual std::error_code rename_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to);
    /// Creates the new file `path` (never following a link there, never opening anything but a
    /// fresh file), writes `bytes` and flushes them to the disk.
    virtual std::error_code write_synced(const std::filesystem::path& path, std::string_view bytes);

#ifndef _WIN32
    /// Renames `from` in the open folder `from_dir` to the new name `to` in `to_dir`; EEXIST
    /// when that name is taken.
    virtual std::error_code rename_at(int from_dir, const char* from, int to_dir, const char* to);
    /// Copies `length` bytes at `offset` from one open file to the same offset of another.
    virtual std::error_code copy_range(int from_fd, int to_fd, std::int64_t offset,
                                       std::uint64_t length);
    /// Removes one name from an open folder (`flags` as for unlinkat).
    virtual std::error_code unlink_at(int dir, const char* name, int flags);
#else
    /// Copies a regular file's bytes, attributes and times to a new file `to`.
    virtual std::error_code copy_file(const std::filesystem::path& from,
                                      const std::filesystem::path& to);
    /// Creates one folder; EEXIST when anything is already there.
    virtual std::error_code create_directory(const std::filesystem::path& path);
    /// Removes a file, a link, a junction or a whole folder tree without following any of them.
    virtual std::error_code remove_all(const std::filesystem::path& path);
#endif
};

/// The operating system's file layer. Thread-safe.
FileOps& real_file_ops();

}  // namespace kuv
