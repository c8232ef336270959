#include <cstdint>

#include "core/commands/command_table.h"
#include "core/commands/outcomes.h"
#include "core/quarantine/batch_move.h"
#include "core/quarantine/vault.h"
#include "core/scan/consent.h"
#include "core/scan/sweep.h"
#include "core/security/launch_agent_scan.h"

namespace kuv {

void bind_security_commands(CommandTable& table, const Services& services) {
    table.set_tracked(
        "kuv_quarantine_security",
        [services](const CommandArgs& args, Activity& activity) -> CommandResult {
            // The scan comes first: it only reads, and the vault folder is created only after
            // it. With `paths`, only the job files the person chose and still flagged move; a
            // chosen one no longer flagged is left alone and reported.
            PathConsent consent(args.optional_strings("paths"));
            activity.set_stage(Stage::LaunchAgents);
            std::vector<LaunchAgentVerdict> chosen;
            for (auto& verdict : flagged_launch_agents(scan_launch_agents(*services.env))) {
                if (consent.allows(verdict.plist_path)) chosen.push_back(std::move(verdict));
            }
            const auto items = job_file_items(chosen, std::nullopt);
            if (activity.cancelled()) return fail(std::string(CANCELLED_TEXT));
            const auto vault = open_vault(*services.env);
            if (!vault) return fail(vault.error());
            const BatchOutcome batch =
                move_batch(*vault, items, *services.clock, *services.file_ops, activity);
            if (batch.cancelled) return fail(cancelled_after_moving(batch.moved.size()));
            std::vector<NotMoved> not_moved = consent.left_alone();
            not_moved.insert(not_moved.end(), batch.not_moved.begin(), batch.not_moved.end());
            return with_outcomes(args, Json(std::uint64_t(batch.moved.size())), not_moved);
        });
}

}  // namespace kuv
