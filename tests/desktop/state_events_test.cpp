#include "desktop/state_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace kuv {
namespace {

TEST(StateEvents, CommandsThatChangeStateNameWhatTheyChange) {
    EXPECT_EQ(topics_changed_by("kuv_sweep"),
              (std::vector<std::string_view>{"vault", "processes", "agents", "sludge"}));
    EXPECT_EQ(topics_changed_by("kuv_quarantine_security"),
              (std::vector<std::string_view>{"vault", "agents"}));
    EXPECT_EQ(topics_changed_by("kuv_chill_process"), (std::vector<std::string_view>{"processes"}));
    for (const char* reader : {"kuv_scan", "kuv_quarantine_list", "kuv_get_active_processes",
                               "kuv_measure_sludge", "close_popout", "kuv_nope"}) {
        EXPECT_TRUE(topics_changed_by(reader).empty()) << reader;
    }
}

Json report_with(Json sludge, Json zombies, Json agents) {
    return Json{{"reclaimable_bytes", 0},
                {"reclaimable_gb", 0.0},
                {"zombie_procs_count", zombies.size()},
                {"suspicious_launch_count", agents.size()},
                {"sludge_items", sludge},
                {"zombie_items", zombies},
                {"security_items", agents}};
}

TEST(StateEvents, RevisionDropsWhatIsGoneAndRecountsTheTotals) {
    const std::set<std::string> present = {"/p/b/node_modules", "/agents/kept.plist"};
    const ReportProbe probe{[&](const std::string& p) { return present.count(p) > 0; },
                            [](std::uint32_t pid) { return pid == 7; }};
    Json report =
        report_with(Json::array({{{"path", "/p/a/target"}, {"size_bytes", 3221225472ULL}},
                                 {{"path", "/p/b/node_modules"}, {"size_bytes", 1610612736ULL}}}),
                    Json::array({{{"pid", 7}}, {{"pid", 8}}}),
                    Json::array({{{"plist_path", "/agents/gone.plist"}},
                                 {{"plist_path", "/agents/kept.plist"}}}));
    report["reclaimable_bytes"] = 4831838208ULL;
    report["reclaimable_gb"] = 4.5;
    report["kept_sludge_items"] = Json::array(
        {{{"path", "/p/b/node_modules"}, {"reason", "dirty worktree"}}, {{"path", "/p/c/.venv"}}});

    const Json revised = revise_scan_report(report, probe);
    EXPECT_EQ(revised["kept_sludge_items"],
              Json::array({{{"path", "/p/b/node_modules"}, {"reason", "dirty worktree"}}}));
    EXPECT_EQ(revised["reclaimable_bytes"], 1610612736ULL);
    EXPECT_EQ(revised["reclaimable_gb"], 1.5);
    EXPECT_EQ(revised["zombie_procs_count"], 1);
    EXPECT_EQ(revised["suspicious_launch_count"], 1);
    EXPECT_EQ(revised["sludge_items"].size(), 1u);
    EXPECT_EQ(revised["zombie_items"][0]["pid"], 7);
    EXPECT_EQ(revised["security_items"][0]["plist_path"], "/agents/kept.plist");
    // Key order stays the record's.
    EXPECT_EQ(revised.begin().key(), "reclaimable_bytes");

    // Nothing gone: the report comes back as it was, totals untouched.
    const Json whole =
        report_with(Json::array({{{"path", "/p/b/node_modules"}, {"size_bytes", 5}}}),
                    Json::array(), Json::array());
    EXPECT_EQ(revise_scan_report(whole, probe), whole);
    // A report from before the kept folders were asked for does not gain the key.
    const Json older =
        report_with(Json::array({{{"path", "/p/a/target"}}}), Json::array(), Json::array());
    EXPECT_FALSE(revise_scan_report(older, probe).contains("kept_sludge_items"));
}

TEST(StateEvents, ReadsTheRunStateOfARealProcess) {
    EXPECT_EQ(read_run_state(static_cast<std::uint32_t>(::getpid())), RunState::Running);
    // Past the kernel's largest pid: nothing there.
    EXPECT_EQ(read_run_state(4194305), RunState::Gone);
    const ReportProbe probe = system_report_probe();
    EXPECT_TRUE(probe.path_exists(std::filesystem::temp_directory_path().string()));
    EXPECT_FALSE(probe.path_exists("/no/such/kuv/path"));
}

}  // namespace
}  // namespace kuv
