/*
 * Takes an exclusive flock on a folder's own descriptor, either waiting for it or giving up when
 * it is taken. The descriptor belongs to Held before the lock is tried, so a failed attempt closes
 * it; on success it travels into the FolderLock, whose end releases the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/quarantine/folder_lock.h"

namespace kuv {

struct FolderLock::Held {
    int fd;
    // Closing the descriptor drops the advisory lock.
    ~Held() { ::close(fd); }
};

namespace {

Result<std::unique_ptr<FolderLock::Held>> lock_folder(const std::filesystem::path& folder,
                                                      bool wait) {
    // The folder itself carries the lock, so it holds no lock file beside its items.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
    auto held = std::make_unique<FolderLock::Held>(fd);
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        // Someone else holds it: the empty error sets this apart from a real failure, which
        // carries the system's message.
        if (!wait && errno == EWOULDBLOCK) return fail({});
        return fail(std::error_code(errno, std::generic_category()).message());
    }
    return held;
}

}  // namespace

Result<FolderLock> FolderLock::take(const std::filesystem::path& folder) {
    auto held = lock_folder(folder, true);
    if (!held) return fail(held.error());
    return FolderLock(std::move(*held));
}

Result<FolderLock> FolderLock::try_take(const std::filesystem::path& folder) {
    auto held = lock_folder(folder, false);
    if (!held) return fail(held.error());
    return FolderLock(std::move(*held));
}

FolderLock::FolderLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
// Moving leaves the source's pointer null, so the descriptor is closed only once.
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

}  // namespace kuv
