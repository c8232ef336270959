#pragma once

#include <string_view>
#include <vector>

#include "core/support/json.h"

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

/// What the pages show that a command can change. A page that shows one of them refreshes it,
/// or drops the rows that are gone, when it hears that it changed.
inline constexpr std::string_view TOPIC_VAULT = "vault";
inline constexpr std::string_view TOPIC_PROCESSES = "processes";
inline constexpr std::string_view TOPIC_AGENTS = "agents";
inline constexpr std::string_view TOPIC_SLUDGE = "sludge";

/// The reply of a machine scan: what every page shows of the machine until the next one.
inline constexpr std::string_view SCAN_REPORT_REPLY = "ScanReport";

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    RunsOn runs_on;
    Guard guard;
    /// The reply's type as the pages name it: a record's name, "array of " a record's name,
    /// or "null", "string", "unsigned integer".
    std::string_view reply;
    /// What the command may have changed, for the pages to hear of; empty for commands that
    /// only read. A command that changes processes and takes a `pid` changes that process's
    /// run state.
    std::vector<std::string_view> topics = {};
};

/// Every command of the surface, in one table that tests and front ends can iterate.
const std::vector<CommandSpec>& command_specs();

/// The words an argument type is described with: "optional string", "pid", ...
std::string_view arg_type_name(ArgType type);

/// The command surface as data, one object a command in table order:
/// {"name", "args": [{"key", "type"}], "reply", "topics": [...], "busy_guard": "scan" | "sweep"
/// | null}.
Json command_surface_json();

/// The spec of one command by exact, case-sensitive name; nullptr when there is none.
const CommandSpec* find_command_spec(std::string_view name);

}  // namespace kuv
