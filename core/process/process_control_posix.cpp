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
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    char buf[4096];
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    return parse_proc_stat(std::string_view(buf, static_cast<std::size_t>(n)));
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

std::optional<ProcessTarget> process_target(const ProcessTable& table, std::uint32_t pid) {
    const ProcessInfo* info = table.find(pid);
    if (info == nullptr) return std::nullopt;
    return ProcessTarget{info->pid, info->start_ticks};
}

bool terminate_gracefully(const ProcessTarget& target) {
    return signal_target(target, SIGTERM);
}

bool suspend_process(const ProcessTarget& target) {
    return signal_target(target, SIGSTOP);
}

bool resume_process(const ProcessTarget& target) {
    return signal_target(target, SIGCONT);
}

}  // namespace kuv
