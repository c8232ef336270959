#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/quarantine/judged_item.h"
#include "core/support/activity.h"
#include "core/support/clock.h"
#include "core/support/environment.h"
#include "core/telemetry/sludge/git_activity.h"

namespace kuv {

/// One artefact folder of at least 1 MB found by a walk.
struct ArtifactFinding {
    std::string path;          ///< root joined with the names below it, lossy UTF-8
    std::string pattern_type;  ///< e.g. "npm_node_modules"
    std::uint64_t size_bytes = 0;
    std::uint64_t age_days = 0;  ///< whole days since the folder's own modification
    std::optional<std::uint64_t> last_commit_days;
    bool dirty = false;
    /// The folder is in a repository that git could not read, so whether it is dirty is unknown.
    bool git_unreadable = false;
    /// `path` names `location` exactly. False when invalid characters had to be replaced: the
    /// vault keeps text, so it could not give such a folder back under its own name.
    bool path_is_text = true;
    /// The same path in the file system's own bytes: the one to act on, since `path` may have
    /// had invalid characters replaced.
    std::filesystem::path location;
    /// Which folders the walk opened on its way to this one: the sweep moves it through them,
    /// never by its name again. Empty where the platform's walk does not note identities.
    JudgedItem judged;
};

/// Folders below 1 MB are not findings.
inline constexpr std::uint64_t MIN_ARTIFACT_BYTES = 1048576;

/// The artefacts below `root` (1 to 6 levels down, links not followed except `root` itself,
/// ".git", the home folder's system and tool folders and the artefacts' own contents not
/// entered), in the order the file system lists them. Empty when `root` does not exist.
/// Blocks (sizes on all cores, runs git); never fails.
///
/// With an `activity`: reports the walking, sizing and git stages with the folders listed, the
/// artefacts met and the bytes sized; once it is cancelled the walk, the sizing and a running
/// git stop within a few tens of milliseconds and the list holds only what was complete by then
/// (callers check `cancelled()` and drop it).
std::vector<ArtifactFinding> scan_directory(const std::filesystem::path& root, const Clock& clock,
                                            Activity* activity = nullptr);

/// The folders `discover_artifacts` walks: the standard project roots below HOME that exist, in
/// table order; the working folder "." alone when HOME is unset or none of them exists.
std::vector<std::filesystem::path> discovery_roots(const Environment& env);

/// The artefacts of `discovery_roots`, root after root, each root with its own repository cache.
/// `activity` as for scan_directory.
std::vector<ArtifactFinding> discover_artifacts(const Environment& env, const Clock& clock,
                                                Activity* activity = nullptr);

/// What a command's optional `targetDir` asks for: that folder exactly as given when the text is
/// present and not blank (Unicode white space counts as blank), the standard roots otherwise.
std::vector<ArtifactFinding> artifacts_for_target(const std::optional<std::string>& target_dir,
                                                  const Environment& env, const Clock& clock,
                                                  Activity* activity = nullptr);

/// Whole days from a modification time to `now`; 0 when it lies in the future.
std::uint64_t age_in_days(TimePoint modified, TimePoint now);

/// The finding for an artefact folder of `size_bytes` that a walk met at `location`: its age
/// from `modified` (0 when unknown) and its project's git activity through the walk's `cache`
/// (reported to and cancelled by `activity` when given).
ArtifactFinding artifact_finding(std::filesystem::path location, std::string_view pattern_type,
                                 std::uint64_t size_bytes, std::optional<TimePoint> modified,
                                 TimePoint now, RepositoryCache& cache,
                                 Activity* activity = nullptr);

}  // namespace kuv
