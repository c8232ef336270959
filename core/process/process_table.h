#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kuv {

/// One process as the process-information service reports it.
struct ProcessInfo {
    std::uint32_t pid = 0;
    std::string name;                         ///< lossy UTF-8
    std::optional<std::uint32_t> parent_pid;  ///< absent when the service reports none (or 0)
    std::uint64_t memory_bytes = 0;           ///< resident memory
    std::uint64_t run_time_secs = 0;          ///< seconds since the process started
    float cpu_percent = 0.0f;                 ///< share of one logical processor, 100 = one busy
    std::optional<std::string> exe_path;      ///< lossy UTF-8; absent when unreadable
    std::vector<std::string> command_line;    ///< only filled when a refresh asks for it
    std::optional<std::string> cwd;           ///< only filled when a refresh asks for it
    /// Clock ticks after boot at which the process started (`proc(5)` stat field 22). Together
    /// with the pid it names one process: a reused pid comes back with another start time.
    std::uint64_t start_ticks = 0;
};

/// What a refresh loads besides id, name, parent, memory, run time and CPU usage.
struct ProcessRefresh {
    bool exe_path = true;  ///< only for processes whose path is not yet known
    bool command_line = false;
    bool cwd = false;
    /// Before reading, wait (once for the whole table) until this long has passed since the
    /// previous refresh of the same table read its last process, so that every CPU figure of
    /// this refresh covers at least this span. Zero: no wait.
    std::chrono::nanoseconds cpu_window{0};
};

/// A snapshot of the machine's processes, keyed by id, iterated in the service's own order.
/// Built per command and never shared between threads.
class ProcessTable {
  public:
    virtual ~ProcessTable() = default;

    /// Re-reads every process: exited ones drop out, new ones appear. A CPU figure covers the
    /// time since the previous refresh when that is at least `CPU_WINDOW` (cpu_history.h); else
    /// the time since this program's latest sample of the process within the last minute, when
    /// one is at least a window old; else the process's whole life, as `ps` shows it.
    virtual void refresh(const ProcessRefresh& what) = 0;

    /// Every process, in table order.
    std::span<const ProcessInfo> processes() const { return rows_; }

    /// The process with this id, or nullptr.
    const ProcessInfo* find(std::uint32_t pid) const;

  protected:
    /// Replaces the contents; later rows with an id already seen are dropped.
    void replace_rows(std::vector<ProcessInfo> rows);

  private:
    std::vector<ProcessInfo> rows_;
    std::unordered_map<std::uint32_t, std::size_t> index_;
};

/// The refresh every command uses: CPU usage and memory for all processes, the executable
/// path where not yet known; never command line, environment or working directory.
/// `cpu_window` as in ProcessRefresh.
void refresh_process_table(ProcessTable& table, std::chrono::nanoseconds cpu_window = {});

}  // namespace kuv
