#pragma once

#include <string_view>
#include <vector>

namespace kuv {

/// How one argument key is decoded from the call's JSON object.
enum class ArgType {
    OptionalString,  ///< missing or null: absent; a string otherwise; any other type is an error
    RequiredString,
    RequiredPid,  ///< a JSON integer in the unsigned 32-bit range
    RequiredBool,
    OptionalBool,  ///< missing or null: false
    RequiredStringArray,
    OptionalStringArray,  ///< missing or null: absent; a sequence of strings otherwise
    /// Missing or null: absent; otherwise a sequence of {"pid", "startTicks"} maps, each naming
    /// one process as it was shown (its start time tells a reused pid apart).
    OptionalProcessList,
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

/// Where a command's operation runs.
enum class RunsOn {
    EventLoop,  ///< inline on the caller's thread, replying before dispatch returns
    Task,       ///< on the worker pool; light work that does not block
    Worker,     ///< on the worker pool; blocking work (walks, child programs, the process table)
};

/// The process-wide flag a command must hold while it runs.
enum class Guard { None, Scan, Sweep };

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    RunsOn runs_on;
    Guard guard;
};

/// Every command of the surface, in one table that tests and front ends can iterate.
const std::vector<CommandSpec>& command_specs();

/// The spec of one command by exact, case-sensitive name; nullptr when there is none.
const CommandSpec* find_command_spec(std::string_view name);

}  // namespace kuv
