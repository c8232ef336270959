/*
 * Sorts judged findings into reclaimable and kept lists in one pass, adding up bytes for the first
 * list only, then writes the result as JSON. Each finding lands in one list, so their sizes add up
 * to `total_dirs_measured`.
 */
#include "core/telemetry/sludge/sludge_measure.h"

#include "core/support/rounding.h"
#include "core/telemetry/sludge/artifact_verdict.h"

namespace kuv {

MeasureReport measure_findings(const std::vector<ArtifactFinding>& findings) {
    MeasureReport report;
    report.total_dirs_measured = findings.size();
    for (const auto& finding : findings) {
        const ArtifactVerdict verdict = assess_artifact(finding);
        if (auto item = sludge_item_from(verdict)) {
            report.total_bytes_measured += item->size_bytes;
            report.items.push_back(std::move(*item));
        } else if (auto kept = kept_item_from(verdict)) {
            report.kept.push_back(std::move(*kept));
        }
    }
    // Rounded once from the byte sum, not added up from rounded sizes: three items of 0.004 GB
    // give 0.01, where rounding each first would give 0.
    report.total_gb_measured =
        round2(static_cast<double>(report.total_bytes_measured) / BYTES_PER_GB);
    return report;
}

Json to_json(const MeasureReport& report, bool with_kept) {
    Json json = Json::object();
    json["total_dirs_measured"] = report.total_dirs_measured;
    json["total_bytes_measured"] = report.total_bytes_measured;
    json["total_gb_measured"] = json_f64(report.total_gb_measured);
    json["items"] = json_list(report.items);
    if (with_kept) {
        json["kept"] = json_list(report.kept);
        json["outside_git"] = paths_outside_git(report.items, report.kept);
    }
    return json;
}

}  // namespace kuv
