#include "core/telemetry/sludge/artifact_sweep.h"

#include "core/telemetry/sludge/artifact_verdict.h"

namespace kuv {

std::vector<BatchItem> reclaimable_items(const std::vector<ArtifactFinding>& findings) {
    std::vector<BatchItem> items;
    for (const auto& finding : findings) {
        const ArtifactVerdict verdict = assess_artifact(finding);
        if (verdict.action != RecommendedAction::Reclaim) continue;
        // Through the folders the walk opened: whatever stands at the path by now, only the
        // judged folder can move. Else the native location, not the display text: a name with
        // invalid UTF-8 must still be found, and a look-alike folder whose name really holds
        // U+FFFD must never be moved.
        if (finding.judged.has_identity()) {
            items.push_back(
                {finding.path, finding.judged, verdict.pattern_type, ItemKind::Folder, {}, {}, {}});
            continue;
        }
        const auto& location =
            finding.location.empty() ? std::filesystem::path(finding.path) : finding.location;
        items.push_back(
            BatchItem::at_path(location, finding.path, verdict.pattern_type, ItemKind::Folder));
    }
    return items;
}

ArtifactSweep sweep_artifacts(const std::vector<ArtifactFinding>& findings, const Vault& vault,
                              const Clock& clock, Activity* activity, FileOps& ops) {
    Activity unwatched;
    BatchOutcome batch = move_batch(vault, reclaimable_items(findings), clock, ops,
                                    activity != nullptr ? *activity : unwatched);
    ArtifactSweep sweep;
    sweep.folders_moved = batch.moved.size();
    sweep.bytes_reclaimed = batch.bytes_moved;
    sweep.not_moved = std::move(batch.not_moved);
    return sweep;
}

}  // namespace kuv
