#pragma once

#include <cstdint>
#include <vector>

#include "core/quarantine/batch_move.h"
#include "core/quarantine/quarantine.h"
#include "core/quarantine/vault.h"
#include "core/support/activity.h"
#include "core/support/clock.h"
#include "core/telemetry/sludge/artifact_walk.h"

namespace kuv {

/// What a sweep of artefact folders moved.
struct ArtifactSweep {
    std::uint64_t folders_moved = 0;
    std::uint64_t bytes_reclaimed = 0;  ///< as the vault recorded them for the moved folders
    std::vector<NotMoved> not_moved;    ///< folders whose move failed, with the reason
};

/// The findings judged `Reclaim`, in order, as batch items: each a folder reached through the
/// folders its walk opened (by its native path where the walk noted no identities), shown by
/// its path text, with its pattern type as item type.
std::vector<BatchItem> reclaimable_items(const std::vector<ArtifactFinding>& findings);

/// Judges each finding afresh and moves the reclaimable folders into `vault` with `move_batch`.
/// With an `activity`: each move is reported as the moving stage, and once it is cancelled the
/// sweep stops before the next folder (the one being moved is finished).
ArtifactSweep sweep_artifacts(const std::vector<ArtifactFinding>& findings, const Vault& vault,
                              const Clock& clock, Activity* activity = nullptr,
                              FileOps& ops = real_file_ops());

}  // namespace kuv
