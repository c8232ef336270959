#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/quarantine/user_override.h"
#include "core/security/plist_value.h"
#include "core/support/child_process.h"
#include "core/support/result.h"

namespace kuv {

/// Where a job file comes from; each kind is judged and named on its own system's terms.
/// SessionEnvironment is a file of variables every program of the session or of the user's
/// service manager starts with (environment.d, the manager's "DefaultEnvironment="); a
/// DbusService is started by the session bus on demand.
enum class JobSource { LaunchdJob, AutostartEntry, UserUnit, SessionEnvironment, DbusService };

/// One program a Linux job starts, with the wrappers (env, a shell running simple commands,
/// exec, nohup, setsid) taken off.
struct JobCommand {
    /// The line it comes from: "Exec" (autostart entries) or a unit's command key.
    std::string key = "Exec";
    std::vector<std::string> arguments;    ///< the program as named, then its arguments
    std::vector<std::string> environment;  ///< "NAME=value" it is started with
    std::optional<std::string> program;    ///< absolute when found on the search path
    bool program_exists = false;
    bool program_owned = false;  ///< an installed package ships the file
    /// Interpreter code given on the command line ("-c", "-e", a shell text that is more than
    /// simple commands).
    bool inline_code = false;
    std::optional<std::string> script;  ///< the script file an interpreter runs (absolute)
    bool script_exists = false;
    bool script_owned = false;
};

/// What the scan learns about one job file (a launchd property list, an autostart entry or a
/// user unit).
struct LaunchAgentRecord {
    std::string plist_path;  ///< the job file's path as text (invalid bytes replaced)
    std::string label;
    std::vector<std::string> program_arguments;
    std::optional<std::string> target;  ///< the executable the job starts
    bool target_exists = false;
    bool run_at_load = false;
    bool is_unsigned = true;  ///< no usable signature (or, on Linux, not owned by a package)
    /// The job file's native path: what a quarantine moves, even when its name is not UTF-8.
    std::filesystem::path plist_file;
    JobSource source = JobSource::LaunchdJob;
    /// The file is beyond what the readers take (TOO_LARGE_TO_READ): reported, not skipped.
    bool too_large = false;
    /// Linux jobs: every program the job starts, in the order it starts them. The first one's
    /// arguments and program are also in `program_arguments` and `target`.
    std::vector<JobCommand> commands;
    /// Linux jobs: the user's home folder, where per-user install places are judged from.
    std::string home;
    /// SessionEnvironment files: the "NAME=value" assignments they make.
    std::vector<std::string> environment;
    /// The file a job file that is a link leads to, when others can write it or its folder.
    std::optional<std::string> link_open_to_others;
    /// Every file that makes up the job, the job file first: for a unit its drop-ins, the
    /// links that enable it and the environment files it reads.
    std::vector<std::filesystem::path> footprint;
    /// What a quarantine moves together with the job file, in the user's unit folders only: the
    /// links that enable the unit (or its instances, or the timers, sockets and paths that start
    /// it) and, when the job file is the unit itself, its own drop-in folders ("NAME.d").
    std::vector<std::filesystem::path> companions;
    /// The systemd unit the job file belongs to (the unit, or the one a drop-in changes);
    /// empty for jobs that are not units.
    std::string unit_name;
    /// A job file in a system folder (an administrator's autostart entry, a unit the
    /// administrator installed) is not the user's to move: it is turned off for the user by
    /// this file in the user's own folder instead. Absent for the user's own job files.
    std::optional<UserOverride> turn_off;
};

/// Starts a tool and waits for it; `run_child` in production, a recording fake in unit tests.
using ToolRunner = std::function<Result<ChildOutput>(const std::string& program,
                                                     const std::vector<std::string>& args)>;

/// The record for one launchd property list whose root is a dictionary: label (the "Label"
/// string, else the file stem, else "unknown"), "ProgramArguments" strings, the target
/// ("Program", else the first argument, with no search-path lookup) and "RunAtLoad".
/// `target_exists` and `is_unsigned` keep their defaults until probe_signature. Pure.
LaunchAgentRecord launch_agent_record(const std::filesystem::path& plist_file,
                                      const PlistValue& root);

/// The label fallback: the file name's stem when it is valid text, else "unknown".
std::string label_from_file_name(const std::filesystem::path& file);

/// Fills `target_exists` (following links) and `is_unsigned` through "codesign -dv
/// --verbose=2 <target>" (`program` names the tool): unsigned unless the tool starts and
/// exits with status 0.
void probe_signature(LaunchAgentRecord& record, const ToolRunner& run = run_child,
                     const std::string& program = "codesign");

}  // namespace kuv
