#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/support/json.h"
#include "core/support/result.h"

namespace kuv {

/// The machine's own memory figures, in bytes, as the operating system counts them (not a sum
/// over processes).
struct SystemMemory {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;  ///< what new work can get without swapping
    std::uint64_t used_bytes = 0;       ///< total - available, as `free` reports "used"
    std::uint64_t swap_total_bytes = 0;
    std::uint64_t swap_used_bytes = 0;
};

/// Parses the text of `/proc/meminfo` (figures in kB). Without MemAvailable (kernels before
/// 3.14) the estimate is MemFree + Buffers + Cached + SReclaimable. Nothing without MemTotal.
std::optional<SystemMemory> parse_meminfo(std::string_view text);

/// The machine's memory now: `/proc/meminfo` on Linux, GlobalMemoryStatusEx on Windows. The
/// failure is the system's message.
Result<SystemMemory> read_system_memory();

/// Hands this process's free heap pages back to the system where the allocator can (glibc);
/// elsewhere nothing.
void trim_own_memory();

/// The reply of `kuv_get_system_memory`: keys total_bytes, available_bytes, used_bytes,
/// swap_total_bytes, swap_used_bytes, in that order.
Json system_memory_json(const SystemMemory& memory);

}  // namespace kuv
