#pragma once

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
};

/// A snapshot of the machine's processes, keyed by id, iterated in the service's own order.
/// Built per command and never shared between threads.
class ProcessTable {
  public:
    virtual ~ProcessTable() = default;

    /// Re-reads every process: exited ones drop out, new ones appear. CPU figures of a process
    /// seen by the previous refresh cover the time between the two refreshes.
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
void refresh_process_table(ProcessTable& table);

}  // namespace kuv
