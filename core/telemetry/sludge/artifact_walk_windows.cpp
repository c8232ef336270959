#include <string_view>
#include <system_error>

#include "core/support/utf8.h"
#include "core/telemetry/sludge/artifact_patterns.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/directory_size.h"
#include "core/telemetry/sludge/git_activity.h"
#include "core/telemetry/sludge/white_space.h"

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

// The folders at `depth` below the root, in listing order; links (also to folders) are never
// examined, and artefact folders are not entered.
void walk(const fs::path& folder, int depth, std::vector<Candidate>& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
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
        } else if (depth < WALK_DEPTH_LIMIT) {
            walk(path, depth + 1, found);
        }
    }
}

}  // namespace

std::uint64_t age_in_days(TimePoint modified, TimePoint now) {
    if (modified >= now) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::days>(now - modified).count());
}

std::vector<ArtifactFinding> scan_directory(const fs::path& root, const Clock& clock) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return {};
    std::vector<Candidate> candidates;
    walk(root, 1, candidates);

    const TimePoint now = clock.now();
    const std::int64_t now_unix = unix_seconds(now);
    DirectorySizer sizer(DirectorySizer::default_helpers());
    RepositoryCache cache;
    std::vector<ArtifactFinding> findings;
    for (Candidate& candidate : candidates) {
        const std::uint64_t size = sizer.wait(sizer.add(candidate.location.string()));
        if (size < MIN_ARTIFACT_BYTES) continue;
        ArtifactFinding finding;
        finding.path = path_text(candidate.location);
        finding.pattern_type = std::string(candidate.pattern_type);
        finding.size_bytes = size;
        finding.age_days = candidate.modified ? age_in_days(*candidate.modified, now) : 0;
        finding.location = std::move(candidate.location);
        const GitActivity activity = git_activity(finding.location, cache, now_unix);
        finding.last_commit_days = activity.last_commit_days;
        finding.dirty = activity.dirty;
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::vector<ArtifactFinding> discover_artifacts(const Environment& env, const Clock& clock) {
    const auto home = env.get("HOME");
    if (!home) return scan_directory(".", clock);
    std::vector<ArtifactFinding> findings;
    bool any_root = false;
    for (std::string_view name : STANDARD_PROJECT_ROOTS) {
        const fs::path root = fs::u8path(*home) / fs::u8path(name);
        std::error_code ec;
        if (!fs::exists(root, ec)) continue;
        any_root = true;
        auto found = scan_directory(root, clock);
        findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
    }
    if (!any_root) return scan_directory(".", clock);
    return findings;
}

std::vector<ArtifactFinding> artifacts_for_target(const std::optional<std::string>& target_dir,
                                                  const Environment& env, const Clock& clock) {
    if (target_dir && !is_blank(*target_dir)) return scan_directory(fs::u8path(*target_dir), clock);
    return discover_artifacts(env, clock);
}

}  // namespace kuv
