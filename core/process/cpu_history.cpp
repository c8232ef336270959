#include "core/process/cpu_history.h"

namespace kuv {
namespace {

constexpr auto WINDOW_NS = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::nanoseconds>(CPU_WINDOW).count());
constexpr auto SPAN_NS = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::nanoseconds>(CPU_HISTORY_SPAN).count());

// `before` names the same process as `now` and lies between a window and the span back.
bool usable_baseline(const CpuSample& before, const CpuSample& now) {
    return before.start_ticks == now.start_ticks && now.at_ns >= before.at_ns + WINDOW_NS &&
           now.at_ns - before.at_ns <= SPAN_NS;
}

}  // namespace

float cpu_percent_between(const CpuSample& before, const CpuSample& now) {
    if (now.at_ns <= before.at_ns || now.cpu_ns < before.cpu_ns) return 0.0f;
    const double used = static_cast<double>(now.cpu_ns - before.cpu_ns);
    const double elapsed = static_cast<double>(now.at_ns - before.at_ns);
    return static_cast<float>(used / elapsed * 100.0);
}

float lifetime_cpu_percent(std::uint64_t cpu_ns, std::uint64_t run_ns) {
    if (run_ns == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(cpu_ns) / static_cast<double>(run_ns) * 100.0);
}

std::vector<std::optional<CpuSample>> CpuHistory::exchange(std::span<const Reading> readings) {
    std::vector<std::optional<CpuSample>> baselines(readings.size());
    std::lock_guard lock(mutex_);
    std::uint64_t latest = 0;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const auto& [pid, sample] = readings[i];
        latest = std::max(latest, sample.at_ns);
        auto it = kept_.find(pid);
        if (it == kept_.end()) {
            kept_.emplace(pid, Kept{sample, std::nullopt});
            continue;
        }
        Kept& kept = it->second;
        if (kept.newer.start_ticks != sample.start_ticks) {  // the id now names another process
            kept = Kept{sample, std::nullopt};
            continue;
        }
        if (usable_baseline(kept.newer, sample)) {
            baselines[i] = kept.newer;
        } else if (kept.older && usable_baseline(*kept.older, sample)) {
            baselines[i] = kept.older;
        }
        // A reading less than a window after the newer one is not kept: the pair stays a
        // window apart, so the next caller still finds a usable baseline.
        if (sample.at_ns >= kept.newer.at_ns + WINDOW_NS) kept = Kept{sample, kept.newer};
    }
    std::erase_if(kept_,
                  [&](const auto& entry) { return entry.second.newer.at_ns + SPAN_NS < latest; });
    return baselines;
}

std::shared_ptr<CpuHistory> shared_cpu_history() {
    static const auto history = std::make_shared<CpuHistory>();
    return history;
}

void wait_out_window(std::uint64_t since_ns, std::chrono::nanoseconds window,
                     const std::function<std::uint64_t()>& now_ns,
                     const std::function<void(std::uint64_t)>& sleep_ns) {
    if (window.count() <= 0) return;
    const std::uint64_t until = since_ns + static_cast<std::uint64_t>(window.count());
    for (std::uint64_t now = now_ns(); now < until; now = now_ns())
        sleep_ns(until - now);
}

float cpu_figure(const CpuSample& now, const std::optional<CpuSample>& table_previous,
                 const std::optional<CpuSample>& baseline, std::uint64_t run_ns) {
    if (table_previous && table_previous->start_ticks == now.start_ticks &&
        now.at_ns >= table_previous->at_ns + WINDOW_NS) {
        return cpu_percent_between(*table_previous, now);
    }
    if (baseline) return cpu_percent_between(*baseline, now);
    return lifetime_cpu_percent(now.cpu_ns, run_ns);
}

}  // namespace kuv
