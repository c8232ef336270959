#pragma once

#include <memory>

#include "core/process/process_table.h"

namespace kuv {

/// The operating system's own process table, empty until its first refresh.
std::unique_ptr<ProcessTable> new_live_process_table();

}  // namespace kuv
