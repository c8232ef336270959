/*
 * Builds scan reports over a temporary folder with a fixed clock and made-up process and agent
 * rows, then checks the totals and the JSON made from them. Files, rows and agents must be in
 * place before the report is built, since it is computed in one call. Several checks compare text
 * and key order, so a reordered or reformatted field fails them.
 */
#include <gtest/gtest.h>

#include "tests/scan/scan_fixture.h"

namespace kuv {
namespace {

using test::ScanWorld;

TEST(ScanReport, NothingFoundIsAllZerosAndEmptyLists) {
    ScanWorld world;
    std::filesystem::create_directories(world.home / "empty");
    const auto report = build_scan_report((world.home / "empty").string(), world.sources());
    // Comparing the text also fixes the key order and the form of the zero: 0.0 for gigabytes, 0
    // for bytes.
    EXPECT_EQ(dump_compact(to_json(report)),
              R"({"reclaimable_bytes":0,"reclaimable_gb":0.0,"zombie_procs_count":0,)"
              R"("suspicious_launch_count":0,"sludge_items":[],"zombie_items":[],)"
              R"("security_items":[]})");
}

TEST(ScanReport, GathersAllThreeKindsWithTotalsOverArtefactsOnly) {
    ScanWorld world;
    const auto project = world.home / "work" / "app";
    test::sparse_file(project / "node_modules" / "blob", 1ull << 30);
    test::sparse_file(project / "target" / "blob", 512ull << 20);
    // Recent: judged Keep, so neither listed nor counted, unless the kept folders are asked for.
    test::sparse_file(world.home / "work" / "fresh" / "node_modules" / "blob", 400ull << 20);
    // Ages are set after the files are written, because creating a file in a folder renews its
    // modification time. The "fresh" folder is left out on purpose and so stays recent.
    for (auto dir : {project / "node_modules", project / "target"}) {
        test::age_folder(dir, 40, world.now);
    }
    // The world already holds an init row, so a count of 1 below also shows that init is not taken
    // for a zombie.
    world.rows.push_back(test::zombie_row(4242));
    world.agents.push_back(test::orphaned_agent(world.home / "agent.plist"));

    const auto report = build_scan_report((world.home / "work").string(), world.sources());
    const Json j = to_json(report);
    // 1 GiB plus 512 MiB is 1073741824 + 536870912 = 1610612736 bytes, which is 1.5 when divided
    // by 2^30.
    EXPECT_EQ(j["reclaimable_bytes"], 1610612736u);
    EXPECT_EQ(dump_compact(j["reclaimable_gb"]), "1.5");
    EXPECT_EQ(j["zombie_procs_count"], 1);
    EXPECT_EQ(j["suspicious_launch_count"], 1);
    ASSERT_EQ(j["sludge_items"].size(), 2u);
    EXPECT_EQ(j["zombie_items"][0]["pid"], 4242);
    EXPECT_EQ(dump_compact(j["zombie_items"][0]["memory_mb"]), "3072.0");
    EXPECT_EQ(j["security_items"][0]["threat_level"], "Suspicious");

    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"reclaimable_bytes", "reclaimable_gb",
                                              "zombie_procs_count", "suspicious_launch_count",
                                              "sludge_items", "zombie_items", "security_items"}));

    const Json with_kept = to_json(report, true);
    // With kept folders asked for, two keys follow the usual seven: the kept list, then the paths
    // outside git.
    EXPECT_EQ(*std::prev(with_kept.end(), 2), json_list(report.kept_sludge_items));
    EXPECT_EQ(with_kept.back(), paths_outside_git(report.sludge_items, report.kept_sludge_items));
    ASSERT_EQ(with_kept["kept_sludge_items"].size(), 1u);
    EXPECT_EQ(with_kept["kept_sludge_items"][0]["path"],
              (world.home / "work" / "fresh" / "node_modules").string());
    EXPECT_EQ(with_kept["kept_sludge_items"][0]["reason"], "recently active");
    // The 400 MiB of the kept folder are listed but add nothing to the total.
    EXPECT_EQ(with_kept["reclaimable_bytes"], 1610612736u);

    // The zombies' identities come last and only when asked for, one per zombie item.
    const Json with_targets = to_json(report, true, true);
    // The two equal numbers have different sources: the pid is the argument given above, while
    // start_ticks is fixed in the fixture.
    EXPECT_EQ(dump_compact(with_targets.back()), R"([{"pid":4242,"start_ticks":4242}])");
    EXPECT_EQ(std::prev(with_targets.end()).key(), "zombie_targets");
    // The targets do not depend on whether the kept folders are asked for.
    EXPECT_EQ(dump_compact(to_json(report, false, true)["zombie_targets"]),
              dump_compact(with_targets["zombie_targets"]));
    EXPECT_FALSE(with_kept.contains("zombie_targets"));
}

TEST(ScanReport, GigabytesRoundHalfAwayFromZeroToTwoDecimals) {
    ScanWorld world;
    const auto modules = world.home / "p" / "node_modules";
    // Divided by 2^30 this is about 1.0099999998, so cutting off after two decimals would give 1.0
    // and rounding gives 1.01.
    test::sparse_file(modules / "blob", 1084479242ull);
    test::age_folder(modules, 40, world.now);
    const auto report = build_scan_report((world.home / "p").string(), world.sources());
    EXPECT_EQ(report.reclaimable_bytes, 1084479242u);
    EXPECT_EQ(dump_compact(to_json(report)["reclaimable_gb"]), "1.01");
}

TEST(ScanReport, MissingTargetStillReportsProcessesAndAgents) {
    ScanWorld world;
    world.rows.push_back(test::zombie_row(777));
    world.agents.push_back(test::orphaned_agent(world.home / "agent.plist"));
    // The folder "nope" is never created. It yields an empty list and zero bytes, and the other
    // two kinds are still gathered.
    const auto report = build_scan_report((world.home / "nope").string(), world.sources());
    EXPECT_EQ(report.reclaimable_bytes, 0u);
    EXPECT_TRUE(report.sludge_items.empty());
    EXPECT_EQ(report.zombie_procs_count, 1u);
    EXPECT_EQ(report.suspicious_launch_count, 1u);
}

}  // namespace
}  // namespace kuv
