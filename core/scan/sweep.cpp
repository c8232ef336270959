#include "core/scan/sweep.h"

#include "core/quarantine/quarantine.h"
#include "core/quarantine/vault.h"
#include "core/scan/job_units.h"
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

std::vector<BatchItem> job_file_items(const std::vector<LaunchAgentVerdict>& flagged,
                                      const Chosen& chosen) {
    std::vector<BatchItem> items;
    for (const auto& verdict : flagged) {
        if (!is_chosen(chosen, verdict.plist_path)) continue;
        auto item = BatchItem::judged_now(verdict.plist_file, verdict.plist_path,
                                          SECURITY_ITEM_TYPE, ItemKind::File);
        item.companions = verdict.companions;
        item.job.unit = verdict.unit_name;
        item.turn_off = verdict.turn_off;
        items.push_back(std::move(item));
    }
    return items;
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
    // Only what was chosen and is still offered goes on to the move; every other chosen path is
    // reported. Job files are judged now, before the walk: as close to the scan's reading as can
    // be.
    PathConsent consent(choice.paths);
    std::vector<LaunchAgentVerdict> chosen_agents;
    for (const auto& agent : agents) {
        if (consent.allows(agent.plist_path)) chosen_agents.push_back(agent);
    }
    std::vector<BatchItem> job_files = job_file_items(chosen_agents, std::nullopt);
    UserManager manager;
    const bool manager_reachable = note_unit_states(job_files, manager);
    const std::vector<ArtifactFinding> artifacts = consented_artifacts(
        artifacts_for_target(target_dir, sources.env, sources.clock, &act), consent);
    // Nothing has been touched yet: a cancel here leaves the machine as it was.
    if (act.cancelled()) return fail(std::string(CANCELLED_TEXT));

    auto vault = open_vault(sources.env);
    if (!vault) return fail(vault.error());

    SweepReport report;
    BatchOutcome folders =
        move_batch(*vault, reclaimable_items(artifacts), sources.clock, sources.file_ops, act);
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

    BatchOutcome jobs = move_batch(*vault, job_files, sources.clock, sources.file_ops, act);
    // A moved unit's running instance is asked to stop, as the person was told beforehand.
    settle_moved_units(job_files, jobs, manager, manager_reachable);
    // The job files' bytes are not reclaimed space: they count as moved items only.
    report.bytes_freed = folders.bytes_moved;
    report.items_quarantined = folders.moved.size() + jobs.moved.size();
    report.not_moved = consent.left_alone();
    for (auto& item : folders.not_moved)
        report.not_moved.push_back(std::move(item));
    for (auto& item : jobs.not_moved)
        report.not_moved.push_back(std::move(item));
    if (act.cancelled()) return fail(cancelled_after_moving(report.items_quarantined));

    report.gb_freed = round2(static_cast<double>(report.bytes_freed) / BYTES_PER_GB);
    return report;
}

}  // namespace kuv
