#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/quarantine/file_ops.h"
#include "core/quarantine/manifest.h"
#include "core/quarantine/vault.h"
#include "core/support/clock.h"
#include "core/support/result.h"

namespace kuv {

/// Item types written by the vault commands.
inline constexpr std::string_view SECURITY_ITEM_TYPE = "suspicious_launch_agent";
inline constexpr std::string_view CACHE_ITEM_TYPE = "process_associated_cache";

/// Error texts of the vault.
inline constexpr std::string_view TARGET_MISSING_ERROR = "Target path does not exist";
inline constexpr std::string_view ID_NOT_FOUND_ERROR = "Quarantine ID not found";
inline constexpr std::string_view VAULT_ITEM_MISSING_ERROR =
    "Quarantined files no longer exist on disk";

/// Measures `item`, moves it into the vault under a time-stamped id and appends its entry to
/// the manifest. Symbolic links are moved and measured as links, never followed. On failure
/// the item is where it was (or, only if the manifest could not be written and the item could
/// not be renamed back, in the vault without an entry). Thread-safe, also across processes.
Result<QuarantineEntry> quarantine_item(const Vault& vault, const std::filesystem::path& item,
                                        std::string_view item_type, const Clock& clock);
Result<QuarantineEntry> quarantine_item(const Vault& vault, const std::filesystem::path& item,
                                        std::string_view item_type, const Clock& clock,
                                        FileOps& ops);

/// Moves the entry `id` back to its original path and drops it from the manifest; answers the
/// restored original path. Refuses with the "file exists" error when something is at the
/// original path again. Thread-safe, also across processes.
Result<std::string> restore_item(const Vault& vault, std::string_view id);
Result<std::string> restore_item(const Vault& vault, std::string_view id, FileOps& ops);

/// Moves `from` to a new `to` (never replacing anything there): a rename, or, only when the two
/// are on different file systems, a copy of the file, link or tree followed by the removal of
/// the source. A failed copy removes its partial copy and leaves the source untouched.
Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to,
                       FileOps& ops);

/// Copies the folder tree `from` into a new folder `to`; links are copied as links. The first
/// error is returned; the partial copy is left for the caller to remove.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                       FileOps& ops);

/// Bytes of an item, read without following a final link: a link's own length, the sum of the
/// regular files anywhere beneath a folder (links not followed, unreadable entries skipped), or
/// a file's length.
Result<std::uint64_t> item_size(const std::filesystem::path& path);

}  // namespace kuv
