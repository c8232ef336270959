#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace kuv {

/// The shortest span a CPU figure may cover. Another process's CPU time only advances when the
/// scheduler accounts a tick (4 ms at HZ=250, 10 ms at HZ=100, 15.6 ms on Windows), so over a
/// few milliseconds a busy loop reads 0 % or several hundred; over 250 ms the error stays
/// within a tick, a few percent.
inline constexpr std::chrono::milliseconds CPU_WINDOW{250};

/// How long a sample stays usable for a later single refresh.
inline constexpr std::chrono::seconds CPU_HISTORY_SPAN{60};

/// One reading of one process's CPU clock.
struct CpuSample {
    std::uint64_t start_ticks = 0;  ///< start time: with the pid, names one process
    std::uint64_t cpu_ns = 0;       ///< CPU time over all its threads
    std::uint64_t at_ns = 0;        ///< monotonic time of the reading
};

/// Percent of one processor used between two samples of one process; 0 when time did not move
/// forward or the clock went back.
float cpu_percent_between(const CpuSample& before, const CpuSample& now);

/// CPU usage averaged over the process's life, as `ps` shows it.
float lifetime_cpu_percent(std::uint64_t cpu_ns, std::uint64_t run_ns);

/// The samples this program took of every process in the last minute, shared by all tables so
/// that a single refresh can read current use (as `top` does) when an earlier command sampled
/// the same process. Thread-safe.
class CpuHistory {
  public:
    struct Reading {
        std::uint32_t pid = 0;
        CpuSample sample;
    };

    /// For each reading, the latest earlier sample of the same process (same pid and start
    /// time) at least `CPU_WINDOW` and at most `CPU_HISTORY_SPAN` older, or nothing; then keeps
    /// the readings and forgets what is older than the span. One lock for the whole table.
    std::vector<std::optional<CpuSample>> exchange(std::span<const Reading> readings);

  private:
    // Two samples a window apart per process: callers polling in turn a few milliseconds
    // apart still find a baseline old enough.
    struct Kept {
        CpuSample newer;
        std::optional<CpuSample> older;
    };
    std::mutex mutex_;
    std::unordered_map<std::uint32_t, Kept> kept_;
};

/// The history every live table of this program shares.
std::shared_ptr<CpuHistory> shared_cpu_history();

/// Returns once `now_ns()` has reached `since_ns` + `window` (at once for a zero window),
/// sleeping with `sleep_ns` for what is left.
void wait_out_window(std::uint64_t since_ns, std::chrono::nanoseconds window,
                     const std::function<std::uint64_t()>& now_ns,
                     const std::function<void(std::uint64_t)>& sleep_ns);

/// The CPU figure of one process at `now`: over the interval since `table_previous` (the same
/// table's last sample of it) when that is at least `CPU_WINDOW` long; else since `baseline`
/// from the shared history; else the lifetime average.
float cpu_figure(const CpuSample& now, const std::optional<CpuSample>& table_previous,
                 const std::optional<CpuSample>& baseline, std::uint64_t run_ns);

}  // namespace kuv
