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

// A folder a process works in, has open or has mapped: moving it would pull it from under the
// running program (a dev server's node_modules, a target cargo is writing into).
std::string in_use_text(const FolderUser& user) {
    return fmt::format(
        "In use by {} (pid {}), so it is kept: moving it would pull it from under "
        "a running program.",
        user.name, user.pid);
}

// What a tool installed for the person (a global npm, a pipx venv, an editor extension's
// modules, the vault) is not a project's build output, whatever the folder is called.
std::string tool_place_text(std::string_view place) {
    return fmt::format(
        "Lies in {}, which a tool manages for you rather than a project, so it is "
        "kept: moving it would break that tool.",
        place);
}

// Committed content is part of the project, even in a folder named like build output: moving
// it would leave the files deleted in the working tree.
std::string tracked_text(const TrackedFiles& tracked) {
    return fmt::format(
        "Holds {} tracked by git ({}), so it is kept: moving it would delete them "
        "from the project.",
        tracked.count == 1 ? std::string("1 file") : fmt::format("{} files", tracked.count),
        tracked.example);
}

constexpr std::string_view UNREADABLE_TEXT =
    "Git could not read this repository, so it is kept in case it holds uncommitted work.";

// Why a quiet, clean project's folder is still kept: moving it would free too little, or the
// project has not been quiet long enough to be sure it is done with.
constexpr std::string_view TOO_SMALL = "300 MiB or smaller";
constexpr std::string_view QUIET_TOO_SHORT = "quiet for under 15 days";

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
    std::string_view keep_reason;
    std::string own_reason;
    if (finding.used_by) {
        confidence = 0.1f;
        rationale = in_use_text(*finding.used_by);
        own_reason =
            fmt::format("in use by {} (pid {})", finding.used_by->name, finding.used_by->pid);
        keep_reason = own_reason;
    } else if (!finding.tool_place.empty()) {
        confidence = 0.1f;
        rationale = tool_place_text(finding.tool_place);
        own_reason = "managed by a tool (" + finding.tool_place + ")";
        keep_reason = own_reason;
    } else if (finding.tracked.count > 0) {
        confidence = 0.1f;
        rationale = tracked_text(finding.tracked);
        keep_reason = "holds files tracked by git";
    } else if (!finding.path_is_text) {
        // The vault refuses such a folder; judging it reclaimable would promise a move that
        // every sweep then quietly skips.
        confidence = 0.2f;
        rationale = NOT_TEXT_TEXT;
        keep_reason = "path is not valid UTF-8";
    } else if (finding.pattern_type == "xcode_derived_data" && big) {
        confidence = 0.99f;
        rationale = derived_data_text(mb);
    } else if (finding.git_unreadable) {
        confidence = 0.2f;
        rationale = UNREADABLE_TEXT;
        keep_reason = "git could not read the repository";
    } else if (finding.dirty) {
        confidence = 0.2f;
        keep_reason = "dirty worktree";
        rationale = active_text(d, keep_reason);
    } else if (d < 7) {
        confidence = 0.2f;
        keep_reason = "recently active";
        rationale = active_text(d, keep_reason);
    } else if (d < 30) {
        confidence = big && d >= 15 ? 0.82f : 0.4f;
        rationale = modified_text(finding.age_days, mb);
        keep_reason = big ? QUIET_TOO_SHORT : TOO_SMALL;
    } else if (big) {
        confidence = 0.95f;
        rationale = untouched_text(d, mb);
    } else {
        confidence = 0.4f;
        rationale = modified_text(finding.age_days, mb);
        keep_reason = TOO_SMALL;
    }

    ArtifactVerdict verdict;
    verdict.path = finding.path;
    verdict.pattern_type = finding.pattern_type;
    verdict.rationale = std::move(rationale);
    verdict.confidence = confidence;
    verdict.reclaim = confidence >= 0.8f;
    verdict.size_bytes = finding.size_bytes;
    verdict.action = verdict.reclaim ? RecommendedAction::Reclaim : RecommendedAction::Keep;
    if (!verdict.reclaim) verdict.keep_reason = keep_reason;
    verdict.in_repository = finding.in_repository;
    return verdict;
}

}  // namespace kuv
