#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "core/quarantine/file_ops.h"
#include "core/quarantine/judged_item.h"

// The platform's primitives under the vault's journaled moves (one implementation per platform).
namespace kuv::detail {

using kuv::FileId;

/// What was judged before a move: the item and the folder that holds it. With `judged`, the
/// item is reached again through the judged chain of folders (never by its path's name), so
/// every step of the move stays inside the folder the walk judged.
struct ItemCheck {
    FileId parent;
    FileId item;
    const JudgedItem* judged = nullptr;
};

struct Measured {
    std::uint64_t size = 0;
    ItemCheck check;
};

/// Errors of the vault's own, beside the operating system's.
enum class VaultErrc {
    changed = 1,    ///< the item or its folder is no longer the one that was checked
    special_file,   ///< a pipe, socket or device in a tree that has to be copied
    mount_inside,   ///< another file system is mounted inside the item
    not_own,        ///< a record, its folder or the manifest is a link or another user's
    still_written,  ///< the source kept changing while it was emptied after its copy
};
const std::error_category& vault_category();
inline std::error_code make_error_code(VaultErrc e) {
    return {static_cast<int>(e), vault_category()};
}

/// Measures `item` (a link's own length, the regular files beneath a folder, a file's length;
/// links never followed, unreadable entries skipped) and notes which object it and its folder
/// are, so the move can refuse when either was swapped in the meantime.
std::expected<Measured, std::error_code> measure_item(const std::filesystem::path& item);

/// Measures the judged item as `measure_item` does, reached through its judged chain: the root,
/// then every folder below it opened without following a link. VaultErrc::changed when any step
/// is no longer the object judged; a missing step is no_such_file_or_directory. The check it
/// returns keeps pointing at `judged`, which must outlive the move.
std::expected<Measured, std::error_code> measure_judged(const JudgedItem& judged);

/// The identity of what is at `path` now, without following a final link; nothing if absent.
std::optional<FileId> file_id(const std::filesystem::path& path);

/// Renames the item `from` to the new name `to`, working in the opened folders; with `check`,
/// refuses with VaultErrc::changed unless `from` and its folder are still the checked ones.
std::error_code rename_item(const std::filesystem::path& from, const std::filesystem::path& to,
                            const ItemCheck* check, FileOps& ops);

/// Copies the item `from` (file, link or whole tree) to the new name `to`, keeping links as
/// links, hard links inside the tree linked, holes in sparse files, modes and times. With
/// `check`, the item must still be the checked one; with `removable`, every folder of the tree
/// must allow its entries to be removed afterwards (EACCES otherwise, before anything is lost).
/// A partial copy is left for the caller to remove.
std::error_code copy_item(const std::filesystem::path& from, const std::filesystem::path& to,
                          const ItemCheck* check, bool removable, FileOps& ops);

/// Removes `path` and everything beneath it, never following a link or junction. With
/// `expected`, only when `path` is still that object (otherwise nothing is removed). `owned`:
/// the tree is the vault's own copy, so read-only folders in it are opened up first. With a
/// judged check in `via`, the item is reached through its judged chain, not by `path`.
std::error_code remove_item(const std::filesystem::path& path,
                            const std::optional<FileId>& expected, bool owned, FileOps& ops,
                            const ItemCheck* via = nullptr);

/// Whether `path` (not followed) is a folder (`folder`) or a regular file that belongs to the
/// user running KUV: nothing when it is, ENOENT when absent, VaultErrc::not_own otherwise.
std::error_code check_own(const std::filesystem::path& path, bool folder);

/// Moves the item `from` to the new name `to` on another file system without losing anything
/// written to it meanwhile: copies it to `copy`, then empties the source, copying again what
/// changed or appeared since, and names the copy `to` once the source is gone. Works through the
/// folders opened at the start, so a folder swapped above the item ends the move with
/// VaultErrc::changed. `before_drain` runs once the first copy is complete and before the
/// source is touched; an error from it ends the move. On failure the source holds every file
/// again and the copy is gone (or, if even that failed, the copy is left for the caller's
/// journal to finish).
std::error_code move_across(const std::filesystem::path& from, const std::filesystem::path& copy,
                            const std::filesystem::path& to, const ItemCheck& check,
                            const std::function<std::error_code()>& before_drain, FileOps& ops);

/// Puts back into `to` every entry of the tree `copy` that is missing there (a folder whose
/// emptying stopped half-way), keeping what is there. Used to roll a half-done move back.
std::error_code merge_back(const std::filesystem::path& copy, const std::filesystem::path& to,
                           FileOps& ops);

/// Flushes the file system that holds `path`, so a copy is on the disk before its source goes.
void sync_filesystem(const std::filesystem::path& path);

/// The bytes the file system gets back when `path` is removed: the blocks of everything beneath
/// it that is not also linked from elsewhere. Never enters another file system; `crosses`, when
/// given, says whether one is mounted beneath `path`.
std::uint64_t allocated_bytes(const std::filesystem::path& path, bool* crosses = nullptr);

}  // namespace kuv::detail

template <>
struct std::is_error_code_enum<kuv::detail::VaultErrc> : std::true_type {};
