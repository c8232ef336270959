/*
 * Checks how the processes below a given one are gathered and how an inspection of one process is
 * put together and written as JSON. The rows come from a fake table, so ids, parents and memory
 * are fixed, while the caches are real files in a temporary home. `collect_process_tree` is tested
 * alone for its order and for loops, then `inspect_process` for the figures drawn from the tree
 * and the caches, and for a process that is not there.
 */
#include "core/process/process_inspection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process/fake_process_table.h"
#include "core/process/process_tree.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using kuv::test::TempDir;
using ::testing::ElementsAre;

// Path, command line and working folder stay at their defaults; tests that need one set it on the
// returned row.
ProcessInfo row(std::uint32_t pid, std::optional<std::uint32_t> parent, std::string name = "w",
                std::uint64_t memory = 0) {
    ProcessInfo info;
    info.pid = pid;
    info.parent_pid = parent;
    info.name = std::move(name);
    info.memory_bytes = memory;
    return info;
}

// The tests here get their tables through this function, so each table has been refreshed before
// it is queried.
FakeProcessTable refreshed(std::vector<ProcessInfo> rows) {
    FakeProcessTable table(std::move(rows));
    refresh_process_table(table);
    return table;
}

// The found children of a process are appended together in table order, then the last one found is
// expanded first. In the third case 1 yields 2 and 3, then 3 yields 30, 30 yields 31, and only
// then 2 yields 20. The loop cases also need each id to be taken once, or the walk would not end.
TEST(CollectProcessTree, WalksDepthFirstExpandingTheLatestChildFirst) {
    struct Case {
        std::string what;
        std::vector<ProcessInfo> rows;
        std::uint32_t root;
        std::vector<std::uint32_t> tree;
    };
    const std::optional<std::uint32_t> none;
    const Case cases[] = {
        {"leaf", {row(1, none), row(7, 1)}, 7, {7}},
        {"children in table order, then the grandchild",
         {row(30, 11), row(11, 5), row(99, 1), row(12, 5), row(5, 1)},
         5,
         {5, 11, 12, 30}},
        {"the most recently found child is expanded first",
         {row(2, 1), row(3, 1), row(20, 2), row(30, 3), row(31, 30)},
         1,
         {1, 2, 3, 30, 31, 20}},
        {"a root missing from the table still leads and keeps its children",
         {row(8, 4242), row(9, 8)},
         4242,
         {4242, 8, 9}},
        {"a process without a parent is nobody's child", {row(1, none), row(2, none)}, 1, {1}},
        {"a two-process loop through the root", {row(10, 11), row(11, 10)}, 10, {10, 11}},
        {"a process that names itself its parent", {row(5, 5), row(6, 5)}, 5, {5, 6}},
        {"a three-process loop", {row(1, 3), row(2, 1), row(3, 2)}, 2, {2, 3, 1}},
        {"a loop that does not reach the root", {row(1, none), row(2, 3), row(3, 2)}, 1, {1}},
    };
    for (const Case& c : cases) {
        const FakeProcessTable table = refreshed(c.rows);
        EXPECT_EQ(collect_process_tree(table, c.root), c.tree) << c.what;
    }
}

TEST(InspectProcess, ReportsTreeMemoryCachesAndAllRecommendations) {
    TempDir home;
    // Three caches of 4 MiB each, found through the home project folders (the table holds no
    // working folder or command line).
    for (const char* cache : {"dev/target/blob", "dev/.vite/blob", "Projects/.turbo/blob"}) {
        kuv::test::write_file(home / cache, "");
        // Growing an empty file sets its length to 4194304 bytes without the test writing that
        // much data.
        fs::resize_file(home / cache, 4u << 20);
    }
    ProcessInfo shell = row(100, 1, "bash", 1 << 20);
    ProcessInfo node = row(200, 100, "node", 10u << 20);
    node.exe_path = "/usr/bin/node";
    node.cpu_percent = 12.34f;
    node.run_time_secs = 3600;
    // The tree total covers process 200 and those below it: 10 + 3 + 1.5 + 0.5 = 15.0 MB. The
    // parent shell's 1 MB stays out. Process 400 is a grandchild, yet it counts as one of the
    // three children.
    const auto table =
        refreshed({row(1, std::nullopt, "init"), shell, node, row(301, 200, "esbuild", 3u << 20),
                   row(302, 200, "vite", 1572864), row(400, 301, "child", 524288)});

    const auto inspection = inspect_process(table, 200, home.path());
    ASSERT_TRUE(inspection.has_value()) << inspection.error();
    EXPECT_EQ(inspection->child_pids, (std::vector<std::uint32_t>{301, 302, 400}));
    // The whole text is compared, so key order and rounding count as well: 12.34 becomes 12.3.
    // Without a command line the preview is the name, and the cache total is 3 x 4194304 =
    // 12582912 bytes.
    EXPECT_EQ(
        process_inspection_json(*inspection).dump(),
        R"({"pid":200,"name":"node","exe_path":"/usr/bin/node","cwd":null,)"
        R"("cmd_preview":"node","cpu_percent":12.3,"memory_mb":10.0,"run_time_secs":3600,)"
        R"("parent_pid":100,"parent_name":"bash","child_pids":[301,302,400],"child_count":3,)"
        R"("total_tree_memory_mb":15.0,"associated_caches":[)"
        R"({"path":")" +
            (home / "dev/target").string() +
            R"(","label":"Cargo Target Build Cache","size_bytes":4194304,"size_mb":4.0,"exists":true},)"
            R"({"path":")" +
            (home / "dev/.vite").string() +
            R"(","label":"Vite Local Cache","size_bytes":4194304,"size_mb":4.0,"exists":true},)"
            R"({"path":")" +
            (home / "Projects/.turbo").string() +
            R"(","label":"Turborepo Build Cache","size_bytes":4194304,"size_mb":4.0,"exists":true}],)"
            R"("total_cache_bytes":12582912,"total_cache_mb":12.0,"recommendations":[)"
            R"("Quarantine 3 detected cache file(s) into APFS rollback vault (12.0 MB reclaimable).",)"
            R"("Send gentle pause (SIGSTOP) to throttle 3 child worker(s) without killing state.",)"
            R"("Graceful SIGTERM triage with zero permanent deletion guarantee."]})");
}

TEST(InspectProcess, LoneProcessGetsOnlyTheTriageAdvice) {
    TempDir home;                                                // no project folders: no caches
    // 0.05 MB is 52428.8 bytes, so 52429 is the smallest whole number that lifts the value over
    // 1.55. One byte less would round to 1.5.
    ProcessInfo orphan = row(50, 49, "sleep", 1572864 + 52429);  // 1.55 MB rounds to 1.6
    ProcessInfo detached = row(60, std::nullopt, "sleep");
    detached.command_line = {"sleep", "300"};
    const auto table = refreshed({orphan, detached});

    const auto inspection = inspect_process(table, 50, home.path());
    ASSERT_TRUE(inspection.has_value());
    const Json json = process_inspection_json(*inspection);
    // Parent 49 has no row in the table: its id is still reported, but its name cannot be looked
    // up and is null.
    EXPECT_EQ(json["parent_pid"], 49);
    EXPECT_TRUE(json["parent_name"].is_null());
    EXPECT_TRUE(json["exe_path"].is_null());
    EXPECT_EQ(json["child_pids"], Json::array());
    EXPECT_EQ(json["child_count"], 0);
    EXPECT_EQ(json["memory_mb"], 1.6);
    EXPECT_EQ(json["total_tree_memory_mb"], 1.6);
    EXPECT_EQ(json["associated_caches"], Json::array());
    EXPECT_EQ(json["total_cache_mb"], 0.0);
    // The advice on caches and on pausing children appears only when there are some, so this
    // process gets the last line alone.
    EXPECT_THAT(inspection->recommendations,
                ElementsAre("Graceful SIGTERM triage with zero permanent deletion guarantee."));

    // Here the parent id itself is absent, unlike process 50, whose parent is merely unknown to
    // the table. The preview now comes from the command line, its parts joined by a space.
    const auto without_parent = inspect_process(table, 60, home.path());
    ASSERT_TRUE(without_parent.has_value());
    EXPECT_FALSE(without_parent->parent_pid.has_value());
    EXPECT_FALSE(without_parent->parent_name.has_value());
    EXPECT_EQ(without_parent->cmd_preview, "sleep 300");
}

// `collect_process_tree` accepts a root that is not in the table, but an inspection needs its row
// and returns an error naming the id.
TEST(InspectProcess, MissingProcessIsNotFound) {
    const auto table = refreshed({row(1, std::nullopt)});
    const auto inspection = inspect_process(table, 4242, std::nullopt);
    ASSERT_FALSE(inspection.has_value());
    EXPECT_EQ(inspection.error(), "Process PID 4242 not found or has exited.");
}

}  // namespace
}  // namespace kuv
