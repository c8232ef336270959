#include "core/quarantine/vault_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kuv {

namespace {

std::mutex& manifest_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Result<VaultLock> VaultLock::acquire(const std::filesystem::path& vault_dir) {
    std::unique_lock guard(manifest_mutex());
    // The folder itself carries the lock, so the vault holds no lock file beside its items.
    const int fd = ::open(vault_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const std::error_code ec(errno, std::generic_category());
        ::close(fd);
        return fail(ec.message());
    }
    return VaultLock(std::move(guard), fd);
}

std::optional<VaultLock> VaultLock::try_acquire(const std::filesystem::path& vault_dir) {
    std::unique_lock guard(manifest_mutex(), std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    const int fd = ::open(vault_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return VaultLock(std::move(guard), fd);
}

VaultLock::VaultLock(VaultLock&& other) noexcept : guard_(std::move(other.guard_)), fd_(other.fd_) {
    other.fd_ = -1;
}

VaultLock::~VaultLock() {
    // Closing the descriptor drops the advisory lock; the mutex goes with the guard after it.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kuv
