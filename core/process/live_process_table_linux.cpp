/*
 * Builds the /proc table with its default root, clocks and CPU history.
 */
#include "core/process/live_process_table.h"
#include "core/process/proc_process_table.h"

namespace kuv {

std::unique_ptr<ProcessTable> new_live_process_table() {
    return std::make_unique<ProcProcessTable>();
}

}  // namespace kuv
