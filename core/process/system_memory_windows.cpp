#include <windows.h>

#include <algorithm>
#include <system_error>

#include "core/process/system_memory.h"

namespace kuv {

Result<SystemMemory> read_system_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) {
        return fail(std::system_category().message(static_cast<int>(::GetLastError())));
    }
    SystemMemory memory;
    memory.total_bytes = status.ullTotalPhys;
    memory.available_bytes = std::min(status.ullAvailPhys, status.ullTotalPhys);
    memory.used_bytes = memory.total_bytes - memory.available_bytes;
    // Windows reports the commit limit (physical memory plus page files), not the page files
    // alone: the part above physical memory is the swap, and the commit charge beyond what
    // sits in physical memory is the share of it in use.
    const std::uint64_t commit_limit = status.ullTotalPageFile;
    const std::uint64_t commit_free = std::min(status.ullAvailPageFile, commit_limit);
    memory.swap_total_bytes =
        commit_limit > memory.total_bytes ? commit_limit - memory.total_bytes : 0;
    const std::uint64_t committed = commit_limit - commit_free;
    memory.swap_used_bytes = std::min(
        committed > memory.used_bytes ? committed - memory.used_bytes : 0, memory.swap_total_bytes);
    return memory;
}

void trim_own_memory() {
    // The C runtime's heap has no trim; acknowledging the request is all there is.
}

}  // namespace kuv
