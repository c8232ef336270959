#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/quarantine/file_ops.h"
#include "core/quarantine/judged_item.h"
#include "core/quarantine/quarantine.h"
#include "core/quarantine/vault.h"
#include "core/support/activity.h"
#include "core/support/clock.h"

namespace kuv {

/// What an item of a batch must be to be moved.
enum class ItemKind {
    Any,     ///< whatever stands there (a cache: a folder, a file or a link)
    Folder,  ///< a real folder, not a link to one (a build artefact)
    File,    ///< a regular file or a link (a job file; a link is moved as the link)
};

/// One item a batch is asked to move.
struct BatchItem {
    /// The path as the caller named it: what progress and the "not moved" list show.
    std::string shown;
    /// What to move. With identities, reached through the folders that were judged; without,
    /// by its path (`root` alone) as it stands when its turn comes.
    JudgedItem item;
    std::string item_type;
    ItemKind kind = ItemKind::Any;
    /// Moved with the item as one vault item (a job's enabling links and drop-in folder);
    /// whichever of them has gone by then is left out.
    std::vector<std::filesystem::path> companions;
    /// The systemd unit a job file belongs to and what it was doing: with a unit the item is
    /// stored with its pieces' records even without companions, so that a restore knows it.
    JobState job;
    /// A job file the user cannot move: turned off for the user by this override instead,
    /// recorded in the vault like a move; the file itself stays.
    std::optional<UserOverride> turn_off;

    /// An item known only by its path.
    static BatchItem at_path(const std::filesystem::path& path, std::string shown,
                             std::string_view item_type, ItemKind kind = ItemKind::Any);
    /// An item judged now rather than by a walk (a job file a scan has just read): its folder
    /// followed, the item itself noted without following a link, so that only this object can
    /// move later. When it cannot be looked at now, known by its path (its move then says why).
    static BatchItem judged_now(const std::filesystem::path& path, std::string shown,
                                std::string_view item_type, ItemKind kind = ItemKind::Any);
};

/// How a batch went: each item either moved (with its vault entry) or stayed, with the reason.
struct BatchOutcome {
    std::vector<QuarantineEntry> moved;
    std::vector<std::size_t> moved_items;  ///< the index in the batch of each moved entry
    std::vector<NotMoved> not_moved;
    std::uint64_t bytes_moved = 0;  ///< the moved entries' sizes as the vault measured them
    /// The batch stopped at a cancel before the items after the last one handled.
    bool cancelled = false;
};

/// Moves `items` into `vault` one after another, every one by the same rules: nothing stands
/// at its name (a dangling link included: "Target path does not exist"), a judged item that is
/// no longer the object judged ("Changed since it was judged, not moved"), the wrong kind of
/// entry, and every refusal of the vault (a full disk, a permission, a mount inside) leave it
/// where it is, listed in `not_moved` with the reason; a move across file systems is the vault's
/// whole-or-nothing copy. Every moved item has its manifest entry, every item in `not_moved`
/// stays where it was, and none is in both. A cancel is honoured between items only: a move
/// under way is finished. Each move is reported to `activity` as the moving stage.
BatchOutcome move_batch(const Vault& vault, const std::vector<BatchItem>& items, const Clock& clock,
                        FileOps& ops, Activity& activity);

}  // namespace kuv
