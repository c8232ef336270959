#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/process/fake_process_table.h"
#include "core/scan/scan_report.h"
#include "core/support/clock.h"
#include "core/support/environment.h"
#include "tests/test_support/temp_dir.h"

namespace kuv::test {

/// A sparse file of `bytes` apparent size: big artefacts without using the disk.
inline void sparse_file(const std::filesystem::path& path, std::uint64_t bytes) {
    write_file(path, "");
    std::filesystem::resize_file(path, bytes);
}

/// Sets a folder's modification time `days` before `now`.
inline void age_folder(const std::filesystem::path& path, int days, TimePoint now) {
    const auto when = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24 * days));
    utimbuf times{when, when};
    ::utime(path.c_str(), &times);
}

/// One busy orphaned "node" holding 3 GiB: a zombie by the leaked-memory rule.
inline ProcessInfo zombie_row(std::uint32_t pid) {
    ProcessInfo row;
    row.pid = pid;
    row.name = "node";
    row.parent_pid = 1;
    row.memory_bytes = 3ull << 30;
    row.run_time_secs = 120;
    row.cpu_percent = 99.5f;
    row.start_ticks = 4242;
    return row;
}

inline ProcessInfo init_row() {
    ProcessInfo row;
    row.pid = 1;
    row.name = "init";
    row.memory_bytes = 1 << 20;
    return row;
}

/// A job whose program is gone: flagged as suspicious and orphaned.
inline LaunchAgentRecord orphaned_agent(const std::filesystem::path& plist) {
    LaunchAgentRecord record;
    record.plist_path = plist.string();
    record.plist_file = plist;
    record.label = "com.example.gone";
    record.program_arguments = {"/opt/gone/agent"};
    record.target = "/opt/gone/agent";
    record.target_exists = false;
    record.run_at_load = true;
    return record;
}

/// Scan sources over a temp HOME, a fixed clock, a fake process table and given agents.
struct ScanWorld {
    TempDir home;
    TimePoint now = std::chrono::system_clock::now();
    std::shared_ptr<MapEnvironment> env =
        std::make_shared<MapEnvironment>(std::map<std::string, std::string>{{"HOME", home.path()}});
    FixedClock clock{now};
    std::vector<ProcessInfo> rows = {init_row()};
    std::vector<LaunchAgentRecord> agents;

    ScanSources sources() {
        return ScanSources{*env, clock, [this] { return std::make_unique<FakeProcessTable>(rows); },
                           [this] { return agents; }};
    }
};

}  // namespace kuv::test
