#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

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

    VaultLock(VaultLock&& other) noexcept;
    VaultLock& operator=(VaultLock&&) = delete;
    ~VaultLock();

  private:
    VaultLock(std::unique_lock<std::mutex> guard, int fd) : guard_(std::move(guard)), fd_(fd) {}

    std::unique_lock<std::mutex> guard_;
    int fd_ = -1;
};

}  // namespace kuv
