#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/quarantine/judged_item.h"
#include "core/support/activity.h"
#include "core/support/clock.h"
#include "core/support/environment.h"
#include "core/telemetry/sludge/folder_users.h"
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
    /// A git repository holds the folder (`last_commit_days` and `dirty` come from it).
    bool in_repository = false;
    /// The tool-managed place below the home folder that holds the folder, as "~/.nvm"; empty
    /// when it lies in none.
    std::string tool_place;
    /// Files inside the folder that git tracks: moving it would delete them from the project.
    TrackedFiles tracked;
    /// A running process that has its working folder, an open file or a mapped file in it.
    std::optional<FolderUser> used_by;
};

/// What a scan knows of the machine around the folders it walks, read once per scan and shared
/// by its roots: the home folder (for its tool-managed places), the vault (never walked) and,
/// at the first need, what running processes hold.
class ScanSurroundings {
  public:
    /// Home and vault as `env` names them, links resolved.
    explicit ScanSurroundings(const Environment& env);
    /// Explicit places and process holdings (tests, callers that already read them).
    ScanSurroundings(std::optional<std::filesystem::path> home,
                     std::optional<std::filesystem::path> vault, FolderUsers users);

    const std::optional<std::filesystem::path>& home() const { return home_; }
    const std::optional<std::filesystem::path>& vault() const { return vault_; }
    /// What processes hold; read from the system at the first call.
    const FolderUsers& users();

  private:
    std::optional<std::filesystem::path> home_;
    std::optional<std::filesystem::path> vault_;
    std::optional<FolderUsers> users_;
};

/// Folders below 1 MB are not findings.
inline constexpr std::uint64_t MIN_ARTIFACT_BYTES = 1048576;

/// The artefacts below `root` (1 to 6 levels down, links not followed except `root` itself,
/// ".git", the home folder's system and tool folders, the vault and the artefacts' own contents
/// not entered), in the order the file system lists them. Empty when `root` does not exist or
/// lies inside the vault. Blocks (sizes on all cores, runs git a few repositories at a time);
/// never fails.
///
/// With an `activity`: reports the walking, sizing and git stages with the folders listed, the
/// artefacts met and the bytes sized; once it is cancelled the walk, the sizing and a running
/// git stop within a few tens of milliseconds and the list holds only what was complete by then
/// (callers check `cancelled()` and drop it).
std::vector<ArtifactFinding> scan_directory(const std::filesystem::path& root,
                                            ScanSurroundings& surroundings, const Clock& clock,
                                            Activity* activity = nullptr);

/// As above with the surroundings of the process's own environment.
std::vector<ArtifactFinding> scan_directory(const std::filesystem::path& root, const Clock& clock,
                                            Activity* activity = nullptr);

/// The folders `discover_artifacts` walks: the standard project roots below HOME that exist, in
/// table order; the working folder "." alone when HOME is unset or none of them exists.
std::vector<std::filesystem::path> discovery_roots(const Environment& env);

/// The artefacts of `discovery_roots`, root after root, each root with its own repository cache,
/// all with the surroundings that `env` names. `activity` as for scan_directory.
std::vector<ArtifactFinding> discover_artifacts(const Environment& env, const Clock& clock,
                                                Activity* activity = nullptr);

/// What a command's optional `targetDir` asks for: that folder exactly as given when the text is
/// present and not blank (Unicode white space counts as blank), the standard roots otherwise.
std::vector<ArtifactFinding> artifacts_for_target(const std::optional<std::string>& target_dir,
                                                  const Environment& env, const Clock& clock,
                                                  Activity* activity = nullptr);

/// Whole days from a modification time to `now`; 0 when it lies in the future.
std::uint64_t age_in_days(TimePoint modified, TimePoint now);

/// An artefact folder met by a walk, before its size is known.
struct WalkCandidate {
    std::filesystem::path location;
    std::string_view pattern_type;
    std::optional<TimePoint> modified;
    std::size_t size_job = 0;  ///< what `size_of` takes to give its size
    JudgedItem judged;         ///< as `ArtifactFinding::judged`
};

/// The findings of a walk's `candidates`, in walk order: each one's size from `size_of` (folders
/// under 1 MB dropped), its age, its project's git activity (the first artefact met in a
/// repository decides it for the others) and tracked files, checked a few repositories at a
/// time while later folders are still being sized, its tool-managed place and the process using
/// it. Stops early when `activity` is cancelled.
std::vector<ArtifactFinding> complete_findings(
    std::vector<WalkCandidate>& candidates,
    const std::function<std::uint64_t(const WalkCandidate&)>& size_of,
    ScanSurroundings& surroundings, TimePoint now, Activity& activity);

/// True when `path` (absolute, links resolved) is `folder` or lies below it.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace kuv
