/*
 * Runs the scan and shapes its result. Zombie processes are gathered first, then flagged launch
 * entries, then build artefacts, with a check for cancellation between the stages.
 * build_scan_report derives the totals from those findings and moves the lists into the report,
 * which to_json writes out. The process and launch entry steps can also be run alone, without a
 * full scan.
 */
#include "core/scan/scan_report.h"

#include "core/process/process_snapshot.h"
#include "core/support/rounding.h"
#include "core/telemetry/sludge/artifact_verdict.h"
#include "core/telemetry/sludge/artifact_walk.h"

namespace kuv {
Json to_json(const ScanReport& report, bool with_kept, bool with_targets) {
    Json j = Json::object();
    j["reclaimable_bytes"] = report.reclaimable_bytes;
    j["reclaimable_gb"] = json_f64(report.reclaimable_gb);
    j["zombie_procs_count"] = report.zombie_procs_count;
    j["suspicious_launch_count"] = report.suspicious_launch_count;
    j["sludge_items"] = json_list(report.sludge_items);
    j["zombie_items"] = json_list(report.zombie_items);
    j["security_items"] = json_list(report.security_items);
    // The optional keys are left out entirely when their flag is off, rather than written as null
    // or empty.
    if (with_kept) {
        j["kept_sludge_items"] = json_list(report.kept_sludge_items);
        j["sludge_outside_git"] = paths_outside_git(report.sludge_items, report.kept_sludge_items);
    }
    if (with_targets) {
        Json targets = Json::array();
        for (const auto& target : report.zombie_targets) {
            Json one = Json::object();
            one["pid"] = target.pid;
            one["start_ticks"] = target.start_ticks;
            targets.push_back(std::move(one));
        }
        j["zombie_targets"] = std::move(targets);
    }
    return j;
}

std::vector<ZombieFinding> gather_zombies(const ScanSources& sources) {
    auto table = sources.new_process_table();
    // The new table is refreshed before the snapshot is taken, so the records describe the
    // processes of this moment.
    refresh_process_table(*table);
    std::vector<ZombieFinding> zombies;
    for (const auto& record : take_process_snapshot(*table)) {
        ProcessVerdict verdict = classify_process(record);
        if (!verdict.is_zombie()) continue;
        // The rationale is read only after the is_zombie check above. The start time is kept
        // beside the pid so that a later step can tell whether the pid still names the same
        // process.
        zombies.push_back({make_zombie_item(record, std::move(*verdict.zombie_rationale)),
                           ProcessTarget{record.pid, record.start_ticks}});
    }
    return zombies;
}

std::vector<LaunchAgentVerdict> gather_flagged_agents(const ScanSources& sources) {
    return flagged_launch_agents(sources.scan_agents());
}

ScanFindings gather_findings(const std::optional<std::string>& target_dir,
                             const ScanSources& sources, Activity* activity) {
    ScanFindings findings;
    if (activity != nullptr) activity->set_stage(Stage::Processes);
    for (auto& zombie : gather_zombies(sources)) {
        findings.zombie_items.push_back(std::move(zombie.item));
        // Both lists grow together, so the entry at one index in each describes the same process.
        findings.zombie_targets.push_back(zombie.target);
    }
    if (activity != nullptr) {
        // Cancelling returns what was gathered so far, with the lists of later stages empty. The
        // result carries no mark of it, so a caller that needs to know must ask the activity.
        if (activity->cancelled()) return findings;
        activity->set_stage(Stage::LaunchAgents);
    }
    findings.security_items = security_items(sources.scan_agents());
    if (activity != nullptr && activity->cancelled()) return findings;
    for (const auto& finding :
         artifacts_for_target(target_dir, sources.env, sources.clock, activity)) {
        const ArtifactVerdict verdict = assess_artifact(finding);
        // An artefact goes to one list at most: the reclaimable one is tried first, then the kept
        // one, and a verdict that yields neither item is dropped.
        if (auto item = sludge_item_from(verdict)) {
            findings.sludge_items.push_back(std::move(*item));
        } else if (auto kept = kept_item_from(verdict)) {
            findings.kept_sludge_items.push_back(std::move(*kept));
        }
    }
    return findings;
}

ScanReport build_scan_report(const std::optional<std::string>& target_dir,
                             const ScanSources& sources, Activity* activity) {
    ScanFindings findings = gather_findings(target_dir, sources, activity);
    ScanReport report;
    // Kept items do not count: with reclaimable items of 300 and 200 bytes and a kept one of 1000,
    // the total is 500.
    for (const auto& item : findings.sludge_items)
        report.reclaimable_bytes += item.size_bytes;
    report.reclaimable_gb = round2(static_cast<double>(report.reclaimable_bytes) / BYTES_PER_GB);
    // The counts are taken before the lists are moved out below; read afterwards, they could not
    // be relied on.
    report.zombie_procs_count = findings.zombie_items.size();
    report.suspicious_launch_count = findings.security_items.size();
    report.sludge_items = std::move(findings.sludge_items);
    report.zombie_items = std::move(findings.zombie_items);
    report.security_items = std::move(findings.security_items);
    report.kept_sludge_items = std::move(findings.kept_sludge_items);
    report.zombie_targets = std::move(findings.zombie_targets);
    return report;
}

}  // namespace kuv
