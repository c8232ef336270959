#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace kuv {

/// The file-system calls that move items and write the manifest. The real one talks to the
/// operating system; tests wrap it to fail with EXDEV, run out of space after N bytes or stop
/// the process at a chosen step. Every call returns an empty error_code on success.
class FileOps {
  public:
    virtual ~FileOps() = default;

    /// Renames `from` to `to`, failing with EEXIST when something already exists at `to`.
    virtual std::error_code rename_noreplace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);
    /// Renames `from` over `to`, replacing a file there (the manifest's atomic save).
    virtual std::error_code rename_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to);
    /// Copies a regular file's bytes, permissions and times to a new file `to` (EEXIST if taken).
    virtual std::error_code copy_file(const std::filesystem::path& from,
                                      const std::filesystem::path& to);
    /// Recreates the symbolic link `from` (not its target) as a new link `to`.
    virtual std::error_code copy_symlink(const std::filesystem::path& from,
                                         const std::filesystem::path& to);
    /// Creates one folder; EEXIST when anything is already there.
    virtual std::error_code create_directory(const std::filesystem::path& path);
    /// Removes a file, a link or a whole folder tree without following links.
    virtual std::error_code remove_all(const std::filesystem::path& path);
    /// Writes `bytes` to `path` (created or truncated) and flushes them to the disk.
    virtual std::error_code write_synced(const std::filesystem::path& path, std::string_view bytes);
};

/// The operating system's file layer. Thread-safe.
FileOps& real_file_ops();

}  // namespace kuv
