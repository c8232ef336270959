#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>

#include "core/process/process_table.h"

namespace kuv {

/// The Linux process table, read from /proc (per process: `stat`, the process CPU clock or
/// `schedstat`, `exe`; the command line and working folder only when a refresh asks for them).
class ProcProcessTable final : public ProcessTable {
  public:
    /// Monotonic nanoseconds; tests pass a scripted clock.
    using MonotonicNs = std::function<std::uint64_t()>;

    /// `proc_root` lets tests read a recorded tree instead of the live /proc.
    explicit ProcProcessTable(std::filesystem::path proc_root = "/proc", MonotonicNs now_ns = {});

    void refresh(const ProcessRefresh& what) override;

  private:
    struct CpuSample {
        std::uint64_t start_ticks = 0;
        std::uint64_t cpu_ns = 0;
        std::uint64_t at_ns = 0;
    };

    std::optional<std::uint64_t> live_cpu_ns(std::uint32_t pid) const;

    std::filesystem::path root_;
    MonotonicNs now_ns_;
    long ticks_per_sec_;
    long page_size_;
    bool live_;
    std::unordered_map<std::uint32_t, CpuSample> samples_;
};

}  // namespace kuv
