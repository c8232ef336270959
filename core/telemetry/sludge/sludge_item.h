#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/support/json.h"
#include "core/telemetry/sludge/artifact_verdict.h"

namespace kuv {

/// An artefact folder judged worth reclaiming, as reported to the user.
struct SludgeItem {
    std::string path;
    std::string pattern_type;
    std::uint64_t size_bytes = 0;
    double size_mb = 0.0;  ///< size_bytes in MB, rounded to one decimal
    std::string rationale;
    /// Not serialised with the item: reports list the folders outside any repository apart.
    bool in_repository = true;
};

/// An artefact folder judged worth keeping, with why in a few words.
struct KeptSludgeItem {
    SludgeItem item;  ///< as it would read if it were reclaimable
    std::string reason;
};

/// The item for a `Reclaim` verdict; nothing for a `Keep` one.
std::optional<SludgeItem> sludge_item_from(const ArtifactVerdict& verdict);

/// The item for a `Keep` verdict; nothing for a `Reclaim` one.
std::optional<KeptSludgeItem> kept_item_from(const ArtifactVerdict& verdict);

/// {"path", "pattern_type", "size_bytes", "size_mb", "rationale"} in that order.
Json to_json(const SludgeItem& item);

/// The keys of a `SludgeItem`, then "reason".
Json to_json(const KeptSludgeItem& kept);

/// The paths of those of `items` and `kept` that lie outside any git repository, whose
/// rationale's days are the folder's own age: front ends word those in their own way.
Json paths_outside_git(const std::vector<SludgeItem>& items,
                       const std::vector<KeptSludgeItem>& kept);

}  // namespace kuv
