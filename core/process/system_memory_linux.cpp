#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/process/system_memory.h"
#include "core/support/unique_fd.h"

namespace kuv {

Result<SystemMemory> read_system_memory() {
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::generic_category().message(errno));
    UniqueFd guard(fd);
    // /proc files report size 0: read to EOF (the file is a few kB) instead of trusting stat().
    std::string text;
    char buf[4096];
    while (text.size() < (1u << 20)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) return fail(std::generic_category().message(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (auto memory = parse_meminfo(text)) return *memory;
    return fail("/proc/meminfo holds no MemTotal figure");
}

void trim_own_memory() {
    // The one trim we may do: the allocator's free pages, never another process's memory.
    ::malloc_trim(0);
}

}  // namespace kuv
