#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/quarantine/file_ops.h"
#include "core/quarantine/judged_item.h"
#include "core/quarantine/manifest.h"
#include "core/quarantine/user_override.h"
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

/// Moves an item a walk judged, as above, but reached through the judged chain of folders at
/// every step (measuring, renaming, copying, removing the source): when the root or any folder
/// below it, or the item itself, is no longer the object judged, nothing moves and the answer is
/// the vault's "changed" error; a step that has gone is TARGET_MISSING_ERROR. Without
/// identities in `item`, the same as moving `item.path()`.
Result<QuarantineEntry> quarantine_item(const Vault& vault, const JudgedItem& item,
                                        std::string_view item_type, const Clock& clock,
                                        FileOps& ops);

/// The systemd unit a stored job belongs to, and what it was doing when it was moved (unknown
/// when no user service manager answered).
struct JobState {
    std::string unit;
    std::optional<bool> enabled;
    std::optional<bool> active;
};

/// One piece of an item stored with its pieces: its name inside the item's vault folder, where
/// it was, what it is, and for a link where it led.
struct StoredPiece {
    /// Override: not moved but written by KUV at `original_path` to turn `turned_off` off for
    /// the user; the vault keeps a copy of what was written (a file, or a link for a mask).
    enum class Kind { File, Link, Folder, Override };
    std::string name;
    std::string original_path;
    Kind kind = Kind::File;
    std::string link_target;
    std::string turned_off;
};

/// The records kept inside the vault folder of an item stored with its pieces.
struct ItemRecords {
    std::vector<StoredPiece> pieces;  ///< the item itself first
    JobState job;
};

/// The name of the records file inside such an item's folder.
inline constexpr std::string_view ITEM_RECORDS_NAME = "pieces.json";

/// Moves `item` (a job file) and its `companions` (its enabling links, its drop-in folder) into
/// the vault as one item: a folder under the id holding every piece and ITEM_RECORDS_NAME, which
/// describes each piece and `job`. The manifest entry is an ordinary one for `item`; its size
/// adds up the pieces. A companion that has gone is left out. All or nothing, through a crash
/// too: the pieces are gathered in the journal's copy folder, which takes the id's name only
/// when every piece is in it; until then the next vault access puts every piece back.
Result<QuarantineEntry> quarantine_pieces(const Vault& vault, const JudgedItem& item,
                                          const std::vector<std::filesystem::path>& companions,
                                          const JobState& job, std::string_view item_type,
                                          const Clock& clock, FileOps& ops);

/// Turns off for the user the job file `turned_off`, which lies in a system folder and is left
/// where it is, by writing `override` in the user's own folder, and records that in the vault
/// like a move: an item under the id holding ITEM_RECORDS_NAME and a copy of what was written,
/// whose manifest entry names `turned_off`. Restoring the item removes the override again, only
/// while it is still what KUV wrote. Refuses with "File exists" when something is at the
/// override's place. All or nothing, through a crash too: until the item takes its id's name
/// the next vault access removes the override again.
Result<QuarantineEntry> quarantine_override(const Vault& vault,
                                            const std::filesystem::path& turned_off,
                                            const UserOverride& override, const JobState& job,
                                            std::string_view item_type, const Clock& clock,
                                            FileOps& ops);

/// The text of a restore refused because the override at `path` is no longer what KUV wrote.
std::string override_changed_text(std::string_view path);

/// The records of the listed item `id` when it was stored with its pieces; nothing for an
/// ordinary item (or one whose records cannot be read).
std::optional<ItemRecords> read_item_records(const Vault& vault, std::string_view id);

/// An item of a batch that stayed where it was, and why.
struct NotMoved {
    std::string path;
    std::string error;
};

/// Moves the entry `id` back to its original path, or into the folder `to_folder` under its
/// original name when one is given, and drops it from the manifest; answers the path it went
/// to. Refuses with the "file exists" error when something is there already. Thread-safe, also
/// across processes.
Result<std::string> restore_item(const Vault& vault, std::string_view id);
Result<std::string> restore_item(const Vault& vault, std::string_view id, FileOps& ops,
                                 const std::optional<std::filesystem::path>& to_folder = {});

/// The manifest's entries, after completing or rolling back what a process that died left
/// half-done (skipped while another operation holds the vault: its records are alive).
std::vector<QuarantineEntry> list_vault(const Vault& vault, FileOps& ops);

/// How deleting one vault item for good went.
struct PurgeOutcome {
    std::string id;
    std::uint64_t bytes_freed = 0;  ///< what the file system got back
    std::string error;              ///< empty when the item is gone
};

/// Deletes the listed items `ids` from the vault for good: only what lies inside the vault
/// folder, never following a link out of it. Each is journaled like a move and dropped from
/// the manifest before its files go, so a crash half-way finishes the deletion on the next
/// access. Thread-safe, also across processes.
std::vector<PurgeOutcome> purge_items(const Vault& vault, const std::vector<std::string>& ids,
                                      FileOps& ops);

/// The vault's state as people need to see it.
struct VaultStatus {
    ManifestRead::State manifest = ManifestRead::State::Missing;
    std::string problem;                 ///< why the manifest could not be read
    std::vector<std::string> set_aside;  ///< unreadable manifests set aside earlier, by name
    std::uint64_t listed = 0;            ///< entries in the manifest
    std::uint64_t size_bytes = 0;        ///< their measured sizes added up
    std::uint64_t unlisted = 0;          ///< items in the vault folder the manifest does not list
};
VaultStatus vault_status(const Vault& vault, FileOps& ops);

struct RecoverOutcome {
    std::uint64_t relisted = 0;  ///< unlisted items listed again from their records
    std::uint64_t unknown = 0;   ///< unlisted items without a record (left where they are)
    std::string set_aside;       ///< where an unreadable manifest was set aside, if it was
};

/// Lists again every item in the vault folder that the manifest does not list, from the record
/// kept beside it; an unreadable manifest is set aside first, bytes intact.
Result<RecoverOutcome> recover_vault(const Vault& vault, const Clock& clock, FileOps& ops);

/// Bytes of an item, read without following a final link: a link's own length, the sum of the
/// regular files anywhere beneath a folder (links not followed, unreadable entries skipped), or
/// a file's length.
Result<std::uint64_t> item_size(const std::filesystem::path& path);

}  // namespace kuv
