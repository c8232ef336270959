#include "core/process/process_table.h"

namespace kuv {

const ProcessInfo* ProcessTable::find(std::uint32_t pid) const {
    auto it = index_.find(pid);
    return it == index_.end() ? nullptr : &rows_[it->second];
}

void ProcessTable::replace_rows(std::vector<ProcessInfo> rows) {
    rows_.clear();
    index_.clear();
    rows_.reserve(rows.size());
    index_.reserve(rows.size());
    for (auto& row : rows) {
        if (index_.emplace(row.pid, rows_.size()).second) rows_.push_back(std::move(row));
    }
}

void refresh_process_table(ProcessTable& table, std::chrono::nanoseconds cpu_window) {
    table.refresh(ProcessRefresh{.cpu_window = cpu_window});
}

}  // namespace kuv
