#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/process/process_control.h"
#include "core/quarantine/batch_move.h"
#include "core/quarantine/quarantine.h"
#include "core/scan/chosen.h"
#include "core/scan/scan_report.h"
#include "core/support/json.h"
#include "core/support/result.h"

namespace kuv {

/// The reply of a sweep.
struct SweepReport {
    std::uint64_t bytes_freed = 0;
    double gb_freed = 0.0;
    std::uint64_t procs_killed = 0;
    std::uint64_t items_quarantined = 0;
    std::vector<NotMoved>
        not_moved;  ///< items whose move failed, with the reason (not in the reply)
};

/// Keys in order: bytes_freed, gb_freed, procs_killed, items_quarantined.
Json to_json(const SweepReport& report);

/// The flagged job files `chosen` names (all without `chosen`), in order, as batch items judged
/// now: the scan has just read them, and only those objects may move.
std::vector<BatchItem> job_file_items(const std::vector<LaunchAgentVerdict>& flagged,
                                      const Chosen& chosen);

/// Asks one process to close; `terminate_gracefully` in production.
using Terminator = std::function<bool(const ProcessTarget&)>;

/// Gathers zombies and flagged launch agents as the scan does, walks the artefacts afresh, opens
/// the vault (its failure is the only error, before anything moved or was signalled), then moves
/// the reclaimable folders, asks each zombie to close, and moves the flagged job files, both with
/// `move_batch` through `sources.file_ops`. An item that stays is not counted and is listed in
/// `not_moved` with the reason. With `chosen`, only the artefact folders and job files whose
/// paths it lists are moved (zombies are not chosen by path and are all asked). Blocking.
///
/// With an `activity`: every stage is reported; a cancel during the gathering fails with
/// CANCELLED_TEXT before anything is touched, a cancel while acting finishes the item in hand
/// and then fails with the text of `cancelled_after_moving` (what moved stays in the vault,
/// each with its manifest entry).
Result<SweepReport> run_sweep(const std::optional<std::string>& target_dir,
                              const ScanSources& sources,
                              const Terminator& terminate = terminate_gracefully,
                              const Chosen& chosen = std::nullopt, Activity* activity = nullptr);

}  // namespace kuv
