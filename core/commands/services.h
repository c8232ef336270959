#pragma once

#include <functional>
#include <memory>

#include "core/process/live_process_table.h"
#include "core/process/process_table.h"
#include "core/support/clock.h"
#include "core/support/environment.h"

namespace kuv {

/// What the command operations read from the outside world. The CLI and the desktop pass the
/// real services; tests pass fakes (a fixed clock, a temp HOME).
struct Services {
    std::shared_ptr<const Environment> env = std::make_shared<ProcessEnvironment>();
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    /// A fresh, empty process table for each command (the operating system's live one by default).
    std::function<std::unique_ptr<ProcessTable>()> new_process_table = [] {
        return new_live_process_table();
    };
};

}  // namespace kuv
