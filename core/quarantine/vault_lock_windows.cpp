/*
 * Guards the vault with two locks taken in a fixed order: a mutex for this program's threads, then
 * a named Windows mutex shared with other running copies. The open handle goes into a process-wide
 * table, and the lock object carries only its integer key. Destruction looks the key up, releases
 * and closes the handle, and drops the entry.
 */
#include "core/quarantine/vault_lock.h"

#include <windows.h>

#include <fmt/format.h>

#include <functional>
#include <unordered_map>

namespace kuv {

namespace {

std::mutex& manifest_mutex() {
    static std::mutex m;
    return m;
}

// A folder cannot carry a byte-range lock on Windows, so other running copies meet on a named
// mutex derived from the vault's full path instead. The header's descriptor slot holds a key
// into this table.
struct Held {
    std::mutex guard;
    std::unordered_map<int, HANDLE> handles;
    int next = 1;
};

Held& held() {
    static Held h;
    return h;
}

// Each copy must reach the same name for the same folder, so the path is made full and lowercased
// before hashing: "C:\Vault" and "c:\vault" give one key.
std::wstring mutex_name(const std::filesystem::path& vault_dir) {
    std::error_code ec;
    auto full = std::filesystem::weakly_canonical(vault_dir, ec);
    if (ec) full = std::filesystem::absolute(vault_dir, ec);
    std::wstring text = full.native();
    for (auto& c : text)
        c = static_cast<wchar_t>(::towlower(c));
    const std::string key = fmt::format("{:016x}", std::hash<std::wstring>{}(text));
    return L"Local\\kuv-vault-" + std::wstring(key.begin(), key.end());
}

}  // namespace

Result<VaultLock> VaultLock::acquire(const std::filesystem::path& vault_dir) {
    std::unique_lock guard(manifest_mutex());
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name(vault_dir).c_str());
    if (mutex == nullptr) {
        return fail(
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()).message());
    }
    const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
    // An abandoned mutex means another copy ended while holding it; the lock is ours now.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        // Read before CloseHandle, which may overwrite the last error.
        const auto error = ::GetLastError();
        ::CloseHandle(mutex);
        return fail(std::error_code(static_cast<int>(error), std::system_category()).message());
    }
    std::lock_guard table_guard(held().guard);
    const int key = held().next++;
    held().handles.emplace(key, mutex);
    return VaultLock(std::move(guard), key);
}

std::optional<VaultLock> VaultLock::try_acquire(const std::filesystem::path& vault_dir) {
    std::unique_lock guard(manifest_mutex(), std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name(vault_dir).c_str());
    if (mutex == nullptr) return std::nullopt;
    // A zero timeout tests the mutex without waiting.
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return std::nullopt;
    }
    std::lock_guard table_guard(held().guard);
    const int key = held().next++;
    held().handles.emplace(key, mutex);
    return VaultLock(std::move(guard), key);
}

// The source gets -1, which the destructor skips, so the handle is released once, by the final
// owner.
VaultLock::VaultLock(VaultLock&& other) noexcept : guard_(std::move(other.guard_)), fd_(other.fd_) {
    other.fd_ = -1;
}

// Must run on the thread that acquired the lock, because Windows lets only the owning thread
// release a mutex. The body runs before the members are destroyed, so the named mutex goes first.
VaultLock::~VaultLock() {
    if (fd_ < 0) return;
    std::lock_guard table_guard(held().guard);
    const auto it = held().handles.find(fd_);
    if (it == held().handles.end()) return;
    ::ReleaseMutex(it->second);
    ::CloseHandle(it->second);
    held().handles.erase(it);
}

}  // namespace kuv
