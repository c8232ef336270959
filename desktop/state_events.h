#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json.h"

namespace kuv {

/// What the pages show that a command can change. A page that shows one of them refreshes it,
/// or drops the rows that are gone, when it hears that it changed.
inline constexpr std::string_view TOPIC_VAULT = "vault";
inline constexpr std::string_view TOPIC_PROCESSES = "processes";
inline constexpr std::string_view TOPIC_AGENTS = "agents";
inline constexpr std::string_view TOPIC_SLUDGE = "sludge";

/// The topics a finished command may have changed; empty for commands that only read.
std::vector<std::string_view> topics_changed_by(std::string_view command);

/// How the revision of a scan report learns what still exists.
struct ReportProbe {
    std::function<bool(const std::string& path)> path_exists;
    std::function<bool(std::uint32_t pid)> process_alive;
};

/// The scan report without the rows that are gone since the scan (folders and property lists
/// moved away, processes that ended), with its totals and counts made to match the rows left.
/// The report is returned unchanged when every row still holds.
Json revise_scan_report(const Json& report, const ReportProbe& probe);

/// The probe of this machine: a path exists when anything is there (links not followed); a
/// process is alive while it exists and has not exited.
ReportProbe system_report_probe();

/// The run state of one process, as the inspector shows it.
enum class RunState { Running, Paused, Gone };

/// Reads the state of `pid` from the operating system.
RunState read_run_state(std::uint32_t pid);

const char* run_state_name(RunState state);

/// A descriptor that becomes readable when `pid` exits (a Linux pidfd), or -1 where there is
/// none: the caller owns and closes it.
int open_exit_descriptor(std::uint32_t pid);

}  // namespace kuv
