#include <cstdint>

#include "core/commands/command_table.h"
#include "core/commands/outcomes.h"
#include "core/quarantine/batch_move.h"
#include "core/quarantine/vault.h"
#include "core/scan/consent.h"
#include "core/scan/job_units.h"
#include "core/scan/sweep.h"
#include "core/security/launch_agent_scan.h"

namespace kuv {

namespace {

/// The job files a scan flags now and the person chose, each with what moves along with it.
std::vector<BatchItem> chosen_job_items(const Services& services, PathConsent& consent) {
    std::vector<LaunchAgentVerdict> chosen;
    for (auto& verdict : flagged_launch_agents(scan_launch_agents(*services.env))) {
        if (consent.allows(verdict.plist_path)) chosen.push_back(std::move(verdict));
    }
    return job_file_items(chosen, std::nullopt);
}

}  // namespace

void bind_security_commands(CommandTable& table, const Services& services) {
    table.set_tracked(
        "kuv_quarantine_security",
        [services](const CommandArgs& args, Activity& activity) -> CommandResult {
            // The scan comes first: it only reads, and the vault folder is created only after
            // it. With `paths`, only the job files the person chose and still flagged move; a
            // chosen one no longer flagged is left alone and reported.
            PathConsent consent(args.optional_strings("paths"));
            activity.set_stage(Stage::LaunchAgents);
            auto items = chosen_job_items(services, consent);
            // What each unit is doing is asked before it moves, kept with the vault item, and
            // decides whether it is asked to stop afterwards.
            UserManager manager;
            const bool reachable = note_unit_states(items, manager);
            if (activity.cancelled()) return fail(std::string(CANCELLED_TEXT));
            const auto vault = open_vault(*services.env);
            if (!vault) return fail(vault.error());
            const BatchOutcome batch =
                move_batch(*vault, items, *services.clock, *services.file_ops, activity);
            settle_moved_units(items, batch, manager, reachable);
            if (batch.cancelled) return fail(cancelled_after_moving(batch.moved.size()));
            std::vector<NotMoved> not_moved = consent.left_alone();
            not_moved.insert(not_moved.end(), batch.not_moved.begin(), batch.not_moved.end());
            return with_outcomes(args, Json(std::uint64_t(batch.moved.size())), not_moved);
        });

    // Read-only: what a quarantine of the flagged jobs (`paths`: the chosen ones) would move
    // with each job file, and whether the user manager is there to stop a running unit.
    table.set("kuv_security_plan", [services](const CommandArgs& args) -> CommandResult {
        PathConsent consent(args.optional_strings("paths"));
        auto items = chosen_job_items(services, consent);
        UserManager manager;
        const bool reachable = note_unit_states(items, manager);
        return unit_plan_json(items, reachable);
    });
}

}  // namespace kuv
