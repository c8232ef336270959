#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kuv {

/// The fields of `/proc/<pid>/stat` this system uses (`proc(5)` numbering in comments).
struct ProcStat {
    std::string comm;               ///< field 2, raw bytes between the first "(" and the last ")"
    char state = '?';               ///< field 3
    std::uint32_t ppid = 0;         ///< field 4; 0 means no parent
    std::uint32_t flags = 0;        ///< field 9
    std::uint64_t utime_ticks = 0;  ///< field 14
    std::uint64_t stime_ticks = 0;  ///< field 15
    std::int64_t num_threads = 0;   ///< field 20
    std::uint64_t start_ticks = 0;  ///< field 22, clock ticks after boot
    std::uint64_t rss_pages = 0;    ///< field 24
};

/// PF_KTHREAD from the kernel's sched.h: the task is a kernel thread.
inline constexpr std::uint32_t PROC_FLAG_KERNEL_THREAD = 0x00200000;

/// Parses one stat line. The name may hold spaces and ")" itself, so the fields are read after
/// the last ")". Nothing on malformed input.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

/// First field of `/proc/<pid>/schedstat`: nanoseconds spent on a CPU.
std::optional<std::uint64_t> parse_schedstat(std::string_view text);

/// First field of `/proc/uptime` in nanoseconds.
std::optional<std::uint64_t> parse_uptime_ns(std::string_view text);

/// Second field of `/proc/<pid>/statm`: resident pages, counted exactly (field 24 of `stat` is
/// the kernel's per-CPU estimate, off by up to tens of MiB on a machine with many CPUs).
std::optional<std::uint64_t> parse_statm_resident(std::string_view text);

/// Reads a small /proc file into `out`, at most `cap` bytes: these files report size 0, so it
/// reads to the end rather than trusting stat(). `path` is relative to the open folder `dir_fd`
/// (or absolute, with AT_FDCWD). False when the file cannot be opened or read: for a process's
/// own files, the process has gone.
bool read_proc_file(int dir_fd, const char* path, std::string& out, std::size_t cap = 65536);

/// The stat of one process, read from `path` as read_proc_file does; `buffer` holds the text
/// (a caller reading many processes keeps one). Nothing when the process has gone.
std::optional<ProcStat> read_proc_stat(int dir_fd, const char* path, std::string& buffer);

}  // namespace kuv
