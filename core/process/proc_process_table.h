#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/process/cpu_history.h"
#include "core/process/process_table.h"

namespace kuv {

/// The Linux process table, read from /proc (per process: `stat`, `statm`, the process CPU
/// clock or `schedstat`, `exe`; the command line and working folder only when a refresh asks
/// for them).
class ProcProcessTable final : public ProcessTable {
  public:
    /// Monotonic nanoseconds; tests pass a scripted clock.
    using MonotonicNs = std::function<std::uint64_t()>;
    /// Waits this many nanoseconds; tests pass one that moves their scripted clock.
    using SleepNs = std::function<void(std::uint64_t)>;

    /// `proc_root` lets tests read a recorded tree instead of the live /proc. The live /proc
    /// shares this program's CPU history by default; a recorded tree gets one of its own.
    explicit ProcProcessTable(std::filesystem::path proc_root = "/proc", MonotonicNs now_ns = {},
                              std::shared_ptr<CpuHistory> history = {}, SleepNs sleep_ns = {});

    void refresh(const ProcessRefresh& what) override;

  private:
    /// The live process clock with the moment it was read (start_ticks left 0).
    std::optional<CpuSample> live_cpu_reading(std::uint32_t pid) const;

    std::filesystem::path root_;
    MonotonicNs now_ns_;
    SleepNs sleep_ns_;
    std::shared_ptr<CpuHistory> history_;
    long ticks_per_sec_;
    long page_size_;
    bool live_;
    std::unordered_map<std::uint32_t, CpuSample> samples_;
    std::optional<std::uint64_t>
        last_read_ns_;  ///< when the previous refresh read its last process
};

}  // namespace kuv
