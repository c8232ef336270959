#include "core/process/proc_process_table.h"
#include "core/support/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <thread>

#include "core/process/proc_stat.h"
#include "core/support/utf8.h"

namespace kuv {
namespace {

constexpr std::size_t kCommLimit = 15;  // TASK_COMM_LEN - 1: the kernel cuts longer names

std::uint64_t monotonic_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::optional<std::string> read_link(int dir_fd, const char* rel) {
    char buf[4096];
    ssize_t n = readlinkat(dir_fd, rel, buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string_view base_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The kernel keeps only 15 bytes of a name; the executable (or argv[0]) holds the rest.
std::string complete_name(const std::string& comm, const std::optional<std::string>& exe,
                          int dir_fd, const std::string& pid_dir) {
    if (comm.size() != kCommLimit) return comm;
    if (exe) {
        std::string_view path = *exe;
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
        std::string_view base = base_name(path);
        if (base.size() > comm.size() && base.starts_with(comm)) return std::string(base);
    }
    std::string cmdline;
    if (read_proc_file(dir_fd, (pid_dir + "/cmdline").c_str(), cmdline, 4096)) {
        std::string_view arg0(cmdline.data(), std::min(cmdline.size(), cmdline.find('\0')));
        std::string_view base = base_name(arg0);
        if (base.size() > comm.size() && base.starts_with(comm)) return std::string(base);
    }
    return comm;
}

// The process's CPU clock: nanoseconds over all its threads, one system call instead of an
// open, read and close of schedstat. For another process it advances only when the scheduler
// accounts a tick or a switch, as schedstat does, so a figure needs a span of CPU_WINDOW.
std::optional<std::uint64_t> process_cpu_clock_ns(std::uint32_t pid) {
    clockid_t clock{};
    if (clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0) return std::nullopt;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::vector<std::string> split_command_line(const std::string& raw) {
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(lossy_utf8(std::string_view(raw).substr(start, end - start)));
        start = end + 1;
    }
    return args;
}

}  // namespace

ProcProcessTable::ProcProcessTable(std::filesystem::path proc_root, MonotonicNs now_ns,
                                   std::shared_ptr<CpuHistory> history, SleepNs sleep_ns)
    : root_(std::move(proc_root)),
      now_ns_(now_ns ? std::move(now_ns) : MonotonicNs(monotonic_now_ns)),
      sleep_ns_(sleep_ns ? std::move(sleep_ns) : SleepNs([](std::uint64_t ns) {
          std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
      })),
      ticks_per_sec_(std::max(1L, sysconf(_SC_CLK_TCK))),
      page_size_(std::max(1L, sysconf(_SC_PAGESIZE))),
      live_(root_ == "/proc") {
    history_ = history ? std::move(history)
               : live_ ? shared_cpu_history()
                       : std::make_shared<CpuHistory>();
}

std::optional<CpuSample> ProcProcessTable::live_cpu_reading(std::uint32_t pid) const {
    // Only the live /proc describes processes this clock can see; a recorded tree does not.
    if (!live_) return std::nullopt;
    // The CPU time and the moment it was read must belong together: a thread held up between
    // the two (a loaded machine preempts it) would stretch or shrink the span by the delay.
    // Read again then; the midpoint of a tight bracket is the moment.
    constexpr std::uint64_t kTightNs = 1'000'000;
    std::optional<CpuSample> reading;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint64_t before = now_ns_();
        const auto cpu_ns = process_cpu_clock_ns(pid);
        const std::uint64_t after = now_ns_();
        if (!cpu_ns) return std::nullopt;
        reading = CpuSample{0, *cpu_ns, before + (after - before) / 2};
        if (after - before <= kTightNs) break;
    }
    return reading;
}

void ProcProcessTable::refresh(const ProcessRefresh& what) {
    // One wait for the whole table, measured from the last process the previous refresh read,
    // so that the first processes, read earliest, get a longer span rather than a shorter one.
    if (last_read_ns_) wait_out_window(*last_read_ns_, what.cpu_window, now_ns_, sleep_ns_);
    int root_fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        replace_rows({});
        samples_.clear();
        return;
    }
    UniqueFd root_guard(root_fd);

    std::string text;
    std::uint64_t uptime_ns = 0;
    if (read_proc_file(root_fd, "uptime", text, 256)) {
        uptime_ns = parse_uptime_ns(text).value_or(0);
    }

    std::vector<std::uint32_t> pids;
    {
        int list_fd = openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
        if (dir == nullptr && list_fd >= 0) close(list_fd);
        while (dir != nullptr) {
            dirent* entry = readdir(dir);
            if (entry == nullptr) break;
            std::string_view name = entry->d_name;
            std::uint32_t pid = 0;
            auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (ec == std::errc() && ptr == name.data() + name.size() && pid != 0) {
                pids.push_back(pid);
            }
        }
        if (dir != nullptr) closedir(dir);
    }
    std::sort(pids.begin(), pids.end());

    const std::uint64_t tick_ns = 1'000'000'000ULL / static_cast<std::uint64_t>(ticks_per_sec_);
    std::vector<ProcessInfo> rows;
    rows.reserve(pids.size());
    std::vector<CpuHistory::Reading> readings;
    readings.reserve(pids.size());
    std::vector<std::uint64_t> run_times;
    run_times.reserve(pids.size());
    std::string pid_dir;
    std::string path;

    for (std::uint32_t pid : pids) {
        pid_dir = std::to_string(pid);
        path = pid_dir + "/stat";
        // A process that exited since the listing has no stat any more: it drops out.
        std::optional<ProcStat> stat = read_proc_stat(root_fd, path.c_str(), text);
        if (!stat) continue;

        std::uint64_t start_ns = stat->start_ticks * tick_ns;
        std::uint64_t run_ns = uptime_ns > start_ns ? uptime_ns - start_ns : 0;
        std::uint64_t cpu_ns = (stat->utime_ticks + stat->stime_ticks) * tick_ns;
        std::optional<std::uint64_t> read_at_ns;
        if (auto reading = live_cpu_reading(pid)) {
            cpu_ns = reading->cpu_ns;
            read_at_ns = reading->at_ns;
        } else if (stat->num_threads == 1) {
            // schedstat counts only the leading thread, so it is the whole process's CPU time
            // only for single-threaded processes; the rest keep tick counts.
            path = pid_dir + "/schedstat";
            if (read_proc_file(root_fd, path.c_str(), text, 256)) {
                if (auto ns = parse_schedstat(text)) cpu_ns = *ns;
            }
        }
        readings.push_back(
            {pid, CpuSample{stat->start_ticks, cpu_ns, read_at_ns ? *read_at_ns : now_ns_()}});
        run_times.push_back(run_ns);

        // statm counts resident pages exactly; stat's figure is the per-CPU estimate. It costs
        // one more small read per process, well inside what `ps` spends per process.
        std::uint64_t rss_pages = stat->rss_pages;
        path = pid_dir + "/statm";
        if (read_proc_file(root_fd, path.c_str(), text, 256)) {
            rss_pages = parse_statm_resident(text).value_or(rss_pages);
        }

        ProcessInfo info;
        info.pid = pid;
        info.parent_pid = stat->ppid == 0 ? std::nullopt : std::optional<std::uint32_t>(stat->ppid);
        info.memory_bytes = rss_pages * static_cast<std::uint64_t>(page_size_);
        info.run_time_secs = run_ns / 1'000'000'000ULL;
        info.start_ticks = stat->start_ticks;

        const ProcessInfo* known = find(pid);
        bool same_process = known != nullptr && known->start_ticks == stat->start_ticks;
        std::optional<std::string> raw_exe;
        if (same_process && known->exe_path) {
            info.exe_path = known->exe_path;
        } else if (what.exe_path || stat->comm.size() == kCommLimit) {
            path = pid_dir + "/exe";
            raw_exe = read_link(root_fd, path.c_str());
            if (what.exe_path && raw_exe) info.exe_path = lossy_utf8(*raw_exe);
        }
        if (same_process && stat->comm.size() == kCommLimit && known->name.size() > kCommLimit &&
            known->name.starts_with(stat->comm)) {
            info.name = known->name;
        } else {
            info.name = lossy_utf8(
                complete_name(stat->comm, raw_exe ? raw_exe : info.exe_path, root_fd, pid_dir));
        }

        if (what.command_line) {
            path = pid_dir + "/cmdline";
            if (read_proc_file(root_fd, path.c_str(), text)) {
                info.command_line = split_command_line(text);
            }
        }
        if (what.cwd) {
            path = pid_dir + "/cwd";
            if (auto cwd = read_link(root_fd, path.c_str())) info.cwd = lossy_utf8(*cwd);
        }
        rows.push_back(std::move(info));
    }

    const std::vector<std::optional<CpuSample>> baselines = history_->exchange(readings);
    std::unordered_map<std::uint32_t, CpuSample> samples;
    samples.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CpuSample& now = readings[i].sample;
        const auto previous = samples_.find(rows[i].pid);
        rows[i].cpu_percent = cpu_figure(
            now, previous == samples_.end() ? std::nullopt : std::optional(previous->second),
            baselines[i], run_times[i]);
        samples.emplace(rows[i].pid, now);
    }
    if (!readings.empty()) last_read_ns_ = readings.back().sample.at_ns;
    samples_ = std::move(samples);
    replace_rows(std::move(rows));
}

}  // namespace kuv
