#include "core/watch/runaway_watch.h"

#include "core/process/process_snapshot.h"
#include "core/process/process_verdict.h"

namespace kuv {

RunawayWatch::RunawayWatch(std::unique_ptr<ProcessTable> table, int samples_in_a_row)
    : table_(std::move(table)) {
    set_samples_in_a_row(samples_in_a_row);
}

std::vector<RunawayAlert> RunawayWatch::sample() {
    refresh_process_table(*table_);
    // The first refresh only sets the baseline: its CPU figures are lifetime averages, which
    // say nothing about the last minute.
    if (!primed_) {
        primed_ = true;
        return {};
    }
    std::map<Identity, int> streaks;
    std::map<Identity, bool> alerted;
    std::vector<RunawayAlert> alerts;
    for (const auto& record : build_process_records(*table_, SHELL_PARENT_NAMES)) {
        const Identity identity{record.pid, record.start_ticks};
        // Only processes still running are remembered, so a reused pid starts afresh.
        if (const auto was = alerted_.find(identity); was != alerted_.end())
            alerted[identity] = true;
        const auto verdict = classify_process(record);
        if (!verdict.is_zombie()) continue;
        const auto before = streaks_.find(identity);
        const int streak = (before == streaks_.end() ? 0 : before->second) + 1;
        streaks[identity] = streak;
        if (streak < needed_ || alerted.count(identity)) continue;
        alerted[identity] = true;
        alerts.push_back({record.pid, record.start_ticks, record.name, record.cpu_percent,
                          record.memory_bytes, *verdict.zombie_rationale});
    }
    streaks_ = std::move(streaks);
    alerted_ = std::move(alerted);
    return alerts;
}

}  // namespace kuv
