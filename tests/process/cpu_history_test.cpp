#include "core/process/cpu_history.h"

#include <gtest/gtest.h>

namespace kuv {
namespace {

constexpr std::uint64_t MS = 1'000'000;

TEST(CpuFigures, BetweenSamplesAndOverALife) {
    EXPECT_FLOAT_EQ(cpu_percent_between({0, 1 * MS, 10 * MS}, {0, 3 * MS, 12 * MS}), 100.0f);
    EXPECT_FLOAT_EQ(cpu_percent_between({0, 0, 0}, {0, 3000 * MS, 1000 * MS}), 300.0f);
    // No time passed, or the counter went backwards: nothing to report.
    EXPECT_EQ(cpu_percent_between({0, 5, 10}, {0, 9, 10}), 0.0f);
    EXPECT_EQ(cpu_percent_between({0, 9, 10}, {0, 5, 20}), 0.0f);
    EXPECT_FLOAT_EQ(lifetime_cpu_percent(30'000 * MS, 120'000 * MS), 25.0f);
    EXPECT_EQ(lifetime_cpu_percent(5, 0), 0.0f);
}

TEST(CpuFigures, ChoosesTheWindowThenTheHistoryThenTheLifetime) {
    const CpuSample now{7, 1500 * MS, 10'000 * MS};
    const CpuSample half_busy_window{7, 1375 * MS, 9'750 * MS};  // 125 ms of 250
    const CpuSample too_recent{7, 1499 * MS, 9'990 * MS};
    const CpuSample other_process{8, 0, 9'000 * MS};
    const CpuSample idle_baseline{7, 1500 * MS, 5'000 * MS};
    struct Case {
        const char* what;
        std::optional<CpuSample> previous, baseline;
        float want;
    };
    const Case cases[] = {
        {"the table's own window", half_busy_window, idle_baseline, 50.0f},
        {"a window too short falls to the history", too_recent, idle_baseline, 0.0f},
        {"a reused id falls to the history", other_process, idle_baseline, 0.0f},
        {"no history: 1.5 s over 30 s of life", too_recent, std::nullopt, 5.0f},
        {"first sight", std::nullopt, std::nullopt, 5.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(cpu_figure(now, c.previous, c.baseline, 30'000 * MS), c.want) << c.what;
    }
}

// A baseline for each reading of process 42 (started at tick 7) at the given times in ms.
std::vector<std::optional<CpuSample>> baselines_at(CpuHistory& history,
                                                   std::initializer_list<std::uint64_t> times,
                                                   std::uint64_t start_ticks = 7) {
    std::vector<std::optional<CpuSample>> out;
    for (std::uint64_t t : times) {
        const CpuHistory::Reading reading{42, {start_ticks, t * MS / 2, t * MS}};
        out.push_back(history.exchange({&reading, 1}).front());
    }
    return out;
}

TEST(CpuHistory, OffersTheLatestSampleAWindowToAMinuteOld) {
    CpuHistory history;
    const auto got = baselines_at(history, {1000, 1100, 1300, 1400, 1650, 70'000});
    EXPECT_FALSE(got[0]);  // first sight
    EXPECT_FALSE(got[1]);  // 100 ms later: too short, and not kept
    ASSERT_TRUE(got[2]);   // 300 ms after the first
    EXPECT_EQ(got[2]->at_ns, 1000 * MS);
    // A caller 100 ms after another still gets a baseline: the older of the two kept.
    ASSERT_TRUE(got[3]);
    EXPECT_EQ(got[3]->at_ns, 1000 * MS);
    ASSERT_TRUE(got[4]);
    EXPECT_EQ(got[4]->at_ns, 1300 * MS);
    EXPECT_FALSE(got[5]);  // over a minute later: the lifetime average again
}

TEST(CpuHistory, AReusedIdStartsAfreshAndTheGoneAreForgotten) {
    CpuHistory history;
    baselines_at(history, {1000});
    EXPECT_FALSE(baselines_at(history, {2000}, 9).front());
    EXPECT_FALSE(baselines_at(history, {2500}, 7).front());
    ASSERT_TRUE(baselines_at(history, {3000}, 7).front());

    // Another process's readings a minute on drop process 42 from the history.
    const CpuHistory::Reading other{43, {1, 0, 64'000 * MS}};
    history.exchange({&other, 1});
    EXPECT_FALSE(baselines_at(history, {64'300}).front());
}

}  // namespace
}  // namespace kuv
