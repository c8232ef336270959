#include "core/commands/command_table.h"
#include "core/commands/outcomes.h"
#include "core/quarantine/batch_move.h"
#include "core/quarantine/quarantine.h"
#include "core/security/user_manager.h"
#include "core/support/rounding.h"
#include "core/support/utf8.h"

namespace kuv {

void bind_vault_commands(CommandTable& table, const Services& services) {
    table.set_tracked(
        "kuv_quarantine_caches",
        [services](const CommandArgs& args, Activity& activity) -> CommandResult {
            const auto vault = open_vault(*services.env);
            if (!vault) return fail(vault.error());
            std::vector<BatchItem> items;
            for (const auto& text : args.strings("paths"))
                items.push_back(BatchItem::at_path(text, text, CACHE_ITEM_TYPE));
            const BatchOutcome batch =
                move_batch(*vault, items, *services.clock, *services.file_ops, activity);
            if (batch.cancelled) return fail(cancelled_after_moving(batch.moved.size()));
            const std::uint64_t total = batch.bytes_moved;
            const std::uint64_t moved = batch.moved.size();
            return with_outcomes(
                args,
                Json::array(
                    {total, json_f64(round1(static_cast<double>(total) / BYTES_PER_MB)), moved}),
                batch.not_moved);
        });

    table.set("kuv_quarantine_list", [services](const CommandArgs&) -> CommandResult {
        const auto vault = open_vault(*services.env);
        if (!vault) return fail(vault.error());
        // Written as text: a vault of 200,000 items would otherwise be built as a tree first.
        return Reply::from_compact_text(entries_json_text(list_vault(*vault, *services.file_ops)));
    });

    table.set("kuv_quarantine_restore", [services](const CommandArgs& args) -> CommandResult {
        const auto vault = open_vault(*services.env);
        if (!vault) return fail(vault.error());
        std::optional<std::filesystem::path> to_folder;
        if (auto to = args.optional_string("to")) to_folder = std::filesystem::path(*to);
        // Read before the restore: an item stored with its pieces keeps its unit's state there.
        const auto records = read_item_records(*vault, args.string("id"));
        auto restored = restore_item(*vault, args.string("id"), *services.file_ops, to_folder);
        if (!restored) return fail(restored.error());
        const std::string unit =
            records && is_valid_unit_name(records->job.unit) ? records->job.unit : "";
        bool reloaded = false;
        if (!unit.empty()) {
            // The manager learns the unit and its links again; starting it is the person's call.
            UserManager manager;
            reloaded = manager.reachable() && manager.reload();
        }
        if (!args.boolean("details")) return Json(*restored);
        Json reply = Json::object();
        reply["restored"] = *restored;
        reply["unit"] = unit.empty() ? Json(nullptr) : Json(unit);
        reply["was_running"] =
            !unit.empty() && records->job.active ? Json(*records->job.active) : Json(nullptr);
        reply["reloaded"] = reloaded;
        reply["start_command"] = unit.empty() ? Json(nullptr) : Json(start_command_text(unit));
        // An entry that was turned off for the person: the override taken away.
        const bool turned_off =
            records && records->pieces.front().kind == StoredPiece::Kind::Override;
        reply["override"] =
            turned_off ? Json(records->pieces.front().original_path) : Json(nullptr);
        return reply;
    });

    table.set("kuv_quarantine_purge", [services](const CommandArgs& args) -> CommandResult {
        const auto vault = open_vault(*services.env);
        if (!vault) return fail(vault.error());
        Json purged = Json::array();
        Json failed = Json::array();
        std::uint64_t freed = 0;
        for (const auto& outcome : purge_items(*vault, args.strings("ids"), *services.file_ops)) {
            freed += outcome.bytes_freed;
            if (outcome.error.empty()) {
                purged.push_back(outcome.id);
            } else {
                Json item = Json::object();
                item["id"] = outcome.id;
                item["error"] = outcome.error;
                failed.push_back(std::move(item));
            }
        }
        Json reply = Json::object();
        reply["purged"] = std::move(purged);
        reply["bytes_freed"] = freed;
        reply["failed"] = std::move(failed);
        return reply;
    });

    table.set("kuv_vault_status", [services](const CommandArgs&) -> CommandResult {
        const auto vault = open_vault(*services.env);
        if (!vault) return fail(vault.error());
        const auto status = vault_status(*vault, *services.file_ops);
        Json reply = Json::object();
        reply["path"] = path_text(vault->dir);
        reply["items"] = status.listed;
        reply["size_bytes"] = status.size_bytes;
        reply["manifest"] = status.manifest == ManifestRead::State::Unreadable ? "unreadable"
                            : status.manifest == ManifestRead::State::Missing  ? "missing"
                                                                               : "ok";
        reply["problem"] = status.problem.empty() ? Json(nullptr) : Json(status.problem);
        reply["set_aside"] = status.set_aside;
        reply["unlisted"] = status.unlisted;
        return reply;
    });

    table.set("kuv_vault_recover", [services](const CommandArgs&) -> CommandResult {
        const auto vault = open_vault(*services.env);
        if (!vault) return fail(vault.error());
        const auto outcome = recover_vault(*vault, *services.clock, *services.file_ops);
        if (!outcome) return fail(outcome.error());
        Json reply = Json::object();
        reply["relisted"] = outcome->relisted;
        reply["unknown"] = outcome->unknown;
        reply["set_aside"] = outcome->set_aside.empty() ? Json(nullptr) : Json(outcome->set_aside);
        return reply;
    });

    table.set("kuv_get_quarantine_path", [services](const CommandArgs&) -> CommandResult {
        return Json(vault_display_path(*services.env));
    });
}

}  // namespace kuv
