#pragma once

#include <memory>

#include "core/support/clock.h"
#include "core/support/environment.h"

namespace kuv {

/// What the command operations read from the outside world. The CLI and the desktop pass the
/// real services; tests pass fakes (a fixed clock, a temp HOME).
struct Services {
    std::shared_ptr<const Environment> env = std::make_shared<ProcessEnvironment>();
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
};

}  // namespace kuv
