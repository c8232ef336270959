#include "core/quarantine/batch_move.h"

#include <cerrno>
#include <system_error>

namespace kuv {

namespace {

namespace fs = std::filesystem;

// Why an item known only by its path is not of the kind asked for; empty when it is (or when
// nothing stands there: the vault names that itself).
std::string wrong_kind(const fs::path& path, ItemKind kind) {
    if (kind == ItemKind::Any) return {};
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return {};
    // A link that leads nowhere is as good as missing, whatever was asked for.
    if (fs::is_symlink(status) && !fs::exists(fs::status(path, ec))) return {};
    const bool folder = fs::is_directory(status);
    if (kind == ItemKind::Folder && !folder) {
        return std::error_code(ENOTDIR, std::generic_category()).message();
    }
    if (kind == ItemKind::File && !fs::is_regular_file(status) && !fs::is_symlink(status)) {
        return std::error_code(folder ? EISDIR : EINVAL, std::generic_category()).message();
    }
    return {};
}

}  // namespace

BatchItem BatchItem::at_path(const fs::path& path, std::string shown, std::string_view item_type,
                             ItemKind kind) {
    BatchItem out;
    out.shown = std::move(shown);
    out.item.root = path;
    out.item_type = std::string(item_type);
    out.kind = kind;
    return out;
}

BatchItem BatchItem::judged_now(const fs::path& path, std::string shown, std::string_view item_type,
                                ItemKind kind) {
    BatchItem out = at_path(path, std::move(shown), item_type, kind);
    if (path.has_filename() && path.has_parent_path()) {
        if (auto judged = judge_item(path.parent_path(), path.filename())) {
            out.item = std::move(*judged);
        }
    }
    return out;
}

BatchOutcome move_batch(const Vault& vault, const std::vector<BatchItem>& items, const Clock& clock,
                        FileOps& ops, Activity& activity) {
    BatchOutcome outcome;
    for (std::size_t index = 0; index < items.size(); ++index) {
        const BatchItem& item = items[index];
        // Between items only: a move under way is finished, never cut in half.
        if (activity.cancelled()) {
            outcome.cancelled = true;
            break;
        }
        // A judged item's kind was judged with it: anything else there now is a change, which
        // its move names. An item known by its path is looked at now.
        if (!item.item.has_identity()) {
            if (auto why = wrong_kind(item.item.path(), item.kind); !why.empty()) {
                outcome.not_moved.push_back({item.shown, std::move(why)});
                continue;
            }
        }
        activity.set_stage(Stage::Moving, item.shown);
        auto entry = item.turn_off ? quarantine_override(vault, item.item.path(), *item.turn_off,
                                                         item.job, item.item_type, clock, ops)
                     : item.companions.empty() && item.job.unit.empty()
                         ? quarantine_item(vault, item.item, item.item_type, clock, ops)
                         : quarantine_pieces(vault, item.item, item.companions, item.job,
                                             item.item_type, clock, ops);
        if (!entry) {
            outcome.not_moved.push_back({item.shown, entry.error()});
            continue;
        }
        outcome.bytes_moved += entry->size_bytes;
        outcome.moved.push_back(std::move(*entry));
        outcome.moved_items.push_back(index);
        activity.add_moved();
    }
    return outcome;
}

}  // namespace kuv
