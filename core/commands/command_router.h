#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/commands/command_table.h"
#include "core/commands/worker_pool.h"

namespace kuv {

/// Receives a command's outcome exactly once. Pooled commands reply on a pool thread; front
/// ends marshal to their own thread if they need to.
using ReplyFn = std::function<void(CommandResult)>;

/// The single entry for every front end: looks the name up, decodes the arguments, takes the
/// busy flag of a guarded command, and runs the operation inline or on the pool.
class CommandRouter {
  public:
    explicit CommandRouter(CommandTable table);

    /// Event-loop commands and rejections found before any work (unknown name, bad arguments,
    /// busy flag) reply before dispatch returns; the rest reply later from the pool.
    ///
    /// `activity`, when given, is the call's progress and cancel handle: the caller may watch
    /// it and cancel it from any thread. Long commands (scans, sweeps, sludge, batch moves)
    /// report into it and, once cancelled, stop and reject the call with a "cancelled" text; a
    /// refused call (busy, bad arguments) never touches it. Other commands ignore it.
    void dispatch(std::string_view name, const Json& args, ReplyFn reply,
                  std::shared_ptr<Activity> activity = nullptr);

    /// Waits for every pooled operation already dispatched, then stops the pool.
    ~CommandRouter();

  private:
    CommandTable table_;
    std::unique_ptr<WorkerPool> pool_;
};

/// The rejection text for a name that is not in the table.
std::string command_not_found_message(std::string_view name);

}  // namespace kuv
