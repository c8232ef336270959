#include "core/scan/scan_revision.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/process/live_children.h"
#include "tests/scan/scan_fixture.h"

namespace kuv {
namespace {

using test::eventually;
using test::LiveChild;
using test::ScanWorld;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// A scan of a real tree, real property lists and real processes; then what a sweep does: a
// folder moved away, a property list moved away, processes that ended.
TEST(ScanRevision, DropsWhatIsGoneSinceTheScanAndRecountsTheTotals) {
    ScanWorld world;
    const auto project = world.home / "work" / "app";
    test::sparse_file(project / "node_modules" / "blob", 1ull << 30);
    test::sparse_file(project / "target" / "blob", 512ull << 20);
    for (auto dir : {project / "node_modules", project / "target"})
        test::age_folder(dir, 40, world.now);
    // Recent: kept, and listed as kept for a page that asks.
    const auto fresh = world.home / "work" / "fresh" / "node_modules";
    test::sparse_file(fresh / "blob", 400ull << 20);
    const auto gone_plist = world.home / "gone.plist";
    const auto kept_plist = world.home / "kept.plist";
    test::write_file(gone_plist, "<plist/>");
    test::write_file(kept_plist, "<plist/>");
    world.agents = {test::orphaned_agent(gone_plist), test::orphaned_agent(kept_plist)};
    LiveChild running({"sleep", "1000"});
    LiveChild killed({"sleep", "1000"});
    LiveChild exited([] { _exit(0); });  // left unreaped: a zombie in the kernel's table
    for (const LiveChild* child : {&running, &killed, &exited})
        world.rows.push_back(test::zombie_row(child->pid()));

    const Json report =
        to_json(build_scan_report((world.home / "work").string(), world.sources()), true);
    ASSERT_EQ(report["sludge_items"].size(), 2u);
    ASSERT_EQ(report["kept_sludge_items"].size(), 1u);
    ASSERT_EQ(report["zombie_items"].size(), 3u);
    ASSERT_EQ(report["security_items"].size(), 2u);
    ASSERT_TRUE(eventually([&] { return test::live_state(exited.pid()) == 'Z'; }));
    // The exited process counts as gone already; the rest all hold.
    const Json first = revise_scan_report(report, system_report_probe());
    EXPECT_EQ(first["zombie_procs_count"], 2);

    std::filesystem::remove_all(project / "target");
    std::filesystem::remove(gone_plist);
    ::kill(static_cast<pid_t>(killed.pid()), SIGKILL);
    killed.wait();
    exited.wait();
    const Json revised = revise_scan_report(report, system_report_probe());
    EXPECT_EQ(keys_of(revised), keys_of(report));
    EXPECT_EQ(revised["reclaimable_bytes"], 1ull << 30);
    EXPECT_EQ(dump_compact(revised["reclaimable_gb"]), "1.0");
    ASSERT_EQ(revised["sludge_items"].size(), 1u);
    EXPECT_EQ(revised["sludge_items"][0]["path"], (project / "node_modules").string());
    EXPECT_EQ(revised["kept_sludge_items"], report["kept_sludge_items"]);
    EXPECT_EQ(revised["zombie_procs_count"], 1);
    ASSERT_EQ(revised["zombie_items"].size(), 1u);
    EXPECT_EQ(revised["zombie_items"][0]["pid"], running.pid());
    EXPECT_EQ(revised["suspicious_launch_count"], 1);
    ASSERT_EQ(revised["security_items"].size(), 1u);
    EXPECT_EQ(revised["security_items"][0]["plist_path"], kept_plist.string());
    // What the scan found outside git is not revised: the page reads it against the rows.
    EXPECT_EQ(revised["sludge_outside_git"], report["sludge_outside_git"]);

    // A kept folder that goes is dropped too.
    std::filesystem::remove_all(fresh);
    EXPECT_TRUE(revise_scan_report(revised, system_report_probe())["kept_sludge_items"].empty());
}

TEST(ScanRevision, AReportWithNothingGoneComesBackAsItWas) {
    ScanWorld world;
    const auto modules = world.home / "p" / "node_modules";
    test::sparse_file(modules / "blob", 1ull << 30);
    test::age_folder(modules, 40, world.now);
    const Json report = to_json(build_scan_report((world.home / "p").string(), world.sources()));
    ASSERT_EQ(report["sludge_items"].size(), 1u);
    EXPECT_EQ(dump_compact(revise_scan_report(report, system_report_probe())),
              dump_compact(report));

    // A report saved before the kept folders were asked for does not gain them.
    std::filesystem::remove_all(modules);
    const Json revised = revise_scan_report(report, system_report_probe());
    EXPECT_TRUE(revised["sludge_items"].empty());
    EXPECT_EQ(revised["reclaimable_bytes"], 0);
    EXPECT_FALSE(revised.contains("kept_sludge_items"));
}

TEST(ScanRevision, ThePathProbeDoesNotFollowLinks) {
    const ReportProbe probe = system_report_probe();
    EXPECT_TRUE(probe.path_exists(std::filesystem::temp_directory_path().string()));
    EXPECT_FALSE(probe.path_exists("/no/such/kuv/path"));
    // A link is a row of its own: there while the link is, wherever it points.
    test::TempDir dir;
    std::filesystem::create_symlink(dir / "nowhere", dir / "link");
    EXPECT_TRUE(probe.path_exists((dir / "link").string()));
}

}  // namespace
}  // namespace kuv
