#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/quarantine/file_ops.h"
#include "core/quarantine/manifest.h"
#include "core/quarantine/move_detail.h"
#include "core/quarantine/vault.h"
#include "core/support/result.h"

// Every move into or out of the vault, and every purge, is written down before anything is
// touched, in a record of its own beside the manifest (vault/.journal/<id>.json, flushed). A
// process that dies half-way leaves its record; the next process that takes the vault lock
// completes the operation or rolls it back from what the record and the disk say. Once an item
// is stored, its record moves to vault/.info/<id>.json, from which `recover_vault` can list it
// again when the manifest was lost.
namespace kuv::detail {

/// One piece of an item moved with its pieces: its name inside the item's folder, where it is
/// outside the vault, which object it was when the record was written, and, for a restore
/// across file systems, where its copy is built and which object that copy is.
struct JournalPiece {
    std::string name;
    std::string outside;
    std::optional<FileId> id;
    std::string copy;
    std::optional<FileId> placed;
    /// Written by KUV at `outside` (an override), not moved from there: undoing it removes what
    /// was written, never anything else. `copy` is where it is built, `placed` what was built.
    bool written = false;
};

struct JournalRecord {
    enum class Op { Quarantine, Restore, Purge };
    Op op = Op::Quarantine;
    QuarantineEntry entry;
    std::string from;               ///< absolute path the item leaves
    std::optional<FileId> from_id;  ///< the item there when the record was written
    std::string to;                 ///< absolute path the item goes to
    std::string copy;               ///< where a copy across file systems is built, if one is
    std::optional<FileId> copy_id;  ///< that copy, once it is complete
    /// An item moved with its pieces: `copy` is the folder they are gathered in (into the
    /// vault) and `from` the item's folder (out of it).
    std::vector<JournalPiece> pieces;
};

/// Whether `name` can name a piece inside an item's folder.
bool is_valid_piece_name(std::string_view name);

/// Puts every piece of a move into the vault that is in `folder` back where it came from (a
/// folder whose source is still there gets back only what it is missing), then removes
/// `folder`. False when a piece could not go back: then `folder` stays.
bool put_pieces_back(const std::filesystem::path& folder, const std::vector<JournalPiece>& pieces,
                     FileOps& ops);

/// Whether `id` can name an item directly inside the vault folder: not empty, no separator,
/// no NUL, not starting with a dot (so never "." or ".."), not the manifest's own name.
bool is_valid_id(std::string_view id);

/// A folder of the vault's own (`.journal`, `.info`): created when missing; an error when it is
/// a link, not a folder, or another user's.
Result<void> ensure_own_folder(const std::filesystem::path& dir);

std::filesystem::path journal_dir(const Vault& vault);
std::filesystem::path journal_path(const Vault& vault, std::string_view id);
std::filesystem::path info_dir(const Vault& vault);
std::filesystem::path info_path(const Vault& vault, std::string_view id);
/// Where a copy of item `id` is built inside the vault before it takes its name.
std::filesystem::path partial_copy_path(const Vault& vault, std::string_view id);

/// Writes a record atomically and durably, creating its folder when needed.
Result<void> write_record(const std::filesystem::path& path, const JournalRecord& record,
                          FileOps& ops);
std::optional<JournalRecord> read_record(const std::filesystem::path& path);

/// Removes one record file; a record that is already gone is fine. Nothing is removed when
/// its folder is a link or another user's.
void drop_record(const std::filesystem::path& path);

/// Completes or rolls back every operation that a process which died left in the journal.
/// Called with the vault lock held, so no record belongs to a live operation.
void recover_journal(const Vault& vault, FileOps& ops);

}  // namespace kuv::detail
