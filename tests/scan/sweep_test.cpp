/*
 * Runs whole sweeps against a temporary home and compares three records of each run: the returned
 * report, the files left on disk and the requests to close that were made. A test first fills the
 * world with stale folders, job files and process rows, and in some cases takes a scan as the list
 * a person was shown and then changes the world before sweeping. Sources are taken again for every
 * run, so a sweep judges the world as it is by then. Moves and restores happen on real files,
 * while processes are rows of data and closing them is only recorded, so no signal is sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/quarantine/manifest.h"
#include "core/quarantine/quarantine.h"
#include "core/quarantine/vault.h"
#include "core/scan/scan_report.h"
#include "core/scan/sweep.h"
#include "tests/scan/scan_fixture.h"

namespace kuv {
namespace {

using test::ScanWorld;

// Records each request to close a process and answers with `succeed`, so a refused request still
// appears in `asked`. The function from `terminator()` holds a pointer to this log: the log must
// stay in place and outlive the sweep. `succeed` is read at each request, not when `terminator()`
// is called.
struct TerminationLog {
    std::vector<ProcessTarget> asked;
    bool succeed = true;
    Terminator terminator() {
        return [this](const ProcessTarget& t) {
            asked.push_back(t);
            return succeed;
        };
    }
};

// A project untouched for 40 days with 400 MB of node_modules and a 500 MB target.
std::filesystem::path stale_project(const ScanWorld& world) {
    const auto project = world.home / "code" / "app";
    test::sparse_file(project / "node_modules" / "blob", 400ull << 20);
    test::sparse_file(project / "target" / "blob", 500ull << 20);
    for (auto dir : {project / "node_modules", project / "target"}) {
        // Ageing comes after the blobs are written, because creating a file in a folder refreshes
        // that folder's modification time.
        test::age_folder(dir, 40, world.now);
    }
    return project;
}

// The expected figures follow from the setup: 400 MiB + 500 MiB = 900 MiB = 943718400 bytes, and
// 900 / 1024 = 0.879 shows as 0.88. Three items are the two folders and the job file, whose own 8
// bytes are not added to the bytes freed.
TEST(Sweep, MovesFoldersThenAsksZombiesThenMovesAgentsAndEverythingRestores) {
    ScanWorld world;
    const auto project = stale_project(world);
    const auto plist = world.home / "Library" / "LaunchAgents" / "com.example.gone.plist";
    test::write_file(plist, "<plist/>");
    world.agents.push_back(test::orphaned_agent(plist));
    world.rows.push_back(test::zombie_row(4242));

    TerminationLog log;
    auto report = run_sweep((world.home / "code").string(), world.sources(), log.terminator());
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(
        dump_compact(to_json(*report)),
        R"({"bytes_freed":943718400,"gb_freed":0.88,"procs_killed":1,"items_quarantined":3})");
    ASSERT_EQ(log.asked.size(), 1u);
    EXPECT_EQ(log.asked[0].pid, 4242u);
    EXPECT_EQ(log.asked[0].start_ticks, 4242u);
    EXPECT_FALSE(std::filesystem::exists(project / "node_modules"));
    EXPECT_FALSE(std::filesystem::exists(plist));

    // The vault is found again through the same environment and its manifest read from disk, so
    // this checks what was stored and not just what the report claims.
    auto vault = open_vault(*world.env);
    ASSERT_TRUE(vault.has_value());
    auto entries = load_manifest(vault->manifest_path);
    ASSERT_EQ(entries.size(), 3u);
    // A multiset leaves the order of the manifest open but still shows an item entered twice.
    std::multiset<std::string> types;
    for (const auto& e : entries)
        types.insert(e.item_type);
    EXPECT_EQ(types, (std::multiset<std::string>{"cargo_target", "npm_node_modules",
                                                 "suspicious_launch_agent"}));
    // The entries were loaded before the first restore, so the loop does not depend on what
    // restoring does to the manifest.
    for (const auto& e : entries) {
        auto restored = restore_item(*vault, e.id);
        ASSERT_TRUE(restored.has_value()) << restored.error();
        // symlink_status looks at the path itself, so a link put back would count as present even
        // if its target were missing.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(e.original_path)));
    }
    EXPECT_EQ(std::filesystem::file_size(project / "target" / "blob"), 500ull << 20);
}

TEST(Sweep, WithAChoiceMovesOnlyTheChosenFoldersAndJobFiles) {
    ScanWorld world;
    const auto project = stale_project(world);
    const auto chosen_plist = world.home / "Library" / "LaunchAgents" / "com.example.a.plist";
    const auto kept_plist = world.home / "Library" / "LaunchAgents" / "com.example.b.plist";
    for (const auto& p : {chosen_plist, kept_plist}) {
        test::write_file(p, "<plist/>");
        world.agents.push_back(test::orphaned_agent(p));
    }
    world.rows.push_back(test::zombie_row(4242));

    // A chosen path that is no longer a finding (or never was) moves nothing.
    const Chosen chosen =
        std::vector<std::string>{(project / "target").string(), chosen_plist.string(),
                                 (world.home / "code" / "elsewhere").string()};
    TerminationLog log;
    auto report =
        run_sweep((world.home / "code").string(), world.sources(), log.terminator(), chosen);
    ASSERT_TRUE(report.has_value()) << report.error();
    // Three paths were chosen but only two are findings. The third adds nothing to the count and
    // does not make the sweep fail.
    EXPECT_EQ(report->items_quarantined, 2u);
    EXPECT_EQ(report->bytes_freed, 500ull << 20);
    // A choice of paths does not narrow the processes: with no list of processes given, the zombie
    // is still asked.
    EXPECT_EQ(report->procs_killed, 1u);
    EXPECT_FALSE(std::filesystem::exists(project / "target"));
    EXPECT_TRUE(std::filesystem::exists(project / "node_modules" / "blob"));
    EXPECT_FALSE(std::filesystem::exists(chosen_plist));
    EXPECT_TRUE(std::filesystem::exists(kept_plist));

    // An empty choice moves nothing at all.
    auto nothing = run_sweep((world.home / "code").string(), world.sources(), log.terminator(),
                             Chosen{std::vector<std::string>{}});
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(nothing->items_quarantined, 0u);
    // node_modules is still 40 days old and would go in a sweep without a choice, so its staying
    // shows that an empty list is not treated like an absent one.
    EXPECT_TRUE(std::filesystem::exists(project / "node_modules" / "blob"));
}

// The scan shows some zombies; the machine changes before the sweep; the sweep is given what
// was shown. Only a shown process that is still a zombie with the same start time is asked.
TEST(Sweep, AsksOnlyTheZombiesShownAndReportsEveryOtherShownProcess) {
    // One change to the machine between scan and sweep. `meanwhile` edits the process rows in
    // place; `asked` and `not_asked` are then compared in order, the latter as pid and exact
    // message.
    struct Case {
        const char* name;
        std::function<void(std::vector<ProcessInfo>&)> meanwhile;
        std::vector<std::uint32_t> asked;
        std::vector<std::pair<std::uint32_t, std::string>> not_asked;
    };
    // The pid must be among the rows, since the search result is dereferenced without a check for
    // the end.
    auto row_of = [](std::vector<ProcessInfo>& rows, std::uint32_t pid) -> ProcessInfo& {
        return *std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.pid == pid; });
    };
    // Process 4444 appears in neither list of its case: a zombie that was never shown is not
    // asked, and is not reported as left out either.
    const std::vector<Case> cases = {
        {"nothing changed", [](auto&) {}, {4242, 4343}, {}},
        {"a process turned zombie after the scan is not asked",
         [](auto& rows) { rows.push_back(test::zombie_row(4444)); },
         {4242, 4343},
         {}},
        {"a pid reused by another zombie is not asked",
         [&](auto& rows) { row_of(rows, 4343).start_ticks = 9999; },
         {4242},
         {{4343, "The PID now names another process; left alone"}}},
        {"a process that calmed down is not asked",
         [&](auto& rows) { row_of(rows, 4343).cpu_percent = 0.0f; },
         {4242},
         {{4343, "No longer a zombie; left alone"}}},
        {"a process that ended is not asked",
         [](auto& rows) { std::erase_if(rows, [](auto& r) { return r.pid == 4343; }); },
         {4242},
         {{4343, "No longer running; left alone"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanWorld world;
        world.rows.push_back(test::zombie_row(4242));
        world.rows.push_back(test::zombie_row(4343));
        // The second row gets a start time of its own, so that the check on each request can tell
        // the two processes apart and the reuse case has a value to differ from.
        world.rows.back().start_ticks = 4343;
        const ScanReport shown = build_scan_report((world.home / "code").string(), world.sources());
        ASSERT_EQ(shown.zombie_targets.size(), 2u);
        c.meanwhile(world.rows);

        TerminationLog log;
        auto report = run_sweep((world.home / "code").string(), world.sources(), log.terminator(),
                                SweepChoice{std::nullopt, shown.zombie_targets});
        ASSERT_TRUE(report.has_value()) << report.error();
        std::vector<std::uint32_t> asked;
        for (const auto& t : log.asked) {
            asked.push_back(t.pid);
            // Asked as it was shown: the start time travels with the pid to the signal.
            EXPECT_EQ(t.start_ticks, t.pid == 4242 ? 4242u : 4343u);
        }
        EXPECT_EQ(asked, c.asked);
        // The log answers every request with success, so the count of closed processes must equal
        // the requests made.
        EXPECT_EQ(report->procs_killed, c.asked.size());
        std::vector<std::pair<std::uint32_t, std::string>> not_asked;
        for (const auto& n : report->not_asked)
            not_asked.emplace_back(n.pid, n.error);
        EXPECT_EQ(not_asked, c.not_asked);
    }
}

TEST(Sweep, WithoutAChoiceOfProcessesEveryZombieFoundIsAskedAsBefore) {
    ScanWorld world;
    world.rows.push_back(test::zombie_row(4242));
    const ScanReport shown = build_scan_report((world.home / "code").string(), world.sources());
    world.rows.push_back(test::zombie_row(4444));
    TerminationLog log;
    auto report = run_sweep((world.home / "code").string(), world.sources(), log.terminator());
    ASSERT_TRUE(report.has_value()) << report.error();
    // Process 4444 appeared after the first scan and is asked too: without a list the sweep goes
    // by its own findings.
    EXPECT_EQ(log.asked.size(), 2u);
    EXPECT_TRUE(report->not_asked.empty());
    // An empty list of shown processes asks none.
    TerminationLog none;
    auto nothing = run_sweep((world.home / "code").string(), world.sources(), none.terminator(),
                             SweepChoice{std::nullopt, std::vector<ProcessTarget>{}});
    // Both zombies are still in the rows, so zero requests here come from the empty list. An
    // absent list means every zombie, an empty one means none.
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(none.asked.empty());
    EXPECT_EQ(nothing->procs_killed, 0u);
}

TEST(Sweep, ChosenPathsNoLongerOfferedAreLeftAloneAndReported) {
    ScanWorld world;
    const auto project = stale_project(world);
    const auto plist = world.home / "Library" / "LaunchAgents" / "com.example.a.plist";
    test::write_file(plist, "<plist/>");
    world.agents.push_back(test::orphaned_agent(plist));
    const ScanReport shown = build_scan_report((world.home / "code").string(), world.sources());
    ASSERT_EQ(shown.sludge_items.size(), 2u);
    std::vector<std::string> chosen{(project / "node_modules").string(),
                                    (project / "target").string(), plist.string()};

    // While the person read the plan: the target was built again (fresh, so kept now), the job
    // file stopped being flagged, and a new stale folder appeared (never shown).
    test::age_folder(project / "target", 0, world.now);
    world.agents.clear();
    const auto late = world.home / "code" / "late" / "node_modules";
    test::sparse_file(late / "blob", 400ull << 20);
    test::age_folder(late, 40, world.now);

    TerminationLog log;
    auto report = run_sweep((world.home / "code").string(), world.sources(), log.terminator(),
                            SweepChoice{chosen, std::vector<ProcessTarget>{}});
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->items_quarantined, 1u);
    EXPECT_FALSE(std::filesystem::exists(project / "node_modules"));
    EXPECT_TRUE(std::filesystem::exists(project / "target" / "blob"));
    // This folder is stale enough to be a finding, but it was not chosen. It stays, and it is not
    // among the two reported paths either.
    EXPECT_TRUE(std::filesystem::exists(late / "blob"));
    EXPECT_TRUE(std::filesystem::exists(plist));
    // The reports follow the order of the chosen paths: target before the job file.
    ASSERT_EQ(report->not_moved.size(), 2u);
    EXPECT_EQ(report->not_moved[0].path, (project / "target").string());
    // Only the start is compared, as the text in parentheses gives the reason for keeping the
    // folder. The target is still there to be judged, while the job file is no longer flagged at
    // all and so gets the general message, though it is still on disk.
    EXPECT_TRUE(report->not_moved[0].error.starts_with("No longer judged reclaimable ("))
        << report->not_moved[0].error;
    EXPECT_EQ(report->not_moved[1].path, plist.string());
    EXPECT_EQ(report->not_moved[1].error, "No longer among the findings; left alone");
}

TEST(Sweep, VaultThatCannotBeCreatedRejectsBeforeAnythingMovesOrIsSignalled) {
    ScanWorld world;
    const auto modules = world.home / "code" / "node_modules";
    test::sparse_file(modules / "blob", 400ull << 20);
    test::age_folder(modules, 40, world.now);
    world.rows.push_back(test::zombie_row(4242));
    // A file where the vault's parent folder should be.
    test::write_file(world.home / ".kuv", "not a folder");

    TerminationLog log;
    auto report = run_sweep((world.home / "code").string(), world.sources(), log.terminator());
    ASSERT_FALSE(report.has_value());
    // A folder cannot be created beneath a regular file, and the system's own text for that error
    // is passed on unchanged.
    EXPECT_EQ(report.error(), std::make_error_code(std::errc::not_a_directory).message());
    // There was a stale folder to move and a zombie to ask, so an empty log and an untouched blob
    // show that the vault is opened before either stage acts.
    EXPECT_TRUE(log.asked.empty());
    EXPECT_TRUE(std::filesystem::exists(modules / "blob"));
}

TEST(Sweep, FailedRequestsAndVanishedAgentsAreNotCounted) {
    ScanWorld world;
    world.rows.push_back(test::zombie_row(4242));
    world.rows.push_back(test::zombie_row(4343));
    // The job file is flagged as a finding but never written, so there is nothing to move when its
    // turn comes.
    world.agents.push_back(test::orphaned_agent(world.home / "vanished.plist"));

    TerminationLog log;
    // Each request is refused: both zombies end up in the log, yet the count of closed processes
    // stays at 0.
    log.succeed = false;
    auto report = run_sweep((world.home / "missing").string(), world.sources(), log.terminator());
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(dump_compact(to_json(*report)),
              R"({"bytes_freed":0,"gb_freed":0.0,"procs_killed":0,"items_quarantined":0})");
    EXPECT_EQ(log.asked.size(), 2u);  // a missing target folder does not stop the other stages
}

}  // namespace
}  // namespace kuv
