#include "core/process/process_snapshot.h"

#include "core/process/cpu_history.h"

namespace kuv {

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

std::vector<ProcessRecord> build_process_records(const ProcessTable& table,
                                                 std::span<const std::string_view> shell_words) {
    std::vector<ProcessRecord> records;
    records.reserve(table.processes().size());
    for (const ProcessInfo& info : table.processes()) {
        ProcessRecord record;
        record.pid = info.pid;
        record.name = info.name;
        record.parent_pid = info.parent_pid;
        if (info.parent_pid) {
            if (const ProcessInfo* parent = table.find(*info.parent_pid)) {
                record.parent_alive = true;
                record.parent_name = parent->name;
            }
        }
        record.interactive_parent =
            record.parent_name.has_value() && contains_any(*record.parent_name, shell_words);
        record.memory_bytes = info.memory_bytes;
        record.run_time_secs = info.run_time_secs;
        record.cpu_percent = info.cpu_percent;
        record.start_ticks = info.start_ticks;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<ProcessRecord> take_process_snapshot(ProcessTable& table) {
    // Read back to back, the two refreshes would be a few milliseconds apart: a CPU figure over
    // so short a span is 0 or a multiple of the scheduler tick, and the verdict a coin toss.
    refresh_process_table(table, CPU_WINDOW);
    return build_process_records(table, SHELL_PARENT_NAMES);
}

}  // namespace kuv
