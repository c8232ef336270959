#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/process/process_control.h"
#include "core/process/process_table.h"
#include "core/process/process_verdict.h"
#include "core/quarantine/file_ops.h"
#include "core/security/launch_agent.h"
#include "core/security/security_item.h"
#include "core/security/threat_assessment.h"
#include "core/support/activity.h"
#include "core/support/clock.h"
#include "core/support/environment.h"
#include "core/support/json.h"
#include "core/telemetry/sludge/sludge_item.h"

namespace kuv {

/// What the machine scan and the sweep read the machine through. The real sources by default;
/// tests replace the process table, the launch-agent scan and the file layer the sweep moves
/// items through.
struct ScanSources {
    const Environment& env;
    const Clock& clock;
    std::function<std::unique_ptr<ProcessTable>()> new_process_table;
    std::function<std::vector<LaunchAgentRecord>()> scan_agents;
    FileOps& file_ops = real_file_ops();
};

/// A zombie as found, with the identity its termination request must match.
struct ZombieFinding {
    ZombieItem item;
    ProcessTarget target;
};

/// The three finding lists, each in the order of its source.
struct ScanFindings {
    std::vector<ZombieItem> zombie_items;
    std::vector<SecurityItem> security_items;
    std::vector<SludgeItem> sludge_items;
    std::vector<KeptSludgeItem> kept_sludge_items;  ///< the artefacts judged worth keeping
};

/// The reply of a machine scan.
struct ScanReport {
    std::uint64_t reclaimable_bytes = 0;
    double reclaimable_gb = 0.0;
    std::uint64_t zombie_procs_count = 0;
    std::uint64_t suspicious_launch_count = 0;
    std::vector<SludgeItem> sludge_items;
    std::vector<ZombieItem> zombie_items;
    std::vector<SecurityItem> security_items;
    std::vector<KeptSludgeItem> kept_sludge_items;
};

/// Keys in order: reclaimable_bytes, reclaimable_gb, zombie_procs_count,
/// suspicious_launch_count, sludge_items, zombie_items, security_items; with `with_kept`, then
/// kept_sludge_items and sludge_outside_git (the sludge paths outside any git repository) for a
/// page that shows the kept folders too.
Json to_json(const ScanReport& report, bool with_kept = false);

/// Stage 1: a fresh table refreshed twice; the zombies in table order.
std::vector<ZombieFinding> gather_zombies(const ScanSources& sources);

/// Stage 2: the launch agents recommended for quarantine, in scan order.
std::vector<LaunchAgentVerdict> gather_flagged_agents(const ScanSources& sources);

/// Processes, launch agents, then artefacts (the folder `target_dir` when present and not blank,
/// the standard project roots otherwise). Blocking; never fails. With an `activity`, each
/// stage is reported and a cancel stops the gathering early: the lists are then incomplete
/// and the caller must check `activity->cancelled()`.
ScanFindings gather_findings(const std::optional<std::string>& target_dir,
                             const ScanSources& sources, Activity* activity = nullptr);

/// The findings with their totals: the byte total over artefacts only, GB rounded to two
/// decimals with halves away from zero. `activity` as for gather_findings.
ScanReport build_scan_report(const std::optional<std::string>& target_dir,
                             const ScanSources& sources, Activity* activity = nullptr);

}  // namespace kuv
