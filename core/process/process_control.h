#pragma once

#include <cstdint>
#include <optional>

#include "core/process/process_table.h"

namespace kuv {

/// The process a control action is meant for: its id and the start time the table saw, so a
/// pid reused since the snapshot is never signalled.
struct ProcessTarget {
    std::uint32_t pid = 0;
    std::uint64_t start_ticks = 0;
};

/// The target for a pid of the table; nothing when the table does not hold it.
std::optional<ProcessTarget> process_target(const ProcessTable& table, std::uint32_t pid);

// Each primitive returns true when the signal reached the judged process. It fails, without
// signalling anything, for pid 0, pid 1, ids above 2^31-1, this program's own process, kernel
// threads, and a pid whose process no longer has the judged start time. Thread-safe.

/// Asks the process to close (SIGTERM; a stopped process is continued so it can act on it).
bool terminate_gracefully(const ProcessTarget& target);

/// Pauses the process (SIGSTOP).
bool suspend_process(const ProcessTarget& target);

/// Resumes a paused process (SIGCONT).
bool resume_process(const ProcessTarget& target);

/// Whether a process runs, as the inspector shows it: a zombie that has exited but is not yet
/// reaped counts as gone.
enum class RunState { Running, Paused, Gone };

/// The state of `pid` now, read from the operating system. Thread-safe.
RunState read_run_state(std::uint32_t pid);

/// "running", "paused" or "gone".
constexpr const char* run_state_name(RunState state) {
    switch (state) {
        case RunState::Paused:
            return "paused";
        case RunState::Gone:
            return "gone";
        case RunState::Running:
            break;
    }
    return "running";
}

/// A descriptor that becomes readable when `pid` exits (a Linux pidfd), or -1 where there is
/// none: the caller owns and closes it.
int open_exit_descriptor(std::uint32_t pid);

/// Raises the process's top-level window through the X11 window manager when one runs and a
/// window carries that `_NET_WM_PID`; otherwise does nothing. Waits for the helper tool.
void activate_app_window(std::uint32_t pid);

}  // namespace kuv
