#pragma once

#include <cstdint>
#include <vector>

#include "core/support/json.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/sludge_item.h"

namespace kuv {

/// What measuring the sludge under one folder found.
struct MeasureReport {
    std::uint64_t total_dirs_measured = 0;   ///< every finding, whatever its verdict
    std::uint64_t total_bytes_measured = 0;  ///< of the reclaimable items only
    double total_gb_measured = 0.0;          ///< rounded to two decimals
    std::vector<SludgeItem> items;           ///< reclaimable findings in finding order
    std::vector<KeptSludgeItem> kept;        ///< the other findings in finding order
};

/// Judges every finding and totals the reclaimable ones. Pure.
MeasureReport measure_findings(const std::vector<ArtifactFinding>& findings);

/// The report's keys in their fixed order, items as `SludgeItem` objects. With `with_kept`, a
/// key "kept" lists the folders judged worth keeping, each with its reason, and a last key
/// "outside_git" the paths (of items and kept) outside any git repository; callers that do not
/// ask get the report without them.
Json to_json(const MeasureReport& report, bool with_kept = false);

}  // namespace kuv
