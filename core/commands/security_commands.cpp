#include <cstdint>

#include "core/commands/command_table.h"
#include "core/commands/outcomes.h"
#include "core/quarantine/batch_move.h"
#include "core/quarantine/vault.h"
#include "core/scan/sweep.h"
#include "core/security/launch_agent_scan.h"

namespace kuv {

void bind_security_commands(CommandTable& table, const Services& services) {
    table.set_tracked(
        "kuv_quarantine_security",
        [services](const CommandArgs& args, Activity& activity) -> CommandResult {
            // The scan comes first: it only reads, and the vault folder is created only after
            // it. With `paths`, only the job files the person chose (and still flagged) move.
            activity.set_stage(Stage::LaunchAgents);
            const auto items =
                job_file_items(flagged_launch_agents(scan_launch_agents(*services.env)),
                               args.optional_strings("paths"));
            if (activity.cancelled()) return fail(std::string(CANCELLED_TEXT));
            const auto vault = open_vault(*services.env);
            if (!vault) return fail(vault.error());
            const BatchOutcome batch =
                move_batch(*vault, items, *services.clock, *services.file_ops, activity);
            if (batch.cancelled) return fail(cancelled_after_moving(batch.moved.size()));
            return with_outcomes(args, Json(std::uint64_t(batch.moved.size())), batch.not_moved);
        });
}

}  // namespace kuv
