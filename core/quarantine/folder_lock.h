#pragma once

#include <filesystem>
#include <memory>

#include "core/support/result.h"

namespace kuv {

/// An exclusive advisory lock on a folder that other running programs see (POSIX: flock on the
/// folder itself; Windows: a named mutex derived from the folder's full path, since a folder
/// cannot carry a byte-range lock there). Held until this ends.
class FolderLock {
  public:
    /// Blocks until the lock is held; the error is the operating system's message.
    static Result<FolderLock> take(const std::filesystem::path& folder);
    /// The lock only if no one holds it now; an empty error when someone does.
    static Result<FolderLock> try_take(const std::filesystem::path& folder);

    FolderLock(FolderLock&&) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock();

    /// The platform's handle, opaque to everyone else.
    struct Held;

  private:
    explicit FolderLock(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

}  // namespace kuv
