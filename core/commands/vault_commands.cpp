#include "core/commands/command_table.h"
#include "core/quarantine/quarantine.h"
#include "core/support/rounding.h"

namespace kuv {

void bind_vault_commands(CommandTable& table, const Services& services) {
    table.set_tracked(
        "kuv_quarantine_caches",
        [services](const CommandArgs& args, Activity& activity) -> CommandResult {
            const auto vault = open_vault(*services.env);
            if (!vault) return fail(vault.error());
            std::uint64_t total = 0;
            std::uint64_t moved = 0;
            for (const auto& text : args.strings("paths")) {
                // Between items only: a move under way is finished, never cut in half.
                if (activity.cancelled()) return fail(cancelled_after_moving(moved));
                const std::filesystem::path path(text);
                std::error_code ec;
                if (!std::filesystem::exists(path, ec)) continue;
                activity.set_stage(Stage::Moving, text);
                // A path that cannot be moved is skipped and not counted; the batch goes on.
                if (auto entry = quarantine_item(*vault, path, CACHE_ITEM_TYPE, *services.clock)) {
                    total += entry->size_bytes;
                    ++moved;
                    activity.add_moved();
                }
            }
            return Json::array(
                {total, json_f64(round1(static_cast<double>(total) / BYTES_PER_MB)), moved});
        });

    table.set("kuv_quarantine_list", [services](const CommandArgs&) -> CommandResult {
        const auto vault = open_vault(*services.env);
        if (!vault) return fail(vault.error());
        Json list = Json::array();
        for (const auto& entry : load_manifest(vault->manifest_path))
            list.push_back(to_json(entry));
        return list;
    });

    table.set("kuv_quarantine_restore", [services](const CommandArgs& args) -> CommandResult {
        const auto vault = open_vault(*services.env);
        if (!vault) return fail(vault.error());
        auto restored = restore_item(*vault, args.string("id"));
        if (!restored) return fail(restored.error());
        return Json(*restored);
    });

    table.set("kuv_get_quarantine_path", [services](const CommandArgs&) -> CommandResult {
        return Json(vault_display_path(*services.env));
    });
}

}  // namespace kuv
