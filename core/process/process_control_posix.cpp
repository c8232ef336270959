#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "core/support/unique_fd.h"

#include <cerrno>
#include <climits>
#include <string>

#include "core/process/proc_stat.h"
#include "core/process/process_control.h"

namespace kuv {
namespace {

std::optional<ProcStat> read_live_stat(std::uint32_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::string text;
    return read_proc_stat(AT_FDCWD, path.c_str(), text);
}

RunState run_state_of(char state) {
    switch (state) {
        case 'Z':  // exited, not yet reaped
        case 'X':
        case 'x':
            return RunState::Gone;
        case 'T':  // stopped by a signal
        case 't':  // stopped by a tracer
            return RunState::Paused;
        default:
            return RunState::Running;
    }
}

// kill() reads 0 as our own process group and ids above INT_MAX as negative ones (-1 is every
// process we may signal); pid 1 is init. None of these ever reaches a signal call.
bool is_signallable_id(std::uint32_t pid) {
    return pid > 1 && pid <= static_cast<std::uint32_t>(INT_MAX) &&
           pid != static_cast<std::uint32_t>(getpid());
}

bool send(int pidfd, std::uint32_t pid, int sig) {
    if (pidfd >= 0) return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
    return kill(static_cast<pid_t>(pid), sig) == 0;
}

bool signal_target(const ProcessTarget& target, int sig) {
    if (!is_signallable_id(target.pid)) return false;
    // The pidfd pins the process that holds the id now; if its start time matches the table's,
    // every later signal through it reaches that process or fails, never a reused id.
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, target.pid, 0)));
    if (pidfd.get() < 0 && errno != ENOSYS) return false;
    std::optional<ProcStat> stat = read_live_stat(target.pid);
    if (!stat || stat->start_ticks != target.start_ticks ||
        (stat->flags & PROC_FLAG_KERNEL_THREAD) != 0) {
        return false;
    }
    if (!send(pidfd.get(), target.pid, sig)) return false;
    // A stopped process keeps SIGTERM pending until continued; wake it so it can close.
    if (sig == SIGTERM && stat->state == 'T') send(pidfd.get(), target.pid, SIGCONT);
    return true;
}

}  // namespace

bool terminate_gracefully(const ProcessTarget& target) {
    return signal_target(target, SIGTERM);
}

bool suspend_process(const ProcessTarget& target) {
    return signal_target(target, SIGSTOP);
}

bool resume_process(const ProcessTarget& target) {
    return signal_target(target, SIGCONT);
}

RunState read_run_state(std::uint32_t pid) {
    const auto stat = read_live_stat(pid);
    return stat ? run_state_of(stat->state) : RunState::Gone;
}

int open_exit_descriptor(std::uint32_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace kuv
