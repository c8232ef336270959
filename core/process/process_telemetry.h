#pragma once

#include <cstdint>

#include "core/process/process_table.h"
#include "core/support/json.h"

namespace kuv {

/// The active-process list: one refresh, dev tools, zombies and processes above 2.0 % CPU or
/// 30.0 MB, zombies first then by memory, at most 50 entries.
/// With `include_targets`, each item ends with `start_ticks`: with the pid, it names the process
/// as listed, for a request that must reach only that one.
Json active_processes_json(ProcessTable& table, bool include_targets = false,
                           bool include_all = false);

/// Memory statistics from a two-refresh snapshot, assuming a 16 GB machine; `own_pid` is this
/// program's process id.
Json memory_stats_json(ProcessTable& table, std::uint32_t own_pid);

/// Desktop applications a developer switches to, largest memory first, one per name.
Json gui_apps_json(ProcessTable& table);

}  // namespace kuv
