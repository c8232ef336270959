/*
 * Writes a "git" script that records its process id and sleeps, and puts it first on PATH. The
 * file "started" links the two sides: each run appends its id there before sleeping, and the
 * queries read it back. process_alive then tells whether such an id still runs.
 */
#include "tests/test_support/slow_git.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kuv::test {

namespace fs = std::filesystem;

SlowGit::SlowGit(std::chrono::seconds sleep) {
    const fs::path script = bin() / "git";
    // `exec sleep` would hide the pid; a child sleep shows that the whole group is ended.
    write_file(script, "#!/bin/sh\necho $$ >> '" + (dir_ / "started").string() + "'\nsleep " +
                           std::to_string(sleep.count()) + "\n");
    fs::permissions(script, fs::perms::owner_all);
}

std::string SlowGit::path() const {
    const char* old = std::getenv("PATH");
    return bin().string() + ":" + (old != nullptr ? old : "/usr/bin:/bin");
}

std::optional<int> SlowGit::started_pid() const {
    std::ifstream in(dir_ / "started");
    // A file that is absent or still empty fails the extraction and gives nothing.
    int pid = 0;
    if (in >> pid) return pid;
    return std::nullopt;
}

std::vector<int> SlowGit::started_pids() const {
    std::ifstream in(dir_ / "started");
    std::vector<int> pids;
    for (int pid = 0; in >> pid;)
        pids.push_back(pid);
    return pids;
}

bool SlowGit::wait_started(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (started_pid()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a run that started during the final pause.
    return started_pid().has_value();
}

PathWithSlowGit::PathWithSlowGit(const SlowGit& git) {
    // Copied before setenv replaces the value. It stays empty if PATH was unset, so the destructor
    // can unset it again.
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", git.path().c_str(), 1);
}

PathWithSlowGit::~PathWithSlowGit() {
    if (old_) {
        ::setenv("PATH", old_->c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

bool process_alive(int pid) {
    // Signal 0 sends nothing and only checks the id. Other errors, such as lacking permission,
    // mean that the process exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name may itself contain ")", so the last one counts: in "12 (a) b) S" it is at 8 and the
    // state at 10.
    const auto close = text.rfind(')');
    // The state letter follows the name; "Z" is a zombie, "X" dead.
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace kuv::test
