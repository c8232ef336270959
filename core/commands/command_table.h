#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/commands/command_args.h"
#include "core/commands/command_spec.h"
#include "core/commands/reply.h"
#include "core/commands/services.h"
#include "core/support/activity.h"
#include "core/support/json.h"
#include "core/support/result.h"

namespace kuv {

/// A command's outcome: the reply value, or the one error string the call is rejected with.
using CommandResult = Result<Reply>;

/// The body of one command. Pooled operations may run on any pool thread, several at once.
using Operation = std::function<CommandResult(const CommandArgs&)>;

/// The body of a long command: it reports its progress into the call's activity and stops
/// early, rejecting the call with a "cancelled" text, once the activity is cancelled.
using TrackedOperation = std::function<CommandResult(const CommandArgs&, Activity&)>;

/// The operations that serve the command specs; a name without one is not found.
class CommandTable {
  public:
    /// Replaces one command's operation; the name must be in the spec table.
    void set(std::string_view name, Operation op);
    /// The same for a long command that reports progress and can be cancelled.
    void set_tracked(std::string_view name, TrackedOperation op);

    /// The operation for an exact name, or nullptr.
    const TrackedOperation* find(std::string_view name) const;

  private:
    std::map<std::string, TrackedOperation, std::less<>> ops_;
};

/// The real table: every command bound to its subsystem.
CommandTable make_command_table(const Services& services);

// Each subsystem binds its own commands.
void bind_window_commands(CommandTable& table, const Services& services);
void bind_scan_commands(CommandTable& table, const Services& services);
void bind_process_commands(CommandTable& table, const Services& services);
void bind_sludge_commands(CommandTable& table, const Services& services);
void bind_vault_commands(CommandTable& table, const Services& services);
void bind_security_commands(CommandTable& table, const Services& services);
void bind_inspect_commands(CommandTable& table, const Services& services);

}  // namespace kuv
