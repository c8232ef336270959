// The runaway count over samples. The process table is the fake one: a given CPU figure and
// parentage cannot be had from real processes on a shared machine.
#include "core/watch/runaway_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process/fake_process_table.h"

namespace kuv {
namespace {

ProcessInfo orphan(std::uint32_t pid, std::uint64_t start, float cpu) {
    ProcessInfo info;
    info.pid = pid;
    info.name = "node";
    info.parent_pid = 1;
    info.cpu_percent = cpu;
    info.run_time_secs = 4 * 3600;
    info.memory_bytes = 300u << 20;
    info.start_ticks = start;
    return info;
}

ProcessInfo init() {
    ProcessInfo info;
    info.pid = 1;
    info.name = "systemd";
    return info;
}

TEST(RunawayWatch, AlertsOncePerProcessAfterTheCountInARow) {
    auto owned = std::make_unique<FakeProcessTable>(std::vector<ProcessInfo>{});
    FakeProcessTable& table = *owned;
    RunawayWatch watch(std::move(owned), 3);
    const auto sample_with = [&](std::vector<ProcessInfo> rows) {
        rows.insert(rows.begin(), init());
        table.set_rows(std::move(rows));
        std::vector<std::string> alerted;
        for (const auto& alert : watch.sample())
            alerted.push_back(std::to_string(alert.pid) + "/" + std::to_string(alert.start_ticks));
        return alerted;
    };
    const std::vector<std::string> none;
    const ProcessInfo hot = orphan(100, 7, 95.0f), cool = orphan(100, 7, 0.5f);

    EXPECT_EQ(sample_with({hot}), none);  // the baseline: lifetime figures count for nothing
    EXPECT_EQ(sample_with({hot}), none);
    EXPECT_EQ(sample_with({hot}), none);
    EXPECT_EQ(sample_with({cool}), none);  // a quiet minute starts the count again
    EXPECT_EQ(sample_with({hot}), none);
    EXPECT_EQ(sample_with({hot}), none);
    EXPECT_EQ(sample_with({hot, orphan(200, 9, 80.0f)}), std::vector<std::string>{"100/7"});
    EXPECT_EQ(sample_with({hot, orphan(200, 9, 80.0f)}), none);  // once per process
    EXPECT_EQ(sample_with({hot, orphan(200, 9, 80.0f)}), std::vector<std::string>{"200/9"});
    EXPECT_EQ(sample_with({cool}), none);
    EXPECT_EQ(sample_with({hot}), none);  // a quiet minute does not make it news again
    EXPECT_EQ(sample_with({hot}), none);
    EXPECT_EQ(sample_with({hot}), none);
    // The pid reused by another process is another process.
    EXPECT_EQ(sample_with({orphan(100, 50, 95.0f)}), none);
    EXPECT_EQ(sample_with({orphan(100, 50, 95.0f)}), none);
    EXPECT_EQ(sample_with({orphan(100, 50, 95.0f)}), std::vector<std::string>{"100/50"});
}

}  // namespace
}  // namespace kuv
