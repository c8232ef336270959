#include "core/process/process_table_windows.h"

#include <windows.h>
// After windows.h, which these need.
#include <psapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <thread>

#include "core/process/live_process_table.h"
#include "core/support/windows/wide_text.h"

namespace kuv {
namespace {

std::uint64_t as_u64(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::uint64_t now_100ns() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return as_u64(now);
}

std::uint64_t steady_now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void sleep_ns(std::uint64_t ns) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

class ProcessHandle {
  public:
    explicit ProcessHandle(std::uint32_t pid)
        : h_(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {}
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle() {
        if (h_ != nullptr) ::CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

std::optional<std::string> image_path(HANDLE process) {
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
    buffer.resize(size);
    return lossy_utf8_from_wide(buffer);
}

}  // namespace

void WindowsProcessTable::refresh(const ProcessRefresh& what) {
    if (last_read_ns_) wait_out_window(*last_read_ns_, what.cpu_window, steady_now_ns, sleep_ns);
    std::unordered_map<std::uint32_t, std::optional<std::string>> old_paths;
    for (const ProcessInfo& p : processes())
        old_paths.emplace(p.pid, p.exe_path);

    std::vector<ProcessInfo> rows;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        replace_rows({});
        return;
    }
    std::vector<CpuHistory::Reading> readings;
    std::vector<std::size_t> reading_rows;
    std::vector<std::uint64_t> run_times;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        ProcessInfo info;
        info.pid = entry.th32ProcessID;
        info.name = lossy_utf8_from_wide(entry.szExeFile);
        if (entry.th32ParentProcessID != 0) info.parent_pid = entry.th32ParentProcessID;

        ProcessHandle process(info.pid);
        if (process.get() != nullptr) {
            PROCESS_MEMORY_COUNTERS memory{};
            if (::GetProcessMemoryInfo(process.get(), &memory, sizeof memory))
                info.memory_bytes = memory.WorkingSetSize;
            FILETIME created, exited, kernel, user;
            const std::uint64_t now = now_100ns();
            if (::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
                info.start_ticks = as_u64(created);
                const std::uint64_t run_100ns = now > info.start_ticks ? now - info.start_ticks : 0;
                info.run_time_secs = run_100ns / 10'000'000;
                readings.push_back(
                    {info.pid, CpuSample{info.start_ticks, (as_u64(kernel) + as_u64(user)) * 100,
                                         steady_now_ns()}});
                reading_rows.push_back(rows.size());
                run_times.push_back(run_100ns * 100);
            }
            if (what.exe_path) {
                const auto known = old_paths.find(info.pid);
                const auto same = samples_.find(info.pid);
                if (known != old_paths.end() && known->second && same != samples_.end() &&
                    same->second.start_ticks == info.start_ticks) {
                    info.exe_path = known->second;
                } else {
                    info.exe_path = image_path(process.get());
                }
            }
        }
        rows.push_back(std::move(info));
    }
    ::CloseHandle(snapshot);

    // The same choice of span as on Linux (cpu_history.h): this table's previous refresh, this
    // program's recent sample, or the process's whole life.
    const std::vector<std::optional<CpuSample>> baselines = history_->exchange(readings);
    std::unordered_map<std::uint32_t, CpuSample> samples;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const auto& [pid, now] = readings[i];
        const auto previous = samples_.find(pid);
        rows[reading_rows[i]].cpu_percent = cpu_figure(
            now, previous == samples_.end() ? std::nullopt : std::optional(previous->second),
            baselines[i], run_times[i]);
        samples.emplace(pid, now);
    }
    if (!readings.empty()) last_read_ns_ = readings.back().sample.at_ns;
    samples_ = std::move(samples);
    replace_rows(std::move(rows));
}

std::unique_ptr<ProcessTable> new_live_process_table() {
    return std::make_unique<WindowsProcessTable>();
}

}  // namespace kuv
