/*
 * Turns a verdict into the record reported for it, and records into JSON. The two converters split
 * verdicts by action, so each verdict yields exactly one of a reclaimable or a kept item, both
 * filled by the same helper.
 */
#include "core/telemetry/sludge/sludge_item.h"

#include "core/support/rounding.h"

namespace kuv {

namespace {

SludgeItem item_of(const ArtifactVerdict& verdict) {
    // Filled by position: the order must match the fields of `SludgeItem`, and swapping two
    // neighbouring strings would still compile.
    return SludgeItem{
        verdict.path,       verdict.pattern_type,
        verdict.size_bytes, round1(static_cast<double>(verdict.size_bytes) / BYTES_PER_MB),
        verdict.rationale,  verdict.in_repository};
}

}  // namespace

std::optional<SludgeItem> sludge_item_from(const ArtifactVerdict& verdict) {
    if (verdict.action != RecommendedAction::Reclaim) return std::nullopt;
    return item_of(verdict);
}

std::optional<KeptSludgeItem> kept_item_from(const ArtifactVerdict& verdict) {
    // Tests for `Reclaim` rather than `Keep`, the exact opposite of `sludge_item_from`, so no
    // action falls between the two.
    if (verdict.action == RecommendedAction::Reclaim) return std::nullopt;
    return KeptSludgeItem{item_of(verdict), verdict.keep_reason};
}

Json to_json(const SludgeItem& item) {
    Json json = Json::object();
    json["path"] = item.path;
    json["pattern_type"] = item.pattern_type;
    json["size_bytes"] = item.size_bytes;
    json["size_mb"] = json_f64(item.size_mb);
    json["rationale"] = item.rationale;
    return json;
}

// Reclaimable paths come first, then kept ones; an empty array when there are none.
Json paths_outside_git(const std::vector<SludgeItem>& items,
                       const std::vector<KeptSludgeItem>& kept) {
    Json paths = Json::array();
    for (const auto& item : items)
        if (!item.in_repository) paths.push_back(item.path);
    for (const auto& k : kept)
        if (!k.item.in_repository) paths.push_back(k.item.path);
    return paths;
}

Json to_json(const KeptSludgeItem& kept) {
    Json json = to_json(kept.item);
    json["reason"] = kept.reason;
    return json;
}

}  // namespace kuv
