#include "core/telemetry/sludge/artifact_verdict.h"

#include <fmt/format.h>

#include "core/support/rounding.h"

namespace kuv {
namespace {

std::string untouched_text(std::uint64_t days, double mb) {
    return fmt::format(
        "Repository untouched for {} days with clean working tree. Reclaims {:.1f} MB.", days, mb);
}

std::string modified_text(std::uint64_t age_days, double mb) {
    return fmt::format("Modified {} days ago. Size: {:.1f} MB.", age_days, mb);
}

std::string active_text(std::uint64_t days, std::string_view reason) {
    return fmt::format("Active project ({} days old, {}). Kept to avoid re-compilation delay.",
                       days, reason);
}

constexpr std::string_view NOT_TEXT_TEXT =
    "Its path is not valid UTF-8, so it is kept: the vault could not restore it under its own "
    "name.";

constexpr std::string_view UNREADABLE_TEXT =
    "Git could not read this repository, so it is kept in case it holds uncommitted work.";

std::string derived_data_text(double mb) {
    return fmt::format("Xcode DerivedData cache ({:.1f} MB) can be safely regenerated on build.",
                       mb);
}

}  // namespace

ArtifactVerdict assess_artifact(const ArtifactFinding& finding) {
    const std::uint64_t d = finding.last_commit_days.value_or(finding.age_days);
    const double mb = static_cast<double>(finding.size_bytes) / BYTES_PER_MB;
    const bool big = finding.size_bytes > BIG_ARTIFACT_BYTES;

    float confidence = 0.0f;
    std::string rationale;
    if (!finding.path_is_text) {
        // The vault refuses such a folder; judging it reclaimable would promise a move that
        // every sweep then quietly skips.
        confidence = 0.2f;
        rationale = NOT_TEXT_TEXT;
    } else if (finding.pattern_type == "xcode_derived_data" && big) {
        confidence = 0.99f;
        rationale = derived_data_text(mb);
    } else if (finding.git_unreadable) {
        confidence = 0.2f;
        rationale = UNREADABLE_TEXT;
    } else if (finding.dirty) {
        confidence = 0.2f;
        rationale = active_text(d, "dirty worktree");
    } else if (d < 7) {
        confidence = 0.2f;
        rationale = active_text(d, "recently active");
    } else if (d < 30) {
        confidence = big && d >= 15 ? 0.82f : 0.4f;
        rationale = modified_text(finding.age_days, mb);
    } else if (big) {
        confidence = 0.95f;
        rationale = untouched_text(d, mb);
    } else {
        confidence = 0.4f;
        rationale = modified_text(finding.age_days, mb);
    }

    ArtifactVerdict verdict;
    verdict.path = finding.path;
    verdict.pattern_type = finding.pattern_type;
    verdict.rationale = std::move(rationale);
    verdict.confidence = confidence;
    verdict.reclaim = confidence >= 0.8f;
    verdict.size_bytes = finding.size_bytes;
    verdict.action = verdict.reclaim ? RecommendedAction::Reclaim : RecommendedAction::Keep;
    return verdict;
}

}  // namespace kuv
