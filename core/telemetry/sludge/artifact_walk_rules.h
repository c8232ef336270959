#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/support/activity.h"
#include "core/support/entry_status.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/directory_size.h"

namespace kuv {

/// Deepest level below the root that the artefact walk lists.
inline constexpr int WALK_DEPTH_LIMIT = 6;

/// A folder the walk never enters (the vault): compared by identity, and only for an entry of
/// its name, so the walk pays nothing for the others.
struct WalkFence {
    FileId id;
    std::filesystem::path::string_type name;
};

/// The fence for `folder` (links already resolved); nothing when there is none or it is gone.
std::optional<WalkFence> walk_fence(const std::optional<std::filesystem::path>& folder);

/// True when the entry `name` is the fenced folder; `id_of()` (an optional FileId) is asked only
/// for an entry of the fence's name.
template <class Name, class IdOf>
bool is_fenced(const std::optional<WalkFence>& fence, const Name& name, IdOf&& id_of) {
    if (!fence || name != fence->name) return false;
    const std::optional<FileId> id = id_of();
    return id && *id == fence->id;
}

/// What the walk does with a real folder (never a link) named `name` at `depth` below the root
/// (1: directly below it): `.git` and, directly below the root, the home's system and tool
/// folders are skipped; an artefact folder is a candidate and not entered; any other is
/// entered while `depth` is above the limit.
struct WalkStep {
    enum class Kind { skip, candidate, enter };
    Kind kind = Kind::skip;
    std::string_view pattern_type;  ///< for a candidate
};
WalkStep walk_step(std::string_view name, int depth);

/// The platform's listing: the artefact candidates below `root` (followed when it is a link;
/// nothing below it is) by `walk_step` and the fence, in the order the file system lists them,
/// each handed to `sizer` as it is met. Counts folders and artefacts on `activity` and stops
/// when it is cancelled. Nothing when `root` cannot be opened as a folder.
std::optional<std::vector<WalkCandidate>> walk_for_artifacts(const std::filesystem::path& root,
                                                             const std::optional<WalkFence>& fence,
                                                             DirectorySizer& sizer,
                                                             Activity& activity);

}  // namespace kuv
