#include <string_view>
#include <system_error>

#include "core/support/entry_status.h"
#include "core/support/utf8.h"
#include "core/telemetry/sludge/artifact_patterns.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/directory_size.h"
#include "core/telemetry/sludge/git_activity.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

constexpr int WALK_DEPTH_LIMIT = 6;

struct Candidate {
    fs::path location;
    std::string_view pattern_type;
    std::optional<TimePoint> modified;
};

std::optional<TimePoint> modification_time(const fs::path& folder) {
    std::error_code ec;
    const auto written = fs::last_write_time(folder, ec);
    if (ec) return std::nullopt;
    return std::chrono::time_point_cast<TimePoint::duration>(
        std::chrono::file_clock::to_sys(written));
}

// The folders at `depth` below the root, in listing order; links and junctions (also to
// folders) are never examined, and artefact folders are not entered.
void walk(const fs::path& folder, int depth, std::vector<Candidate>& found, Activity& activity) {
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
        if (const auto pattern = artifact_pattern_type(name)) {
            found.push_back(Candidate{path, *pattern, modification_time(path)});
            activity.add_artifact();
        } else if (depth < WALK_DEPTH_LIMIT) {
            walk(path, depth + 1, found, activity);
        }
    }
}

}  // namespace

std::vector<ArtifactFinding> scan_directory(const fs::path& root, const Clock& clock,
                                            Activity* activity) {
    Activity unwatched;
    Activity& act = activity != nullptr ? *activity : unwatched;
    std::error_code ec;
    if (act.cancelled() || !fs::is_directory(root, ec)) return {};
    const std::string root_text = path_text(root);
    act.set_stage(Stage::Walking, root_text);
    std::vector<Candidate> candidates;
    walk(root, 1, candidates, act);
    act.set_stage(Stage::Sizing, root_text);

    const TimePoint now = clock.now();
    DirectorySizer sizer(DirectorySizer::default_helpers(), &act);
    RepositoryCache cache;
    std::vector<ArtifactFinding> findings;
    for (Candidate& candidate : candidates) {
        if (act.cancelled()) break;
        const std::uint64_t size = sizer.wait(sizer.add(candidate.location.string()));
        if (size < MIN_ARTIFACT_BYTES) continue;
        const std::size_t repositories = cache.size();
        findings.push_back(artifact_finding(std::move(candidate.location), candidate.pattern_type,
                                            size, candidate.modified, now, cache, &act));
        if (cache.size() != repositories) act.set_stage(Stage::Sizing, root_text);
    }
    return findings;
}

}  // namespace kuv
