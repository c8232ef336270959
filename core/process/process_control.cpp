/*
 * Copies a table row's pid and start time into a target; no row gives nothing.
 */
#include "core/process/process_control.h"

namespace kuv {

std::optional<ProcessTarget> process_target(const ProcessTable& table, std::uint32_t pid) {
    const ProcessInfo* info = table.find(pid);
    if (info == nullptr) return std::nullopt;
    return ProcessTarget{info->pid, info->start_ticks};
}

}  // namespace kuv
