// The user's service manager around a quarantine: asked what a unit is doing before it moves,
// reloaded and asked to stop it afterwards, reloaded again on restore. The container has no
// user manager to run, so a stand-in `systemctl` on PATH records every call it gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/security/user_manager.h"
#include "core/support/json.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

TEST(UserManager, OnlyPlainUnitNamesArePassedOn) {
    // Names may carry an instance after @, a backslash escape or a colon, and the suffix may be
    // service, timer or socket.
    for (const char* good : {"evil.service", "a@x.service", "app-x\\x2dy.timer", "s:1.socket"})
        EXPECT_TRUE(is_valid_unit_name(good)) << good;
    // Each entry breaks the rule its own way: a leading dash would read as an option to systemctl,
    // ".service" has no stem, and a target is refused although it is a real unit type.
    for (const char* bad : {"", "-evil.service", "evil", ".service", "a b.service", "a;b.service",
                            "a/b.service", "evil.target", "$(x).service"})
        EXPECT_FALSE(is_valid_unit_name(bad)) << bad;
    // 250 + 8 = 258 characters, all of them legal, so only the length can be the reason for
    // refusal.
    EXPECT_FALSE(is_valid_unit_name(std::string(250, 'a') + ".service"));
}

// A real systemd --user needs a session this container does not have: checked, not assumed.
TEST(UserManager, RealUserManagerWhereOneRuns) {
    UserManager manager("systemctl", std::chrono::seconds(5));
    if (!manager.reachable())
        GTEST_SKIP() << "no user service manager answers here (systemctl --user "
                        "is-system-running: offline); the stand-in below covers the calls";
    // No answer counts as not enabled here; only a claim that the missing unit is enabled fails.
    EXPECT_FALSE(manager.enabled("kuv-test-not-there.service").value_or(false));
}

// A home with an enabled user unit the scan flags, and a stand-in systemctl that answers as a
// manager in `state` would and writes each call's arguments as one line to `log`.
struct ManagedHome {
    // Must stay the first member: units and log are initialised from it, in declaration order.
    test::TempDir home;
    fs::path units = home / ".config/systemd/user";
    fs::path log = home / "systemctl.log";

    ManagedHome() {
        const fs::path agent = home / ".agent/agent";
        test::write_file(agent, "#!/bin/sh\nexit 0\n");
        fs::permissions(agent, fs::perms::owner_all, fs::perm_options::add);
        test::write_file(units / "evil.service", "[Service]\nExecStart=%h/.agent/agent\n");
        // A drop-in folder belongs to the unit; it is what the plan reports as "folders": 1.
        test::write_file(units / "evil.service.d/x.conf", "[Service]\nEnvironment=A=1\n");
        fs::create_directories(units / "default.target.wants");
        // The relative target resolves from the link's own folder, so it lands on
        // units/evil.service. This is the plan's "links": 1.
        fs::create_symlink("../evil.service", units / "default.target.wants/evil.service");
        const fs::path fake = home / "bin/systemctl";
        test::write_file(fake,
                         "#!/bin/sh\n"
                         "echo \"$*\" >> \"$FAKE_LOG\"\n"
                         "case \"$2\" in\n"
                         "  is-system-running)\n"
                         "    [ \"$FAKE_STATE\" = hang ] && exec /bin/sleep 60\n"
                         "    echo \"$FAKE_STATE\"; [ \"$FAKE_STATE\" = running ];;\n"
                         "  is-enabled) echo enabled;;\n"
                         "  is-active) echo active;;\n"
                         "esac\n");
        fs::permissions(fake, fs::perms::owner_all, fs::perm_options::add);
    }

    std::map<std::string, std::string> env(const std::string& state) const {
        return {{"HOME", home.path().string()},
                {"USERPROFILE", ""},
                {"XDG_CONFIG_HOME", ""},
                {"XDG_RUNTIME_DIR", ""},
                {"PATH", (home / "bin").string()},
                {"FAKE_LOG", log.string()},
                {"FAKE_STATE", state}};
    }

    Json call(const std::string& state, const std::string& command,
              const Json& args = Json::object()) const {
        const auto run = test::run_kuv({"call", command, args.dump()}, "", env(state));
        // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void.
        EXPECT_EQ(run.exit_code, 0) << command << ": " << run.err;
        return Json::parse(run.out.empty() ? "null" : run.out);
    }

    // The calls since the last look, one line each.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        if (!fs::exists(log)) return out;
        std::string text = test::read_file(log);
        fs::remove(log);
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
};

TEST(UserManager, QuarantineAsksStateReloadsAndStopsAndRestoreReloadsAndSaysItRan) {
    ManagedHome h;
    const std::string unit_file = (h.units / "evil.service").string();
    // Said beforehand: what goes along, and that the running unit will be asked to stop.
    EXPECT_EQ(h.call("running", "kuv_security_plan"),
              Json::parse(R"({"manager": true, "jobs": [{"plist_path": ")" + unit_file +
                          R"(", "unit": "evil.service", "links": 1, "folders": 1,
                          "running": true, "override": null}]})"));
    // Planning only asks: no reload or stop appears in the log.
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"--user is-system-running",
                                                   "--user is-enabled -- evil.service",
                                                   "--user is-active -- evil.service"}));

    EXPECT_EQ(h.call("running", "kuv_quarantine_security"), Json(1));
    // The state is asked before the files move, and the reload precedes the stop. The -- keeps the
    // unit name from being read as an option.
    EXPECT_EQ(h.calls(), (std::vector<std::string>{
                             "--user is-system-running", "--user is-enabled -- evil.service",
                             "--user is-active -- evil.service", "--user daemon-reload",
                             "--user stop --no-block -- evil.service"}));
    // symlink_status looks at the link itself. Plain exists would follow it and report false for a
    // link left dangling once its unit file had moved.
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.units / "default.target.wants/evil.service")));

    const Json list = h.call("running", "kuv_quarantine_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(
        h.call("running", "kuv_quarantine_restore", {{"id", list[0]["id"]}, {"details", true}}),
        Json::parse(R"({"restored": ")" + unit_file +
                    R"(", "unit": "evil.service", "was_running": true, "reloaded": true,
                          "start_command": "systemctl --user start evil.service", "override": null})"));
    // The start command is handed back as text, not run. Listing made no calls either, or they
    // would show up here, as the log was last emptied before it.
    EXPECT_EQ(h.calls(),
              (std::vector<std::string>{"--user is-system-running", "--user daemon-reload"}));
    EXPECT_TRUE(fs::is_symlink(h.units / "default.target.wants/evil.service"));

    // The people's command line says how to start it again.
    const auto again = h.call("running", "kuv_quarantine_security");
    // Stops the test here, because the next step indexes the first list entry.
    ASSERT_EQ(again, Json(1));
    h.calls();
    const std::string id = h.call("running", "kuv_quarantine_list")[0]["id"];
    // Run directly rather than through call, which would parse this plain text as JSON.
    const auto human = test::run_kuv({"vault", "restore", id}, "", h.env("running"));
    EXPECT_EQ(human.exit_code, 0) << human.err;
    EXPECT_NE(human.out.find("evil.service was running before it was moved"), std::string::npos)
        << human.out;
    // The surrounding newlines require the command to stand alone on its line, ready to copy.
    EXPECT_NE(human.out.find("\n  systemctl --user start evil.service\n"), std::string::npos)
        << human.out;
}

TEST(UserManager, WithoutAnAnsweringManagerNothingIsAskedButTheFilesStillMove) {
    // offline answers at once with a failing exit code; hang would sleep for 60 seconds, so it
    // covers a manager that never replies.
    for (const char* state : {"offline", "hang"}) {
        SCOPED_TRACE(state);
        ManagedHome h;
        const Json plan = h.call(state, "kuv_security_plan");
        EXPECT_EQ(plan["manager"], false);
        // Null means unknown, which differs from false, a unit known to be stopped.
        EXPECT_EQ(plan["jobs"][0]["running"], nullptr);
        EXPECT_EQ(h.calls(), std::vector<std::string>{"--user is-system-running"});
        EXPECT_EQ(h.call(state, "kuv_quarantine_security"), Json(1));
        // The count of 1 shows the move went ahead, while the single logged line shows that
        // neither a reload nor a stop was tried.
        EXPECT_EQ(h.calls(), std::vector<std::string>{"--user is-system-running"});
        const std::string id = h.call(state, "kuv_quarantine_list")[0]["id"];
        const Json restored =
            h.call(state, "kuv_quarantine_restore", {{"id", id}, {"details", true}});
        EXPECT_EQ(restored["reloaded"], false);
        // Still null at restore, because the state could not be learned when the unit was moved.
        EXPECT_EQ(restored["was_running"], nullptr);
    }
}

}  // namespace
}  // namespace kuv
