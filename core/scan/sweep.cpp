#include "core/scan/sweep.h"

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

std::vector<BatchItem> job_file_items(const std::vector<LaunchAgentVerdict>& flagged,
                                      const Chosen& chosen) {
    std::vector<BatchItem> items;
    for (const auto& verdict : flagged) {
        if (!is_chosen(chosen, verdict.plist_path)) continue;
        items.push_back(BatchItem::judged_now(verdict.plist_file, verdict.plist_path,
                                              SECURITY_ITEM_TYPE, ItemKind::File));
    }
    return items;
}

Result<SweepReport> run_sweep(const std::optional<std::string>& target_dir,
                              const ScanSources& sources, const Terminator& terminate,
                              const Chosen& chosen, Activity* activity) {
    Activity unwatched;
    Activity& act = activity != nullptr ? *activity : unwatched;
    act.set_stage(Stage::Processes);
    const std::vector<ZombieFinding> zombies = gather_zombies(sources);
    if (act.cancelled()) return fail(std::string(CANCELLED_TEXT));
    act.set_stage(Stage::LaunchAgents);
    const std::vector<LaunchAgentVerdict> agents = gather_flagged_agents(sources);
    if (act.cancelled()) return fail(std::string(CANCELLED_TEXT));
    // Judged now, before the walk: as close to the scan's reading as can be.
    const std::vector<BatchItem> job_files = job_file_items(agents, chosen);
    const std::vector<ArtifactFinding> artifacts =
        only_chosen(artifacts_for_target(target_dir, sources.env, sources.clock, &act), chosen);
    // Nothing has been touched yet: a cancel here leaves the machine as it was.
    if (act.cancelled()) return fail(std::string(CANCELLED_TEXT));

    auto vault = open_vault(sources.env);
    if (!vault) return fail(vault.error());

    SweepReport report;
    BatchOutcome folders =
        move_batch(*vault, reclaimable_items(artifacts), sources.clock, sources.file_ops, act);

    act.set_stage(Stage::Processes);
    for (const auto& zombie : zombies) {
        if (act.cancelled()) break;
        if (terminate(zombie.target)) ++report.procs_killed;
    }

    BatchOutcome jobs = move_batch(*vault, job_files, sources.clock, sources.file_ops, act);
    // The job files' bytes are not reclaimed space: they count as moved items only.
    report.bytes_freed = folders.bytes_moved;
    report.items_quarantined = folders.moved.size() + jobs.moved.size();
    report.not_moved = std::move(folders.not_moved);
    for (auto& item : jobs.not_moved)
        report.not_moved.push_back(std::move(item));
    if (act.cancelled()) return fail(cancelled_after_moving(report.items_quarantined));

    report.gb_freed = round2(static_cast<double>(report.bytes_freed) / BYTES_PER_GB);
    return report;
}

}  // namespace kuv
