/*
 * Decides which folders are searched for artefacts and passes each to scan_directory: a named
 * target alone, otherwise the project roots below HOME, otherwise the working folder.
 */
#include <system_error>

#include "core/support/utf8.h"
#include "core/telemetry/sludge/artifact_patterns.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/white_space.h"

namespace kuv {

namespace fs = std::filesystem;

std::uint64_t age_in_days(TimePoint modified, TimePoint now) {
    // A future time would give a negative count, which the unsigned cast below would turn into a
    // huge age.
    if (modified >= now) return 0;
    // Part days are dropped, so 47 hours count as 1.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::days>(now - modified).count());
}

std::vector<ArtifactFinding> discover_artifacts(const Environment& env, const Clock& clock,
                                                Activity* activity) {
    const auto home = env.get("HOME");
    if (!home) return scan_directory(".", clock, activity);
    std::vector<ArtifactFinding> findings;
    bool any_root = false;
    for (std::string_view name : STANDARD_PROJECT_ROOTS) {
        const fs::path root = path_from_text(*home) / path_from_text(std::string(name));
        std::error_code ec;
        // With `ec`, a root that cannot be examined is passed over instead of throwing.
        if (!fs::exists(root, ec)) continue;
        // Existence counts, not findings: one empty "dev" folder is enough to rule out the
        // fallback to ".".
        any_root = true;
        auto found = scan_directory(root, clock, activity);
        findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
    }
    if (!any_root) return scan_directory(".", clock, activity);
    return findings;
}

std::vector<ArtifactFinding> artifacts_for_target(const std::optional<std::string>& target_dir,
                                                  const Environment& env, const Clock& clock,
                                                  Activity* activity) {
    // A target that does not exist yields an empty list, never the standard roots.
    if (target_dir && !is_blank(*target_dir))
        return scan_directory(path_from_text(*target_dir), clock, activity);
    return discover_artifacts(env, clock, activity);
}

}  // namespace kuv
