/*
 * Pins down the exact text the renderers produce from JSON replies, mostly by comparing whole
 * outputs with literals. The replies are written by hand, so no command runs, and scan_fixture
 * supplies the same report to the scan and sweep tests. A Style value carries colour, width and
 * home folder into each renderer: most tests use PLAIN, others narrow the width or turn colour on
 * and check line lengths, alignment or escape sequences instead of full text. Some cases cover
 * null values, empty lists and missing keys.
 */
#include "cli/renderers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace kuv::cli {
namespace {

// No colour, and a width of 0, with which the long lines expected below are not wrapped. The home
// folder is what gets shortened to ~ in paths.
const Style PLAIN{false, 0, "/home/ada"};

// The sizes agree with each other: 512 + 700 + 324 MiB make 1536 MiB, which is the 1610612736
// bytes and 1.5 GiB of the total. One folder lies outside the home folder, and the label holds an
// escape character, to show how both are printed. Changing a number here means changing the
// expected texts of several tests.
Json scan_fixture() {
    return Json::parse(R"({
      "reclaimable_bytes": 1610612736, "reclaimable_gb": 1.5,
      "zombie_procs_count": 1, "suspicious_launch_count": 1,
      "sludge_items": [
        {"path": "/home/ada/dev/web/node_modules", "pattern_type": "npm_node_modules",
         "size_bytes": 536870912, "size_mb": 512.0,
         "rationale": "Repository untouched for 45 days with clean working tree. Reclaims 512.0 MB."},
        {"path": "/home/ada/dev/api/target", "pattern_type": "cargo_target",
         "size_bytes": 734003200, "size_mb": 700.0,
         "rationale": "Modified 20 days ago. Size: 700.0 MB."},
        {"path": "/srv/build/node_modules", "pattern_type": "npm_node_modules",
         "size_bytes": 339738624, "size_mb": 324.0,
         "rationale": "Repository untouched for 90 days with clean working tree. Reclaims 324.0 MB."}
      ],
      "zombie_items": [
        {"pid": 4242, "name": "node", "cpu_percent": 98.5, "memory_mb": 0.95367431640625,
         "rationale": "Orphaned worker PID 4242 ('node') running detached with 98.5% CPU for >30m."}
      ],
      "security_items": [
        {"label": "com.evil.\u001b[2Jagent", "plist_path": "/home/ada/Library/LaunchAgents/evil.plist",
         "threat_level": "Malicious",
         "rationale": "Unsigned background executable in hidden or temporary path: '/tmp/.x/a'."}
      ]})");
}

TEST(RenderScanReport, GoldenWithEveryKindOfFinding) {
    // The summary adds up folders of one type, so npm_node_modules shows 512 + 324 = 836 MiB,
    // while the list below it keeps the order of the reply. The process memory of 0.95367431640625
    // MiB is 976.5625 KiB and prints as 976.6 KiB. The escape character in the label becomes a
    // question mark, so it cannot drive the terminal.
    EXPECT_EQ(render_scan_report(scan_fixture(), PLAIN),
              "Reclaimable: 1.5 GiB in 3 folders\n"
              "  npm_node_modules  836.0 MiB  2 folders\n"
              "  cargo_target      700.0 MiB  1 folder\n"
              "\n"
              "Build artefacts (3)\n"
              "  512.0 MiB  npm_node_modules  ~/dev/web/node_modules\n"
              "    Repository untouched for 45 days with clean working tree. Reclaims 512.0 MB.\n"
              "  700.0 MiB  cargo_target      ~/dev/api/target\n"
              "    Modified 20 days ago. Size: 700.0 MB.\n"
              "  324.0 MiB  npm_node_modules  /srv/build/node_modules\n"
              "    Repository untouched for 90 days with clean working tree. Reclaims 324.0 MB.\n"
              "\n"
              "Runaway processes (1)\n"
              "  4242  node  98.5% CPU  976.6 KiB\n"
              "    Orphaned worker PID 4242 ('node') running detached with 98.5% CPU for >30m.\n"
              "\n"
              "Flagged login entries (1)\n"
              "  Malicious  com.evil.?[2Jagent (launchd job)  ~/Library/LaunchAgents/evil.plist\n"
              "    A macOS launchd job, which this system never runs: it starts a program in a "
              "hidden or temporary folder at load: '/tmp/.x/a'.\n");
}

TEST(RenderScanReport, EmptyReportAndNarrowWidth) {
    const Json empty = Json::parse(R"({"reclaimable_bytes": 0, "reclaimable_gb": 0.0,
        "zombie_procs_count": 0, "suspicious_launch_count": 0,
        "sludge_items": [], "zombie_items": [], "security_items": []})");
    // Empty sections keep their headings and say "none" instead of disappearing.
    EXPECT_EQ(render_scan_report(empty, PLAIN),
              "Reclaimable: 0 B in 0 folders\n\nBuild artefacts (0)\n  none\n\n"
              "Runaway processes (0)\n  none\n\nFlagged login entries (0)\n  none\n");
    EXPECT_TRUE(scan_is_empty(empty));
    EXPECT_FALSE(scan_is_empty(scan_fixture()));

    // The same report at 40 columns, where the rationales have to wrap.
    const std::string narrow = render_scan_report(scan_fixture(), Style{false, 40, "/home/ada"});
    std::istringstream lines(narrow);
    // display_width counts terminal columns, not bytes, so the limit also holds for text with wide
    // or multi-byte characters.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(display_width(line), 40u) << line;
    // Paths that no longer fit beside the size move to a line of their own, whole.
    EXPECT_NE(narrow.find("npm_node_modules\n    ~/dev/web/node_modules\n"), std::string::npos)
        << narrow;
}

TEST(RenderScanReport, ColourMarksThreatsAndNeverSpansLines) {
    const std::string coloured = render_scan_report(scan_fixture(), Style{true, 60, "/home/ada"});
    // 1;31 is bold red and 0 resets it; the reset has to come straight after the word.
    EXPECT_NE(coloured.find("\x1b[1;31mMalicious\x1b[0m"), std::string::npos) << coloured;
    std::istringstream lines(coloured);
    for (std::string line; std::getline(lines, line);) {
        std::size_t opened = 0, closed = 0;
        // Counts each escape sequence in the line as a reset or as an opening one. Equal counts
        // mean colour does not run on into the next line, which would otherwise tint whatever is
        // printed there.
        for (std::size_t at = line.find("\x1b["); at != std::string::npos;
             at = line.find("\x1b[", at + 1)) {
            (line.compare(at, 4, "\x1b[0m") == 0 ? closed : opened) += 1;
        }
        EXPECT_EQ(opened, closed) << line;
    }
}

TEST(RenderSweep, PlanAndReport) {
    // Unlike the scan report, the plan leaves out the rationale of folders and processes, but it
    // keeps the reason for a login entry.
    EXPECT_EQ(render_sweep_plan(scan_fixture(), PLAIN),
              "Move 3 artefact folders (1.5 GiB) into the vault:\n"
              "  512.0 MiB  npm_node_modules  ~/dev/web/node_modules\n"
              "  700.0 MiB  cargo_target      ~/dev/api/target\n"
              "  324.0 MiB  npm_node_modules  /srv/build/node_modules\n"
              "Ask 1 runaway process to close:\n"
              "  4242  node  98.5% CPU  976.6 KiB\n"
              "Move 1 login entry file into the vault:\n"
              "  Malicious  com.evil.?[2Jagent (launchd job)  ~/Library/LaunchAgents/evil.plist\n"
              "    A macOS launchd job, which this system never runs: it starts a program in a "
              "hidden or temporary folder at load: '/tmp/.x/a'.\n");
    EXPECT_EQ(render_sweep_report(Json::parse(R"({"bytes_freed": 1610612736, "gb_freed": 1.5,
                  "procs_killed": 2, "items_quarantined": 3})"),
                                  PLAIN),
              "Moved 3 items (1.5 GiB) into the vault.\n"
              "Asked 2 runaway processes to close.\n"
              "Every moved item can be restored: see 'kuv vault'.\n");
    // This reply is an array, not an object as in the sweep report above, and an empty sweep gets
    // a sentence of its own instead of a line of zeros.
    EXPECT_EQ(render_sludge_sweep(Json::parse("[0, 0.0, 0]"), PLAIN),
              "Nothing was moved: no folder is ready to reclaim.\n");
}

// The sweep is given back exactly what its plan listed, the zombies with their start times.
TEST(RenderSweep, ChoiceIsWhatThePlanShowedAndLeftAloneProcessesAreNamed) {
    // Adds the start times to a copy of the shared report. A PID can be reused, so the start time
    // is what ties the request to the process the plan showed.
    Json plan = scan_fixture();
    plan["zombie_targets"] = Json::parse(R"([{"pid": 4242, "start_ticks": 918273}])");
    // Paths go back whole, not shortened to ~, with the folders first and the login entry file
    // after them. start_ticks in the plan becomes startTicks in the request.
    EXPECT_EQ(dump_compact(sweep_choice(plan)),
              R"({"paths":["/home/ada/dev/web/node_modules","/home/ada/dev/api/target",)"
              R"("/srv/build/node_modules","/home/ada/Library/LaunchAgents/evil.plist"],)"
              R"("processes":[{"pid":4242,"startTicks":918273}]})");
    // A plan without start times names no process: none is asked.
    EXPECT_EQ(sweep_choice(scan_fixture())["processes"], Json::array());
    EXPECT_EQ(dump_compact(sweep_choice(Json::parse(
                  R"({"sludge_items": [], "zombie_items": [], "security_items": [],
                      "zombie_targets": []})"))),
              R"({"paths":[],"processes":[]})");

    // The name is looked up by PID in the plan's zombie_items: 4242 is listed there as node, while
    // 77 is not and is shown by number alone.
    EXPECT_EQ(render_not_asked(Json::parse(R"([
                  {"pid": 4242, "error": "The PID now names another process; left alone"},
                  {"pid": 77, "error": "No longer running; left alone"}])"),
                               plan["zombie_items"], PLAIN),
              "Not asked to close, left alone:\n"
              "  PID 4242 (node): The PID now names another process; left alone\n"
              "  PID 77: No longer running; left alone\n");
    // With nobody left alone the heading goes too, so the caller can print the result as it is.
    EXPECT_EQ(render_not_asked(Json::array(), plan["zombie_items"], PLAIN), "");
}

TEST(RenderProcesses, ActiveListMemoryAndApps) {
    // One row has a living parent and is_zombie set; the other has null for both parent fields,
    // which prints as "-".
    const Json active = Json::parse(R"([
      {"pid": 4242, "name": "node", "cpu_percent": 98.5, "memory_mb": 1228.8, "parent_pid": 1,
       "parent_name": "systemd", "child_count": 2, "is_zombie": true, "category": "zombie",
       "caches_detected": 1},
      {"pid": 77, "name": "Xorg", "cpu_percent": 2.1, "memory_mb": 31.0, "parent_pid": null,
       "parent_name": null, "child_count": 0, "is_zombie": false, "category": "system",
       "caches_detected": 0}])");
    // Numbers are aligned right and text left, under headings aligned the same way. 1228.8 MiB is
    // 1.2 GiB, so the unit changes from row to row within the column.
    EXPECT_EQ(render_active_processes(active, PLAIN),
              " PID  NAME  CPU%       MEM  CATEGORY  CHILDREN  PARENT\n"
              "4242  node  98.5   1.2 GiB  zombie           2  1 systemd\n"
              "  77  Xorg   2.1  31.0 MiB  system           0  -\n");
    EXPECT_EQ(count_zombies(active), 1u);
    // Takes the full process list and picks out the zombies itself: Xorg is in the input but not
    // in the plan.
    EXPECT_EQ(render_chill_plan(active, PLAIN),
              "Ask 1 runaway process to close:\n  4242  node  98.5% CPU  1.2 GiB\n");

    // used_gb and free_gb add up to 16 here, which differs on purpose from the 24 GiB of the
    // machine reply below, so a renderer that used the wrong source would show it. The CPU figure
    // 3.25 is an exact tie and prints as 3.2.
    const Json stats = Json::parse(R"({"used_gb": 9.3, "free_gb": 6.699999999999999,
        "app_resident_mb": 12.3, "pressure_level": "Normal", "top_consumers": [
        {"pid": 9, "name": "code", "cpu_percent": 3.25, "memory_mb": 800.5, "rationale": ""}]})");
    // Shared by the expected texts below, because this part depends on the statistics and not on
    // the machine reply.
    const std::string top =
        "kuv itself         12.3 MiB\n"
        "\n"
        "Top consumers\n"
        "  PID  NAME        MEM  CPU%\n"
        "    9  code  800.5 MiB   3.2\n";
    // The machine's own counters lead; the 16 GB assumption of the statistics never shows.
    const Json machine = Json::parse(R"({"total_bytes": 25769803776,
        "available_bytes": 17179869184, "used_bytes": 8589934592,
        "swap_total_bytes": 2147483648, "swap_used_bytes": 1048576})");
    EXPECT_EQ(render_memory_stats(stats, machine, PLAIN),
              "Machine            8.0 GiB used of 24.0 GiB (16.0 GiB available)\n"
              "Swap               1.0 MiB used of 2.0 GiB\n"
              "Resident, summed   9.3 GiB over all processes\n" +
                  top);
    // A swap total of zero reads as "none", even though the used figure in the copy is still above
    // zero.
    Json no_swap = machine;
    no_swap["swap_total_bytes"] = 0;
    EXPECT_EQ(render_memory_stats(stats, no_swap, PLAIN),
              "Machine            8.0 GiB used of 24.0 GiB (16.0 GiB available)\n"
              "Swap               none\n"
              "Resident, summed   9.3 GiB over all processes\n" +
                  top);
    // A null machine reply gives "unknown" and drops the swap line, as opposed to the "none" for a
    // machine that has no swap.
    EXPECT_EQ(render_memory_stats(stats, Json(nullptr), PLAIN),
              "Machine            unknown\n"
              "Resident, summed   9.3 GiB over all processes\n" +
                  top);
    // Below one GiB the sum reads in MiB, as every other size does.
    Json small = stats;
    // 0.5 GiB is 512 MiB.
    small["used_gb"] = 0.5;
    EXPECT_EQ(render_memory_stats(small, Json(nullptr), PLAIN),
              "Machine            unknown\n"
              "Resident, summed   512.0 MiB over all processes\n" +
                  top);

    EXPECT_EQ(render_gui_apps(Json::array(), PLAIN), "No desktop application found.\n");
}

TEST(RenderInspection, DetailsTreeCachesAndAdvice) {
    // The raw string needs the delimiter J because the cache label ends in a parenthesis followed
    // by a quote, which would close a plain R"( literal early.
    const Json inspection = Json::parse(R"J({"pid": 4242, "name": "node",
        "exe_path": "/home/ada/.nvm/bin/node", "cwd": null, "cmd_preview": "node server.js",
        "cpu_percent": 12.5, "memory_mb": 120.3, "run_time_secs": 7500, "parent_pid": 900,
        "parent_name": null, "child_pids": [4243, 4244], "child_count": 2,
        "total_tree_memory_mb": 300.0,
        "associated_caches": [{"path": "/home/ada/.npm/_cacache",
          "label": "Global npm Cache (_cacache)", "size_bytes": 1048576, "size_mb": 1.0,
          "exists": true}],
        "total_cache_bytes": 1048576, "total_cache_mb": 1.0,
        "recommendations": ["Quarantine 1 detected cache file(s).", "Graceful SIGTERM triage."]
})J");
    // 7500 seconds is 2 hours and 300 seconds, shown as 2h 5m. The null cwd leaves out its row
    // altogether. A parent PID without a name is shown as exited, which is a different case from
    // the null parent PID in the process list.
    EXPECT_EQ(render_inspection(inspection, PLAIN),
              "node (PID 4242)\n"
              "  Executable   ~/.nvm/bin/node\n"
              "  Command      node server.js\n"
              "  CPU          12.5%\n"
              "  Memory       120.3 MiB\n"
              "  Running for  2h 5m\n"
              "  Parent       900 (exited)\n"
              "\n"
              "Process tree: 2 descendants, 300.0 MiB with PID 4242\n"
              "  4243 4244\n"
              "\n"
              "Caches: 1 cache, 1.0 MiB\n"
              "     SIZE  LABEL                        PATH\n"
              "  1.0 MiB  Global npm Cache (_cacache)  ~/.npm/_cacache\n"
              "\n"
              "Recommendations\n"
              "  - Quarantine 1 detected cache file(s).\n"
              "  - Graceful SIGTERM triage.\n");
}

TEST(RenderVault, AMissingKeyFailsLoudlyInTestsAndDegradesInARelease) {
    // A renamed or dropped key must fail a test instead of printing a blank; a released kuv
    // still shows what it can rather than nothing.
    const Json odd = Json::parse(R"([{"id": 5}, "text", null])");
    const Json no_zombies = Json::parse(R"({"sludge_items": [], "security_items": []})");
#ifndef NDEBUG
    EXPECT_THROW(render_vault_list(odd, PLAIN), std::logic_error);
    // A try block instead of EXPECT_THROW, because the message has to be read: it must name the
    // missing key in quotes, so that the failure points at what was renamed. An exception of
    // another type would still fail the test.
    try {
        render_scan_report(no_zombies, PLAIN);
        ADD_FAILURE() << "a report without zombie_items rendered";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"zombie_items\""), std::string::npos) << e.what();
    }
#else
    // With NDEBUG defined the same inputs must render without throwing; the text they give is not
    // fixed here.
    EXPECT_NO_THROW(render_vault_list(odd, PLAIN));
    EXPECT_NO_THROW(render_scan_report(no_zombies, PLAIN));
#endif
    // Outside the #if, so it is checked in both kinds of build. Here the reply is a bare path
    // string, a form render_restored accepts beside the object used in a later test.
    EXPECT_EQ(render_restored(Json("/home/ada/dev/x"), PLAIN), "Restored ~/dev/x\n");
}

TEST(RenderSweep, UnitPlanSaysBeforehandWhatGoesAlongAndWhatIsStopped) {
    // running is JSON text, not a bool, because it has three states: "true", "false" and "null".
    // It fills two of the three placeholders, so both units share it. Doubled braces are how fmt
    // writes a single one; a brace added to this JSON must be doubled as well.
    const auto plan = [](bool manager, const char* running) {
        return Json::parse(fmt::format(
            R"({{"manager": {}, "jobs": [
              {{"plist_path": "/h/.config/autostart/a.desktop", "unit": null, "links": 0,
               "folders": 0, "running": null, "override": null}},
              {{"plist_path": "/h/.config/systemd/user/evil.service", "unit": "evil.service",
               "links": 2, "folders": 1, "running": {}, "override": null}},
              {{"plist_path": "/h/.config/systemd/user/b.service", "unit": "b.service",
               "links": 0, "folders": 0, "running": {}, "override": null}}]}})",
            manager, running, running));
    };
    // Pairs a plan with the exact text expected for it.
    struct Case {
        Json plan;
        std::string text;
    };
    // The first three cases differ in manager and running alone: a running unit will be asked to
    // stop, a stopped one is said not to be running, and without a manager the change waits for
    // the next login. The autostart file in these plans has neither a unit nor an override, so it
    // gets no line. Links and folders are named when there are some: evil.service has 2 and 1,
    // b.service has none.
    for (const auto& c : std::vector<Case>{
             {plan(true, "true"),
              "User units:\n"
              "  evil.service: moved with its 2 links and 1 drop-in folder; the running unit will "
              "be asked to stop (systemctl --user stop)\n"
              "  b.service: moved; the running unit will be asked to stop (systemctl --user "
              "stop)\n"},
             {plan(true, "false"),
              "User units:\n  evil.service: moved with its 2 links and 1 drop-in folder; not "
              "running now\n  b.service: moved; not running now\n"},
             {plan(false, "null"),
              "User units:\n  evil.service: moved with its 2 links and 1 drop-in folder; takes "
              "effect at the next login (no user service manager answers)\n  b.service: moved; "
              "takes effect at the next login (no user service manager answers)\n"},
             {Json::parse(R"({"manager": true, "jobs": []})"), ""},
             // Files in system folders stay and are turned off for the person, said apart.
             {Json::parse(R"({"manager": true, "jobs": [
                {"plist_path": "/etc/xdg/autostart/a.desktop", "unit": null, "links": 0,
                 "folders": 0, "running": null,
                 "override": "/home/ada/.config/autostart/a.desktop"},
                {"plist_path": "/etc/systemd/user/s.service", "unit": "s.service", "links": 0,
                 "folders": 0, "running": true,
                 "override": "/home/ada/.config/systemd/user/s.service"}]})"),
              "Turned off for you (system files, not yours to move):\n"
              "  /etc/xdg/autostart/a.desktop: stays where it is; turned off for you by "
              "~/.config/autostart/a.desktop (an entry with Hidden=true); takes effect at the "
              "next login\n"
              "  /etc/systemd/user/s.service: stays where it is; turned off for you by "
              "~/.config/systemd/user/s.service (a link to /dev/null); the running unit will be "
              "asked to stop (systemctl --user stop)\n"}}) {
        // Prints the plan on failure, since the cases carry no names.
        EXPECT_EQ(render_unit_plan(c.plan, PLAIN), c.text) << c.plan.dump();
    }
}

TEST(RenderVault, ARestoredUnitSaysHowToStartItAgain) {
    // was_running is JSON text for the same reason as running in the unit plan: null has to be
    // possible beside true and false.
    const auto details = [](const char* was_running, bool reloaded) {
        return Json{{"restored", "/home/ada/.config/systemd/user/evil.service"},
                    {"unit", "evil.service"},
                    {"was_running", Json::parse(was_running)},
                    {"reloaded", reloaded},
                    {"start_command", "systemctl --user start evil.service"},
                    {"override", nullptr}};
    };
    const std::string restored = "Restored ~/.config/systemd/user/evil.service\n";
    // A unit that had been running is not started by the restore, so the text gives the command to
    // do it by hand.
    EXPECT_EQ(render_restored(details("true", true), PLAIN),
              restored +
                  "evil.service was running before it was moved; it is enabled again, not "
                  "started. To start it now:\n  systemctl --user start evil.service\n");
    // A unit that was not running needs no advice, so the start_command in the reply stays
    // unprinted.
    EXPECT_EQ(render_restored(details("false", true), PLAIN), restored);
    // With reloaded false the unit is enabled from the next login, and the text says so instead of
    // offering the command.
    EXPECT_EQ(render_restored(details("null", false), PLAIN),
              restored + "evil.service is enabled again from the next login.\n");
    // A null unit means an ordinary folder or file, which gets the short line.
    EXPECT_EQ(
        render_restored(
            Json{{"restored", "/home/ada/dev/x"}, {"unit", nullptr}, {"override", nullptr}}, PLAIN),
        "Restored ~/dev/x\n");
    // With an override set nothing was moved back: the system file had stayed in place, and what
    // goes is the person's own file that turned it off. The wording therefore changes from
    // "Restored" to "Turned ... back on".
    EXPECT_EQ(render_restored(Json{{"restored", "/etc/xdg/autostart/a.desktop"},
                                   {"unit", nullptr},
                                   {"override", "/home/ada/.config/autostart/a.desktop"}},
                              PLAIN),
              "Turned /etc/xdg/autostart/a.desktop back on for you: removed "
              "~/.config/autostart/a.desktop\n");
}

TEST(RenderVault, WideIdsAlignAndNarrowTerminalsShortenThemLast) {
    const Json entries = Json::parse(R"([
      {"id": "20250101_090000_target", "original_path": "/home/ada/dev/web/target",
       "quarantine_path": "/q/a", "timestamp": "2025-01-01T09:00:00Z", "size_bytes": 1048576,
       "item_type": "cargo_target"},
      {"id": "20250102_090000_\u6f22\u5b57\u30d7\u30ed\u30b8\u30a7\u30af\u30c8", "original_path": "/home/ada/dev/x",
       "quarantine_path": "/q/b", "timestamp": "2025-01-02T09:00:00Z", "size_bytes": 2048,
       "item_type": "npm_node_modules"},
      {"id": "20250103_090000_tab\tname", "original_path": "/home/ada/tab\tname",
       "quarantine_path": "/q/c", "timestamp": "2025-01-03T09:00:00Z", "size_bytes": 1,
       "item_type": "cache"}
    ])");
    // Every row's SIZE column ends in the same terminal column, CJK id or not.
    const std::string wide = render_vault_list(entries, PLAIN);
    std::istringstream lines(wide);
    std::string line;
    std::getline(lines, line);
    // Measures the heading up to and including SIZE, in terminal columns; the 4 is the length of
    // that word.
    const std::size_t size_end = display_width(line.substr(0, line.find("SIZE") + 4));
    // Stops after the three entries, so the summary line below the table is not taken for a row.
    for (int row = 0; row < 3 && std::getline(lines, line); ++row) {
        // Sizes end in B, KiB or MiB, so the first B followed by the column gap marks the end of
        // the size. The + 1 below takes in the B itself.
        const std::size_t unit = line.find("B  ");
        ASSERT_NE(unit, std::string::npos) << line;
        EXPECT_EQ(display_width(line.substr(0, unit + 1)), size_end) << line;
    }
    // An id with a tab is shown the way a shell reads it back.
    EXPECT_NE(wide.find("$'20250103_090000_tab\\tname'"), std::string::npos) << wide;
    // At unlimited width nothing is cut, so the note about shortened ids must not appear.
    EXPECT_EQ(wide.find("Ids are shortened"), std::string::npos);

    // At 40 columns the type and path columns go first; ids are shortened only then, and the
    // footer says where the whole ids are.
    const std::string narrow = render_vault_list(entries, Style{false, 40, "/home/ada"});
    std::istringstream narrow_lines(narrow);
    for (std::string l; std::getline(narrow_lines, l);) {
        // The summary and the note about ids are sentences, not table rows, and are exempt from
        // the width limit.
        if (l.starts_with("3 items") || l.starts_with("Ids are")) continue;
        EXPECT_LE(display_width(l), 40u) << l;
    }
    EXPECT_EQ(narrow.find("ORIGINAL PATH"), std::string::npos) << narrow;
    // At 22 columns this id still fits and stays whole; shortening applies to ids that are too
    // long, not to the whole column.
    EXPECT_NE(narrow.find("20250101_090000_target"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("Ids are shortened to fit; 'kuv vault --json'"), std::string::npos)
        << narrow;
}

TEST(RenderScanReport, FlaggedAgentPathsLineUp) {
    // The labels differ in length, and so do the words Malicious and Suspicious, so the paths line
    // up only if both columns are padded.
    const Json report = Json::parse(R"({"sludge_items": [], "zombie_items": [],
      "security_items": [
        {"label": "com.a", "plist_path": "/home/ada/Library/LaunchAgents/a.plist",
         "threat_level": "Malicious", "rationale": "x"},
        {"label": "com.much.longer.label", "plist_path": "/home/ada/Library/LaunchAgents/b.plist",
         "threat_level": "Suspicious", "rationale": "y"}]})");
    const std::string text = render_sweep_plan(report, PLAIN);
    const auto a = text.find("~/Library/LaunchAgents/a.plist");
    const auto b = text.find("~/Library/LaunchAgents/b.plist");
    // Both searches must succeed before the positions are used, since npos in the subtraction
    // would give a meaningless number.
    ASSERT_NE(a, std::string::npos) << text;
    ASSERT_NE(b, std::string::npos) << text;
    // Subtracting the position of the preceding newline turns an offset in the text into a column
    // in its line. Bytes serve as columns here because these rows are plain ASCII.
    EXPECT_EQ(a - text.rfind('\n', a), b - text.rfind('\n', b)) << text;
}

}  // namespace
}  // namespace kuv::cli
