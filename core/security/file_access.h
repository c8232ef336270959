#pragma once

#include <filesystem>
#include <optional>

namespace kuv {

/// Who may change one file system entry (links followed), from its owner and mode.
struct EntryAccess {
    bool owner_is_root = false;
    bool owner_is_self = false;  ///< owned by the user this process runs as
    bool group_writable = false;
    bool others_writable = false;  ///< world-writable
    bool sticky = false;           ///< a folder where only an entry's owner may replace it
};

/// The access of `path`; nothing when it cannot be read or the system has no such notion
/// (Windows).
std::optional<EntryAccess> entry_access(const std::filesystem::path& path);

}  // namespace kuv
