#pragma once

#include <functional>
#include <memory>

#include "core/process/live_process_table.h"
#include "core/process/process_table.h"
#include "core/quarantine/file_ops.h"
#include "core/support/clock.h"
#include "core/support/environment.h"

namespace kuv {

/// What the command operations read from the outside world. The CLI and the desktop pass the
/// real services; tests pass fakes (a fixed clock, a temp HOME, a file layer with faults).
struct Services {
    std::shared_ptr<const Environment> env = std::make_shared<ProcessEnvironment>();
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    /// A fresh, empty process table for each command (the operating system's live one by default).
    std::function<std::unique_ptr<ProcessTable>()> new_process_table = [] {
        return new_live_process_table();
    };
    /// The file layer every vault move, restore, purge and record goes through (the operating
    /// system's by default; tests wrap it to fail with EXDEV, ENOSPC, EACCES or to write while
    /// a move runs).
    std::shared_ptr<FileOps> file_ops{&real_file_ops(), [](FileOps*) {}};
};

}  // namespace kuv
