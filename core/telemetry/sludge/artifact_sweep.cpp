#include "core/telemetry/sludge/artifact_sweep.h"

#include <system_error>

#include "core/quarantine/quarantine.h"
#include "core/telemetry/sludge/artifact_verdict.h"

namespace kuv {

ArtifactSweep sweep_artifacts(const std::vector<ArtifactFinding>& findings, const Vault& vault,
                              const Clock& clock, Activity* activity) {
    ArtifactSweep sweep;
    for (const auto& finding : findings) {
        // Checked between folders only: a move under way is finished, never cut in half.
        if (activity != nullptr && activity->cancelled()) break;
        const ArtifactVerdict verdict = assess_artifact(finding);
        if (verdict.action != RecommendedAction::Reclaim) continue;
        // The native location, not the display text: a name with invalid UTF-8 must still be
        // found, and a look-alike folder whose name really holds U+FFFD must never be moved.
        const auto& location =
            finding.location.empty() ? std::filesystem::path(finding.path) : finding.location;
        std::error_code ec;
        if (!std::filesystem::exists(location, ec)) continue;
        if (activity != nullptr) activity->set_stage(Stage::Moving, finding.path);
        const auto entry = quarantine_item(vault, location, verdict.pattern_type, clock);
        if (!entry) {  // left where it is; a batch counts only its successes
            sweep.not_moved.push_back({finding.path, entry.error()});
            continue;
        }
        ++sweep.folders_moved;
        sweep.bytes_reclaimed += entry->size_bytes;
        if (activity != nullptr) activity->add_moved();
    }
    return sweep;
}

}  // namespace kuv
