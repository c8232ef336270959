/*
 * Checks three JSON reports against made-up process rows: the active-process list, the memory
 * figures and the list of GUI applications. The tests put rows in a fake table, call one report
 * function and compare single fields or the exact JSON text, so key order and number formatting
 * are covered too. Reports sort by falling memory and leave ties in table order, which makes the
 * order of the rows part of the expected result.
 */
#include "core/process/process_telemetry.h"

#include <gtest/gtest.h>

#include "core/process/fake_process_table.h"
#include "tests/process/fake_rows.h"

namespace kuv {
namespace {

using test::GiB;
using test::MiB;
using test::row;

// Returns the list for the given rows. The refresh check sits here, so each test that goes through
// this helper also proves that one call reads the table exactly once.
Json active(std::vector<ProcessInfo> rows) {
    FakeProcessTable table(std::move(rows));
    Json out = active_processes_json(table);
    EXPECT_EQ(table.refresh_count(), 1);
    return out;
}

// Reduces a report to its ids in output order, so one comparison covers which rows were kept and
// how they were sorted.
std::vector<std::uint32_t> pids_of(const Json& list) {
    std::vector<std::uint32_t> pids;
    for (const auto& item : list)
        pids.push_back(item["pid"].get<std::uint32_t>());
    return pids;
}

TEST(ActiveProcesses, ListingRules) {
    // Both sides of the strict 30 MB limit: exactly 30.0 MB does not qualify a row, while 30.1 MB
    // does even at 0 % CPU.
    const std::uint64_t mb30 = 30 * MiB;
    const std::uint64_t mb30_1 = static_cast<std::uint64_t>(30.1 * MiB);
    Json list = active({
        row(1, "init", std::nullopt),
        row(10, "idle", 1, mb30, 10, 2.0f),   // 2.0 % and 30.0 MB: dropped
        row(11, "cpu", 1, 0, 10, 2.1f),       // above 2.0 %: listed
        row(12, "mem", 1, mb30_1, 10, 0.0f),  // 30.1 MB: listed
        row(13, "MongoDB", 1, 0, 10, 0.0f),   // dev ("go"): always listed
        row(14, "heavy", 1, 151 * MiB, 10, 0.0f),
    });
    // 14 (151 MB) and 12 (30.1 MB) lead by memory. 11 and 13 both hold 0 bytes and so keep their
    // table order.
    ASSERT_EQ(pids_of(list), (std::vector<std::uint32_t>{14, 12, 11, 13}));
    EXPECT_EQ(list[0]["category"], "memory_heavy");
    EXPECT_EQ(list[1]["category"], "system");
    EXPECT_EQ(list[2]["category"], "system");
    EXPECT_EQ(list[2]["caches_detected"], 0);
    // Compared as text because 2.1f widened to double would print as 2.0999999046325684; the
    // report has to give one clean decimal.
    EXPECT_EQ(dump_compact(list[2]["cpu_percent"]), "2.1");
    EXPECT_EQ(list[3]["category"], "dev_tool");
    EXPECT_EQ(list[3]["caches_detected"], 1);
}

TEST(ActiveProcesses, RecordShapeParentsAndChildren) {
    Json list = active({
        row(1, "init", std::nullopt), row(100, "cargo", 1, 1536 * 1024, 10, 12.34f),
        row(101, "rustc", 100), row(102, "rustc", 100), row(103, "vite", 4242),  // parent exited
    });
    // 12.34 % is rounded to 12.3, 1536 * 1024 bytes are 1.5 MB, and the two rustc rows naming 100
    // as parent make child_count 2.
    EXPECT_EQ(dump_compact(list[0]),
              R"({"pid":100,"name":"cargo","cpu_percent":12.3,"memory_mb":1.5,"parent_pid":1,)"
              R"("parent_name":"init","child_count":2,"is_zombie":false,"category":"dev_tool",)"
              R"("caches_detected":1})");
    // The parent id is still reported when no row has it; only the name becomes null.
    const Json& orphan = list[3];
    EXPECT_EQ(orphan["pid"], 103);
    EXPECT_EQ(orphan["parent_pid"], 4242);
    EXPECT_TRUE(orphan["parent_name"].is_null());
    EXPECT_EQ(orphan["child_count"], 0);
}

TEST(ActiveProcesses, ZombiesFirstThenMemoryStable) {
    Json list = active({
        row(1, "init", std::nullopt),
        row(20, "big", 1, 3 * GiB, 10, 0.0f),
        row(21, "worker", 999, 100 * MiB, 3600, 90.0f),  // zombie, rule 1
        row(22, "tie-a", 1, 40 * MiB, 10, 0.0f),
        row(23, "worker", 999, 200 * MiB, 3600, 90.0f),  // zombie, rule 1
        row(24, "tie-b", 1, 40 * MiB, 10, 0.0f),
    });
    // Both zombies come before "big" despite its 3 GiB, and among themselves they sort by memory,
    // 200 MB before 100 MB. 22 and 24 tie at 40 MB and stay in table order.
    EXPECT_EQ(pids_of(list), (std::vector<std::uint32_t>{23, 21, 20, 22, 24}));
    EXPECT_EQ(list[0]["category"], "zombie");
    EXPECT_EQ(list[0]["is_zombie"], true);
}

TEST(ActiveProcesses, ShortShellListDecidesInteractiveParents) {
    // "kitty" is only in the long list: its child of init is judged detached here.
    Json list = active({
        row(1, "kitty", std::nullopt),
        row(30, "worker", 1, 0, 3600, 90.0f),
    });
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["is_zombie"], true);
}

TEST(ActiveProcesses, CutAtFifty) {
    std::vector<ProcessInfo> rows;
    for (std::uint32_t i = 0; i < 70; ++i)
        rows.push_back(row(1000 + i, "node", 1, i * MiB));
    // Memory rises with the id, so the largest rows come last in the table. Sorting has to precede
    // the cut: the 50 kept are 1069 down to 1020, whereas cutting first would keep 1000 to 1049.
    Json list = active(std::move(rows));
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front()["pid"], 1069);
    EXPECT_EQ(list.back()["pid"], 1020);
    // No rows must give an empty array; a null value would not compare equal to it.
    EXPECT_EQ(active({}), Json::array());
}

TEST(MemoryStats, EmptyTable) {
    // Id 1 is not in the table, so the own footprint falls back to 88.0 MB. Free memory is the
    // full 16 GB that used memory is subtracted from.
    FakeProcessTable table({});
    EXPECT_EQ(dump_compact(memory_stats_json(table, 1)),
              R"({"used_gb":0.0,"free_gb":16.0,"app_resident_mb":88.0,)"
              R"("pressure_level":"Normal","top_consumers":[]})");
    // Unlike the active list, this report refreshes the table twice per call.
    EXPECT_EQ(table.refresh_count(), 2);
}

TEST(MemoryStats, PressureAndFreeThresholds) {
    struct Case {
        std::uint64_t total;
        const char* used;
        const char* free;
        const char* pressure;
    };
    // Free memory is 16 minus the already rounded used figure and is not rounded again: 13.06
    // becomes 13.1, and 16 - 13.1 prints as 2.9000000000000004. It never drops below 0.1, as 15.9
    // and 40 GB show. The level changes between 13.04 and 13.06 GB.
    const Case cases[] = {
        {static_cast<std::uint64_t>(13.04 * GiB), "13.0", "3.0", "Normal"},
        {static_cast<std::uint64_t>(13.06 * GiB), "13.1", "2.9000000000000004", "Warning"},
        {static_cast<std::uint64_t>(15.8 * GiB), "15.8", "0.1999999999999993", "Warning"},
        {static_cast<std::uint64_t>(15.9 * GiB), "15.9", "0.1", "Warning"},
        {40 * GiB, "40.0", "0.1", "Warning"},
    };
    for (const Case& c : cases) {
        // Spread over two processes so the total, not one figure, decides.
        FakeProcessTable table({row(1, "a", std::nullopt, c.total / 2),
                                row(2, "b", std::nullopt, c.total - c.total / 2)});
        Json stats = memory_stats_json(table, 1);
        EXPECT_EQ(dump_compact(stats["used_gb"]), c.used) << c.used;
        EXPECT_EQ(dump_compact(stats["free_gb"]), c.free) << c.used;
        EXPECT_EQ(stats["pressure_level"], c.pressure) << c.used;
    }
}

TEST(MemoryStats, TopConsumersAndOwnFootprint) {
    std::vector<ProcessInfo> rows;
    for (std::uint32_t i = 1; i <= 8; ++i)
        rows.push_back(row(i, "p", std::nullopt, i * MiB));
    rows.push_back(row(50, "tie", std::nullopt, 8 * MiB, 0, 7.25f));
    rows.push_back(row(77, "kuv", std::nullopt, 1572864));
    FakeProcessTable table(rows);
    Json stats = memory_stats_json(table, 77);
    EXPECT_EQ(stats["app_resident_mb"], 1.5);
    const Json& top = stats["top_consumers"];
    // The list stops at six: 8 and 50 with 8 MB each, then 7, 6, 5 and 4.
    ASSERT_EQ(top.size(), 6u);
    EXPECT_EQ(top[0]["pid"], 8);
    EXPECT_EQ(top[1]["pid"], 50);  // equal memory keeps snapshot order
    EXPECT_EQ(top[5]["pid"], 4);
    // CPU stays at 7.25 here, while the active list rounds to one decimal.
    EXPECT_EQ(dump_compact(top[1]),
              R"({"pid":50,"name":"tie","cpu_percent":7.25,"memory_mb":8.0,"rationale":""})");
}

TEST(GuiApps, FilterDeduplicateAndSort) {
    // Takes the row by value, so it edits and returns its own copy. Rows built without it have no
    // path, which the report shows as null.
    auto with_exe = [](ProcessInfo info, std::string exe) {
        info.exe_path = std::move(exe);
        return info;
    };
    FakeProcessTable table({
        row(1, "Code.exe", std::nullopt, 900 * MiB),  // exact test: whole name only
        row(2, "pycharm64.exe", std::nullopt, 10 * MiB),
        row(3, "authorized.exe", std::nullopt, 20 * MiB),  // holds "zed"
        row(4, "iTerm2", std::nullopt, 30 * MiB),
        row(5, "iTerm2", std::nullopt, 300 * MiB),  // same name: the first one wins
        with_exe(row(6, "Electron", std::nullopt, 50 * MiB, 0, 3.14f),
                 "/Applications/Visual Studio Code.app/Contents/MacOS/Electron"),
        with_exe(row(7, "Finder", std::nullopt, 60 * MiB),
                 "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"),
        row(8, "code", std::nullopt, 30 * MiB),
        row(9, "bash", std::nullopt, 999 * MiB),
    });
    Json apps = gui_apps_json(table);
    // Duplicates go before sorting: pid 4 stays although pid 5 has ten times its memory. 4 and 8
    // then tie at 30 MB in table order.
    EXPECT_EQ(pids_of(apps), (std::vector<std::uint32_t>{6, 4, 8, 3, 2}));
    // The display name comes from the .app folder in the path, since the process name alone would
    // only say "Electron".
    EXPECT_EQ(dump_compact(apps[0]),
              R"({"pid":6,"name":"Electron","display_name":"Visual Studio Code",)"
              R"("exe_path":"/Applications/Visual Studio Code.app/Contents/MacOS/Electron",)"
              R"("memory_mb":50.0,"cpu_percent":3.1})");
    EXPECT_EQ(apps[1]["display_name"], "iTerm2");
    EXPECT_TRUE(apps[1]["exe_path"].is_null());
}

}  // namespace
}  // namespace kuv
