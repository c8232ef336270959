/*
 * Serialises work on one folder across processes through a named Windows mutex. Both ways of
 * taking the lock derive the mutex name from the folder's path, then wait for it or poll once. The
 * resulting object owns the mutex, and its destruction releases it.
 */
#include <windows.h>

#include <fmt/format.h>

#include <functional>

#include "core/quarantine/folder_lock.h"

namespace kuv {

struct FolderLock::Held {
    HANDLE mutex;
    // Released by the thread that took it: a lock lives within one operation on one thread.
    ~Held() {
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    }
};

namespace {

std::wstring mutex_name(const std::filesystem::path& folder) {
    std::error_code ec;
    auto full = std::filesystem::weakly_canonical(folder, ec);
    if (ec) full = std::filesystem::absolute(folder, ec);
    std::wstring text = full.native();
    // Lowercased so that C:\Vault and c:\vault reach the same mutex.
    for (auto& c : text)
        c = static_cast<wchar_t>(::towlower(c));
    // Hashing gives 16 hex digits whatever the path's length and keeps its backslashes, which a
    // mutex name may not contain after the prefix, out.
    const std::string key = fmt::format("{:016x}", std::hash<std::wstring>{}(text));
    return L"Local\\kuv-vault-" + std::wstring(key.begin(), key.end());
}

std::string system_message(DWORD error) {
    return std::error_code(static_cast<int>(error), std::system_category()).message();
}

Result<std::unique_ptr<FolderLock::Held>> lock_folder(const std::filesystem::path& folder,
                                                      bool wait) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name(folder).c_str());
    if (mutex == nullptr) return fail(system_message(::GetLastError()));
    const DWORD waited = ::WaitForSingleObject(mutex, wait ? INFINITE : 0);
    // An abandoned mutex means another copy ended while holding it; the lock is ours now.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        // Read before CloseHandle, which may overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        ::CloseHandle(mutex);
        // An empty message marks a lock held elsewhere, as opposed to a system failure; only a
        // zero wait gets here.
        if (waited == WAIT_TIMEOUT) return fail({});
        return fail(system_message(error));
    }
    return std::make_unique<FolderLock::Held>(mutex);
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
FolderLock::FolderLock(FolderLock&&) noexcept = default;
// Defaulted here, where Held is complete, as unique_ptr needs to delete it.
FolderLock::~FolderLock() = default;

}  // namespace kuv
