/*
 * Holds the vault for one operation by taking the process-wide mutex first and the folder lock
 * second, handing both to the returned object.
 */
#include "core/quarantine/vault_lock.h"

namespace kuv {

namespace {

std::mutex& manifest_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Result<VaultLock> VaultLock::acquire(const std::filesystem::path& vault_dir) {
    std::unique_lock guard(manifest_mutex());
    auto folder = FolderLock::take(vault_dir);
    if (!folder) return fail(folder.error());
    return VaultLock(std::move(guard), std::move(*folder));
}

std::optional<VaultLock> VaultLock::try_acquire(const std::filesystem::path& vault_dir) {
    // Neither step waits: a busy mutex gives nothing back, and a failed folder attempt frees the
    // mutex on return.
    std::unique_lock guard(manifest_mutex(), std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    auto folder = FolderLock::try_take(vault_dir);
    if (!folder) return std::nullopt;
    return VaultLock(std::move(guard), std::move(*folder));
}

}  // namespace kuv
