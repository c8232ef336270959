#pragma once

namespace kuv {

/// What a verdict recommends for one finding. Only verdicts other than `Keep` are reported.
enum class RecommendedAction {
    Quarantine,  ///< move a launch agent's file into the vault
    Reclaim,     ///< move a build-artefact folder into the vault
    Keep,        ///< leave the item alone
};

}  // namespace kuv
