#pragma once

#include <cstdint>
#include <string>

#include "core/support/recommended_action.h"
#include "core/telemetry/sludge/artifact_walk.h"

namespace kuv {

/// The judgement of one artefact finding.
struct ArtifactVerdict {
    std::string path;
    std::string pattern_type;
    std::string rationale;  ///< one sentence shown to the user
    float confidence = 0.0f;
    bool reclaim = false;  ///< confidence >= 0.8
    std::uint64_t size_bytes = 0;
    RecommendedAction action = RecommendedAction::Keep;  ///< Reclaim exactly when `reclaim`
    /// For a `Keep`: why, in a few words ("dirty worktree", "recently active", ...), for a list
    /// of kept folders where the rationale alone would not say it. Empty for a `Reclaim`.
    std::string keep_reason;
    /// A git repository holds the folder; without one, `d` is the folder's own age.
    bool in_repository = false;
};

/// Folders above this many bytes (300 MB) are big enough to be worth reclaiming.
inline constexpr std::uint64_t BIG_ARTIFACT_BYTES = 314572800;

/// Reclaim a big DerivedData folder always; otherwise only a big folder of a clean project quiet
/// for at least 15 days. Never reclaimed, each with a rationale of its own: a folder a running
/// process uses, one in a tool-managed place of the home folder, one holding files git tracks.
/// A project git could not read counts as possibly dirty, and a folder whose path is not text
/// is kept (the vault could not restore it). Pure.
ArtifactVerdict assess_artifact(const ArtifactFinding& finding);

}  // namespace kuv
