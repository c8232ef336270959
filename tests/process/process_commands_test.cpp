#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/commands/command_table.h"
#include "core/process/fake_process_table.h"
#include "core/process/proc_process_table.h"
#include "tests/process/fake_rows.h"
#include "tests/process/live_children.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

using test::eventually;
using test::live_children;
using test::live_state;
using test::LiveChild;

Result<Json> call(const CommandTable& table, std::string_view name, const Json& args = {}) {
    const CommandSpec* spec = find_command_spec(name);
    auto decoded = decode_args(*spec, args.is_null() ? Json::object() : args);
    if (!decoded) throw std::runtime_error(decoded.error());
    Activity activity;
    auto result = (*table.find(name))(*decoded, activity);
    if (!result) return fail(result.error());
    return result->json();
}

CommandTable live_table() {
    return make_command_table(Services{});
}

// A shell with two sleeping children: a tree of three.
struct SleeperTree {
    LiveChild root{std::vector<std::string>{"sh", "-c", "sleep 1000 & sleep 1000 & wait"}};
    std::vector<std::uint32_t> all() {
        std::vector<std::uint32_t> pids{root.pid()};
        for (auto child : live_children(root.pid()))
            pids.push_back(child);
        return pids;
    }
    bool all_in(char state) {
        auto pids = all();
        if (pids.size() != 3) return false;
        for (auto pid : pids) {
            if (live_state(pid) != state) return false;
        }
        return true;
    }
};

TEST(ProcessCommands, FreezeThawAndTerminateATreeOfThree) {
    SleeperTree tree;
    ASSERT_TRUE(eventually([&] { return tree.all_in('S'); }));
    auto pids = tree.all();
    CommandTable table = live_table();
    const Json pid = tree.root.pid();

    EXPECT_EQ(call(table, "kuv_chill_process", {{"pid", pid}, {"freezeOnly", true}}), Json(3));
    EXPECT_TRUE(eventually([&] { return tree.all_in('T'); }));
    EXPECT_EQ(call(table, "kuv_thaw_process", {{"pid", pid}}), Json(3));
    EXPECT_TRUE(eventually([&] { return tree.all_in('S'); }));
    EXPECT_EQ(call(table, "kuv_chill_process", {{"pid", pid}, {"freezeOnly", false}}), Json(3));

    int status = tree.root.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    for (std::uint32_t child : {pids[1], pids[2]}) {
        EXPECT_TRUE(eventually([&] {
            auto state = live_state(child);
            return !state || *state == 'Z';
        })) << child;
    }
}

// A table that says what the tests need, over real processes so signals really land.
CommandTable table_over(std::vector<ProcessInfo> rows) {
    Services services;
    services.new_process_table = [rows] { return std::make_unique<FakeProcessTable>(rows); };
    return make_command_table(services);
}

ProcessInfo live_row(std::uint32_t pid, std::optional<std::uint32_t> parent) {
    ProcProcessTable live;
    refresh_process_table(live);
    ProcessInfo info = *live.find(pid);
    info.parent_pid = parent;
    return info;
}

TEST(ProcessCommands, IdsThatMustNeverBeSignalled) {
    LiveChild sleeper({"sleep", "1000"});
    ASSERT_TRUE(eventually([&] { return live_state(sleeper.pid()) == 'S'; }));
    const std::uint32_t self = static_cast<std::uint32_t>(getpid());

    // The tree of init is the whole machine and ids above 2^31-1 are negative to kill(): no
    // process of such a tree is touched. The sleeper stands in for everything else.
    for (std::uint32_t root : {1u, 2147483648u, 4294967295u}) {
        CommandTable table = table_over({live_row(1, std::nullopt), live_row(sleeper.pid(), root)});
        EXPECT_EQ(call(table, "kuv_chill_process", {{"pid", root}, {"freezeOnly", true}}), Json(0))
            << root;
        EXPECT_EQ(call(table, "kuv_chill_process", {{"pid", root}, {"freezeOnly", false}}), Json(0))
            << root;
    }
    EXPECT_EQ(live_state(sleeper.pid()), 'S');

    // A tree holding our own process is refused whole, closing and pausing alike; what it
    // started can still be paused on its own.
    CommandTable table = table_over({live_row(self, std::nullopt), live_row(sleeper.pid(), self)});
    for (const bool freeze : {true, false}) {
        const auto refused =
            call(table, "kuv_chill_process", {{"pid", self}, {"freezeOnly", freeze}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "The tree of PID " + std::to_string(self) +
                                       " holds KUV itself (PID " + std::to_string(self) +
                                       "); nothing was touched");
    }
    EXPECT_EQ(live_state(sleeper.pid()), 'S');
    EXPECT_EQ(call(table, "kuv_chill_process", {{"pid", sleeper.pid()}, {"freezeOnly", true}}),
              Json(1));
    EXPECT_TRUE(eventually([&] { return live_state(sleeper.pid()) == 'T'; }));
    EXPECT_EQ(call(table, "kuv_thaw_process", {{"pid", self}}), Json(1));
    EXPECT_TRUE(eventually([&] { return live_state(sleeper.pid()) == 'S'; }));

    // An id that is not running: nothing to signal.
    EXPECT_EQ(call(live_table(), "kuv_chill_process", {{"pid", 4194305u}, {"freezeOnly", false}}),
              Json(0));
}

TEST(ProcessCommands, ChillProcsTerminatesOnlyZombiesOfTheSnapshot) {
    LiveChild judged({"sleep", "1000"});
    LiveChild bystander({"sleep", "1000"});
    ASSERT_TRUE(eventually(
        [&] { return live_state(judged.pid()) == 'S' && live_state(bystander.pid()) == 'S'; }));
    auto orphan = [&](std::uint32_t pid, float cpu) {
        ProcessInfo info = live_row(pid, 999999);  // parent gone
        info.cpu_percent = cpu;
        info.run_time_secs = 4000;
        return info;
    };
    // The table says which processes are runaway orphans; the signals are real.
    CommandTable table = table_over({orphan(judged.pid(), 95.0f), orphan(bystander.pid(), 1.0f)});

    EXPECT_EQ(call(table, "kuv_chill_procs"), Json(1));
    int status = judged.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(live_state(bystander.pid()), 'S');
}

// Each case lists a set of shown zombies against the table as it is when the chill runs; the
// children are real, so a signal that reaches one is seen.
TEST(ProcessCommands, ChillProcsAsksOnlyTheShownZombies) {
    struct Case {
        const char* what;
        bool shown;                ///< listed to the person
        std::uint64_t tick_shift;  ///< added to the start time shown: another process took the pid
        bool asked;
        const char* left_alone;  ///< the reason given, or null when not reported
    };
    const Case cases[] = {
        {"shown as it is", true, 0, true, nullptr},
        {"a zombie that appeared after the list", false, 0, false, nullptr},
        {"a shown pid now naming another process", true, 1, false,
         "The PID now names another process; left alone"},
    };
    std::vector<std::unique_ptr<LiveChild>> children;
    std::vector<ProcessInfo> rows;
    Json shown = Json::array();
    for (const auto& c : cases) {
        children.push_back(std::make_unique<LiveChild>(std::vector<std::string>{"sleep", "1000"}));
        const auto pid = children.back()->pid();
        ASSERT_TRUE(eventually([&] { return live_state(pid) == 'S'; })) << c.what;
        ProcessInfo info = live_row(pid, 999999);  // parent gone, busy for an hour: a zombie
        info.cpu_percent = 95.0f;
        info.run_time_secs = 4000;
        rows.push_back(info);
        if (c.shown)
            shown.push_back({{"pid", pid}, {"startTicks", info.start_ticks + c.tick_shift}});
    }
    // Shown and gone by now: reported, never asked.
    shown.push_back({{"pid", 4194305u}, {"startTicks", 7}});
    CommandTable table = table_over(rows);

    const auto reply = call(table, "kuv_chill_procs", {{"processes", shown}, {"outcomes", true}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["reply"], Json(1));
    EXPECT_EQ((*reply)["not_moved"], Json::array());
    Json expected_left = Json::array();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        if (c.left_alone)
            expected_left.push_back({{"pid", children[i]->pid()}, {"error", c.left_alone}});
        if (c.asked) {
            const int status = children[i]->wait();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.what;
        } else {
            EXPECT_EQ(live_state(children[i]->pid()), 'S') << c.what;
        }
    }
    expected_left.push_back({{"pid", 4194305u}, {"error", "No longer running; left alone"}});
    EXPECT_EQ((*reply)["not_asked"], expected_left);

    // Without `outcomes` the reply stays the count; an empty list asks no one.
    EXPECT_EQ(call(table, "kuv_chill_procs", {{"processes", Json::array()}}), Json(0));
    for (std::size_t i = 1; i < std::size(cases); ++i)
        EXPECT_EQ(live_state(children[i]->pid()), 'S') << cases[i].what;
}

TEST(ProcessCommands, TelemetryThroughTheCli) {
    auto active = test::run_kuv({"call", "kuv_get_active_processes"});
    ASSERT_EQ(active.exit_code, 0) << active.err;
    Json list = Json::parse(active.out);
    ASSERT_TRUE(list.is_array());
    EXPECT_LE(list.size(), 50u);

    auto memory = test::run_kuv({"call", "kuv_get_memory_stats"});
    ASSERT_EQ(memory.exit_code, 0) << memory.err;
    Json stats = Json::parse(memory.out);
    EXPECT_GT(stats["used_gb"].get<double>(), 0.0);
    EXPECT_NE(stats["app_resident_mb"].get<double>(), 88.0);  // the CLI finds itself
    EXPECT_EQ(stats["top_consumers"].size(), 6u);

    auto trim = test::run_kuv({"call", "kuv_trim_memory"});
    EXPECT_EQ(trim.out, "\"System memory trim requested.\"\n");
    auto apps = test::run_kuv({"call", "kuv_get_gui_apps"});
    EXPECT_EQ(apps.exit_code, 0) << apps.err;
}

TEST(ProcessCommands, ActivateAppRaisesTheWindowOfThatProcess) {
    test::TempDir dir;
    // A window manager tool that lists two windows and records what it is asked to raise.
    const auto tool = dir / "wmctrl";
    test::write_file(tool,
                     "#!/bin/sh\n"
                     "if [ \"$1\" = -lp ]; then\n"
                     "  echo '0x01a00003  0 777 host Editor'\n"
                     "  echo '0x01c00005  0 4242 host Terminal window'\n"
                     "else echo \"$@\" >> \"$(dirname \"$0\")/raised\"; fi\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    const std::string path = dir.path().string() + ":/usr/bin:/bin";

    auto found =
        test::run_kuv({"call", "kuv_activate_app", R"({"pid": 4242})"}, "", {{"PATH", path}});
    EXPECT_EQ(found.out, "null\n");
    EXPECT_EQ(test::read_file(dir / "raised"), "-i -a 0x01c00005\n");

    auto missing =
        test::run_kuv({"call", "kuv_activate_app", R"({"pid": 5})"}, "", {{"PATH", path}});
    EXPECT_EQ(missing.out, "null\n");
    EXPECT_EQ(test::read_file(dir / "raised"), "-i -a 0x01c00005\n");

    // No window tool at all: still null, nothing else happens.
    auto none = test::run_kuv({"call", "kuv_activate_app", R"({"pid": 4242})"}, "",
                              {{"PATH", dir.path().string() + "/none"}});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "null\n");
}

}  // namespace
}  // namespace kuv
