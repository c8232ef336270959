#include <string_view>
#include <system_error>

#include "core/support/entry_status.h"
#include "core/support/utf8.h"
#include "core/telemetry/sludge/artifact_patterns.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/directory_size.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

constexpr int WALK_DEPTH_LIMIT = 6;

std::optional<TimePoint> modification_time(const fs::path& folder) {
    std::error_code ec;
    const auto written = fs::last_write_time(folder, ec);
    if (ec) return std::nullopt;
    return std::chrono::time_point_cast<TimePoint::duration>(
        std::chrono::file_clock::to_sys(written));
}

// The folders at `depth` below the root, in listing order; links and junctions (also to
// folders) are never examined, and artefact folders are not entered.
void walk(const fs::path& folder, int depth, std::vector<WalkCandidate>& found, Activity& activity,
          const std::optional<fs::path>& vault) {
    if (activity.cancelled()) return;
    activity.add_folders(1);
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto status = entry_status(*it, ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (status.type() != fs::file_type::directory) continue;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name == ".git") continue;
        if (depth == 1 && skipped_below_root(name)) continue;
        // The vault is never walked; compared only for a folder of its name.
        if (vault && path.filename() == vault->filename() && fs::equivalent(path, *vault, ec))
            continue;
        ec.clear();
        if (const auto pattern = artifact_pattern_type(name)) {
            found.push_back(WalkCandidate{.location = path,
                                          .pattern_type = *pattern,
                                          .modified = modification_time(path),
                                          .judged = {}});
            activity.add_artifact();
        } else if (depth < WALK_DEPTH_LIMIT) {
            walk(path, depth + 1, found, activity, vault);
        }
    }
}

}  // namespace

std::vector<ArtifactFinding> scan_directory(const fs::path& root, ScanSurroundings& surroundings,
                                            const Clock& clock, Activity* activity) {
    Activity unwatched;
    Activity& act = activity != nullptr ? *activity : unwatched;
    std::error_code ec;
    if (act.cancelled() || !fs::is_directory(root, ec)) return {};
    const auto& vault = surroundings.vault();
    if (vault) {
        const fs::path real = fs::canonical(root, ec);
        if (!ec && is_within(real, *vault)) return {};
    }
    const std::string root_text = path_text(root);
    act.set_stage(Stage::Walking, root_text);
    std::vector<WalkCandidate> candidates;
    walk(root, 1, candidates, act, vault);
    act.set_stage(Stage::Sizing, root_text);

    DirectorySizer sizer(DirectorySizer::default_helpers(), &act);
    return complete_findings(
        candidates,
        [&](const WalkCandidate& candidate) {
            return sizer.wait(sizer.add(candidate.location.string()));
        },
        surroundings, clock.now(), act);
}

}  // namespace kuv
