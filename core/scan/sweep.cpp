#include "core/scan/sweep.h"

#include <system_error>

#include "core/quarantine/quarantine.h"
#include "core/quarantine/vault.h"
#include "core/support/rounding.h"
#include "core/telemetry/sludge/artifact_sweep.h"
#include "core/telemetry/sludge/artifact_walk.h"

namespace kuv {

Json to_json(const SweepReport& report) {
    Json j = Json::object();
    j["bytes_freed"] = report.bytes_freed;
    j["gb_freed"] = json_f64(report.gb_freed);
    j["procs_killed"] = report.procs_killed;
    j["items_quarantined"] = report.items_quarantined;
    return j;
}

Result<SweepReport> run_sweep(const std::optional<std::string>& target_dir,
                              const ScanSources& sources, const Terminator& terminate,
                              const SweepChoice& choice, Activity* activity) {
    Activity unwatched;
    Activity& act = activity != nullptr ? *activity : unwatched;
    act.set_stage(Stage::Processes);
    // The table behind the reasons is read only when a shown process is not among the zombies.
    std::unique_ptr<ProcessTable> now;
    ZombieConsent zombies = choose_zombies(gather_zombies(sources), choice.processes,
                                           [&](std::uint32_t pid) -> const ProcessInfo* {
                                               if (!now) {
                                                   now = sources.new_process_table();
                                                   refresh_process_table(*now);
                                               }
                                               return now->find(pid);
                                           });
    if (act.cancelled()) return fail(std::string(CANCELLED_TEXT));
    act.set_stage(Stage::LaunchAgents);
    const std::vector<LaunchAgentVerdict> agents = gather_flagged_agents(sources);
    if (act.cancelled()) return fail(std::string(CANCELLED_TEXT));
    // Only what was chosen and is still judged reclaimable goes on to the move; every other
    // chosen path is reported.
    PathConsent consent(choice.paths);
    const std::vector<ArtifactFinding> artifacts = consented_artifacts(
        artifacts_for_target(target_dir, sources.env, sources.clock, &act), consent);
    std::vector<LaunchAgentVerdict> chosen_agents;
    for (const auto& agent : agents) {
        if (consent.allows(agent.plist_path)) chosen_agents.push_back(agent);
    }
    // Nothing has been touched yet: a cancel here leaves the machine as it was.
    if (act.cancelled()) return fail(std::string(CANCELLED_TEXT));

    auto vault = open_vault(sources.env);
    if (!vault) return fail(vault.error());

    SweepReport report;
    const ArtifactSweep moved = sweep_artifacts(artifacts, *vault, sources.clock, &act);
    report.items_quarantined = moved.folders_moved;
    report.bytes_freed = moved.bytes_reclaimed;
    report.not_moved = consent.left_alone();
    report.not_moved.insert(report.not_moved.end(), moved.not_moved.begin(), moved.not_moved.end());
    report.not_asked = std::move(zombies.left_alone);

    act.set_stage(Stage::Processes);
    for (const auto& zombie : zombies.to_ask) {
        if (act.cancelled()) break;
        if (terminate(zombie.target)) {
            ++report.procs_killed;
        } else if (choice.processes) {
            report.not_asked.push_back(
                {zombie.target.pid, "Gone or out of reach before it was asked"});
        }
    }

    for (const auto& agent : chosen_agents) {
        if (act.cancelled()) break;
        // A job file that vanished since the scan is skipped; links are examined, not followed.
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(agent.plist_file, ec)))
            continue;
        act.set_stage(Stage::Moving, agent.plist_path);
        const auto entry =
            quarantine_item(*vault, agent.plist_file, SECURITY_ITEM_TYPE, sources.clock);
        if (entry) {
            ++report.items_quarantined;
            act.add_moved();
        } else {
            report.not_moved.push_back({agent.plist_path, entry.error()});
        }
    }
    if (act.cancelled()) return fail(cancelled_after_moving(report.items_quarantined));

    report.gb_freed = round2(static_cast<double>(report.bytes_freed) / BYTES_PER_GB);
    return report;
}

}  // namespace kuv
