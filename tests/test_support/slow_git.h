#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_support/temp_dir.h"

namespace kuv::test {

/// A real program named "git" that writes its process id to a file and then sleeps, standing
/// in for a git held up by a cold disk or a huge repository. Put `bin()` first on PATH (in this
/// process with `PathWithSlowGit`, or in a child's environment with `path()`).
class SlowGit {
  public:
    explicit SlowGit(std::chrono::seconds sleep);

    /// The folder holding the script.
    std::filesystem::path bin() const { return dir_ / "bin"; }
    /// PATH for a child process: `bin()` first, then this process's PATH.
    std::string path() const;
    /// The id of the first run of the script once it started, else nothing.
    std::optional<int> started_pid() const;
    /// The ids of every run of the script started so far, in start order.
    std::vector<int> started_pids() const;
    /// Waits up to `limit` for a run to start.
    bool wait_started(std::chrono::milliseconds limit) const;

  private:
    TempDir dir_;
};

/// Puts a slow git first on this process's PATH for the lifetime of the object.
class PathWithSlowGit {
  public:
    explicit PathWithSlowGit(const SlowGit& git);
    PathWithSlowGit(const PathWithSlowGit&) = delete;
    PathWithSlowGit& operator=(const PathWithSlowGit&) = delete;
    ~PathWithSlowGit();

  private:
    std::optional<std::string> old_;
};

/// True while a process with this id exists and has not ended (a zombie counts as ended).
bool process_alive(int pid);

}  // namespace kuv::test
