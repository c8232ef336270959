#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/quarantine/folder_lock.h"
#include "core/support/result.h"

namespace kuv {

/// Serialises every load-change-save of the manifest: a process-wide mutex for the threads of
/// this program plus an advisory lock on the vault folder itself for other running copies of
/// it. Held from before the manifest is read until after it is saved.
class VaultLock {
  public:
    /// Blocks until both locks are held; the error is the operating system's message.
    static Result<VaultLock> acquire(const std::filesystem::path& vault_dir);
    /// Takes both locks only if no other operation holds them now; nothing when one does.
    static std::optional<VaultLock> try_acquire(const std::filesystem::path& vault_dir);

    VaultLock(VaultLock&&) noexcept = default;
    VaultLock& operator=(VaultLock&&) = delete;
    ~VaultLock() = default;

  private:
    VaultLock(std::unique_lock<std::mutex> guard, FolderLock folder)
        : guard_(std::move(guard)), folder_(std::move(folder)) {}

    std::unique_lock<std::mutex> guard_;
    // After the guard: it is released first, while the process-wide mutex is still held.
    FolderLock folder_;
};

}  // namespace kuv
