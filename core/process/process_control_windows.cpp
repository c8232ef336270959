#include <windows.h>

#include <string>

#include "core/process/process_control.h"
#include "core/support/child_process.h"

namespace kuv {
namespace {

// The creation time the table recorded for the id, when the process can still be opened; a
// process that refuses even limited queries was recorded with 0 and is left to the tool.
bool still_the_judged_process(const ProcessTarget& target) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, target.pid);
    if (process == nullptr) return target.start_ticks == 0;
    FILETIME created, exited, kernel, user;
    const bool timed = ::GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    ::CloseHandle(process);
    if (!timed) return target.start_ticks == 0;
    const std::uint64_t start =
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return start == target.start_ticks;
}

}  // namespace

bool terminate_gracefully(const ProcessTarget& target) {
    // 0 is the idle process and 4 the kernel; neither is ever asked, nor is this program.
    if (target.pid == 0 || target.pid == 4 || target.pid == ::GetCurrentProcessId()) return false;
    if (!still_the_judged_process(target)) return false;
    // No force option: the tool only asks the process to close.
    auto run = run_child("taskkill", {"/PID", std::to_string(target.pid)});
    return run && run->succeeded();
}

bool suspend_process(const ProcessTarget&) {
    return false;  // freezing a process is not offered on Windows
}

bool resume_process(const ProcessTarget&) {
    return false;
}

RunState read_run_state(std::uint32_t pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        // No such id; a process we may not open is still there.
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? RunState::Gone : RunState::Running;
    }
    const bool exited = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return exited ? RunState::Gone : RunState::Running;
}

int open_exit_descriptor(std::uint32_t) {
    return -1;  // the exit is learnt from the next read instead
}

}  // namespace kuv
