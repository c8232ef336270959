#include "core/telemetry/sludge/artifact_walk.h"

#include <system_error>

#include "core/support/utf8.h"
#include "core/telemetry/sludge/artifact_patterns.h"
#include "core/telemetry/sludge/artifact_walk_rules.h"
#include "core/telemetry/sludge/directory_size.h"

namespace kuv {

namespace fs = std::filesystem;

std::optional<WalkFence> walk_fence(const std::optional<fs::path>& folder) {
    if (!folder) return std::nullopt;
    std::error_code ec;
    const EntryInfo entry = entry_info(*folder, ec);
    if (ec) return std::nullopt;
    return WalkFence{entry.id, folder->filename().native()};
}

WalkStep walk_step(std::string_view name, int depth) {
    if (name == ".git") return {};
    if (depth == 1 && skipped_below_root(name)) return {};
    if (const auto pattern = artifact_pattern_type(name))
        return {WalkStep::Kind::candidate, *pattern};
    if (depth < WALK_DEPTH_LIMIT) return {WalkStep::Kind::enter, {}};
    return {};
}

std::vector<ArtifactFinding> scan_directory(const fs::path& root, ScanSurroundings& surroundings,
                                            const Clock& clock, Activity* activity) {
    Activity unwatched;
    Activity& act = activity != nullptr ? *activity : unwatched;
    std::error_code ec;
    if (act.cancelled() || !fs::is_directory(root, ec)) return {};
    // KUV's own vault is never walked: its items are the person's folders in safe keeping.
    const auto& vault = surroundings.vault();
    if (vault) {
        const fs::path real = fs::canonical(root, ec);
        if (!ec && is_within(real, *vault)) return {};
    }
    // Folders are sized while the walk goes on; sizes, ages and git runs are then taken in walk
    // order, so the repository cache sees the artefacts exactly as a sequential walk would.
    const std::string root_text = path_text(root);
    act.set_stage(Stage::Walking, root_text);
    DirectorySizer sizer(DirectorySizer::default_helpers(), &act);
    auto candidates = walk_for_artifacts(root, walk_fence(vault), sizer, act);
    if (!candidates) return {};
    act.set_stage(Stage::Sizing, root_text);
    return complete_findings(
        *candidates, [&](const WalkCandidate& candidate) { return sizer.wait(candidate.size_job); },
        surroundings, clock.now(), act);
}

}  // namespace kuv
