// The parts of the artefact walk that do not depend on how a platform lists folders.
#include <system_error>

#include "core/support/utf8.h"
#include "core/telemetry/sludge/artifact_patterns.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/white_space.h"

namespace kuv {

namespace fs = std::filesystem;

std::uint64_t age_in_days(TimePoint modified, TimePoint now) {
    if (modified >= now) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::days>(now - modified).count());
}

ArtifactFinding artifact_finding(fs::path location, std::string_view pattern_type,
                                 std::uint64_t size_bytes, std::optional<TimePoint> modified,
                                 TimePoint now, RepositoryCache& cache, Activity* activity) {
    ArtifactFinding finding;
    finding.path = path_text(location);
    finding.pattern_type = std::string(pattern_type);
    finding.size_bytes = size_bytes;
    finding.age_days = modified ? age_in_days(*modified, now) : 0;
    finding.path_is_text = path_from_text(finding.path) == location;
    finding.location = std::move(location);
    const GitActivity git = git_activity(finding.location, cache, unix_seconds(now), activity);
    finding.last_commit_days = git.last_commit_days;
    finding.dirty = git.dirty;
    finding.git_unreadable = git.unreadable;
    return finding;
}

std::vector<fs::path> discovery_roots(const Environment& env) {
    const auto home = env.get("HOME");
    if (!home) return {fs::path(".")};
    std::vector<fs::path> roots;
    for (std::string_view name : STANDARD_PROJECT_ROOTS) {
        fs::path root = path_from_text(*home) / path_from_text(name);
        std::error_code ec;
        if (fs::exists(root, ec)) roots.push_back(std::move(root));
    }
    if (roots.empty()) roots.emplace_back(".");
    return roots;
}

std::vector<ArtifactFinding> discover_artifacts(const Environment& env, const Clock& clock,
                                                Activity* activity) {
    std::vector<ArtifactFinding> findings;
    for (const auto& root : discovery_roots(env)) {
        auto found = scan_directory(root, clock, activity);
        findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
    }
    return findings;
}

std::vector<ArtifactFinding> artifacts_for_target(const std::optional<std::string>& target_dir,
                                                  const Environment& env, const Clock& clock,
                                                  Activity* activity) {
    if (target_dir && !is_blank(*target_dir)) {
        return scan_directory(path_from_text(*target_dir), clock, activity);
    }
    return discover_artifacts(env, clock, activity);
}

}  // namespace kuv
