#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/activity.h"

namespace kuv {

/// How recently the project around an artefact was worked on.
struct GitActivity {
    std::optional<std::uint64_t> last_commit_days;  ///< whole days since the newest commit
    bool dirty = false;  ///< uncommitted changes outside the artefact folder
    /// A repository was found but `git status` could not read it (git missing, "dubious
    /// ownership", a corrupt repository): whether it holds uncommitted work is unknown.
    bool unreadable = false;

    bool operator==(const GitActivity&) const = default;
};

/// Activity per repository root, for one walk of one root: the first artefact met in a
/// repository decides the value for every later artefact of it.
using RepositoryCache = std::map<std::filesystem::path, GitActivity>;

/// The activity of the repository holding `artifact` (the nearest parent with a ".git" entry),
/// from the cache or from at most three `git` runs whose results are then cached. Outside any
/// repository: no last commit, not dirty. When `git log` fails: no last commit; when `git status`
/// fails: not dirty but unreadable. `now_unix` is the current time in whole seconds. Blocks on
/// the child processes; never fails. With an `activity`, a run of git is reported as the git
/// stage and ended when the activity is cancelled.
GitActivity git_activity(const std::filesystem::path& artifact, RepositoryCache& cache,
                         std::int64_t now_unix, Activity* activity = nullptr);

/// `path` made absolute and lexically normal ("." parts dropped), as the repository search and
/// git's own output need it; unchanged when it cannot be made absolute.
std::filesystem::path absolute_path(const std::filesystem::path& path);

/// The nearest folder from `artifact`'s parent upwards that holds a ".git" folder or file (links
/// followed); nothing outside any repository. `artifact` is absolute.
std::optional<std::filesystem::path> repository_root(const std::filesystem::path& artifact);

/// Files of one artefact folder that git tracks.
struct TrackedFiles {
    std::uint64_t count = 0;
    std::string example;  ///< one of them, relative to the repository root, "/" separated

    bool operator==(const TrackedFiles&) const = default;
};

/// What git says about one repository: the activity judged from its first artefact (`scope` and
/// `rel` as `git_activity` computes them for it) and which of `artifacts` (relative to `root`,
/// "/" separated, in the file system's bytes) hold tracked files.
struct RepositoryCheck {
    std::filesystem::path root;
    std::string scope;
    std::string rel;
    std::vector<std::string> artifacts;

    GitActivity activity;               ///< filled by check_repository
    std::vector<TrackedFiles> tracked;  ///< one per artefact, filled by check_repository
    /// `git ls-files` failed: whether the artefacts hold tracked files is unknown.
    bool tracked_unknown = false;
};

/// The git checks of one repository for a walk: `git log` and `git status` as for
/// `git_activity`, then one `git ls-files` for all its artefacts at once (split only when the
/// paths would overflow a command line). Blocks; ends its git when `*cancel` is raised.
void check_repository(RepositoryCheck& check, std::int64_t now_unix,
                      const std::atomic<bool>* cancel);

/// The per-artefact counts of `git ls-files -z` output `listing` for `artifacts` (relative
/// paths, "/" separated): each listed file counts for the artefact that contains it.
std::vector<TrackedFiles> tracked_in(std::string_view listing,
                                     const std::vector<std::string>& artifacts);

/// The Unix time that `git log --format=%ct` printed, when the output is one signed decimal
/// 64-bit integer with only white space around it.
std::optional<std::int64_t> parse_commit_time(std::string_view output);

/// Whole days from `commit_time` to `now_unix`; 0 for a commit in the future.
std::uint64_t days_since(std::int64_t commit_time, std::int64_t now_unix);

/// True when `git status --porcelain` output lists a change that is not `rel` (the artefact,
/// relative to the repository root with "/" separators) or inside it. With `rel` empty every
/// listed change counts.
bool porcelain_has_changes_outside(std::string_view output, std::string_view rel);

}  // namespace kuv
