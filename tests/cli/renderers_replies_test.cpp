// Every renderer fed the real reply of its command, run on a home folder made for it: a renamed
// or dropped key in a reply throws in these (debug) builds, so it fails here instead of
// printing a blank in the terminal.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "cli/renderers.h"
#include "core/commands/command_table.h"
#include "core/commands/services.h"
#include "core/support/environment.h"
#include "tests/test_support/command_call.h"
#include "tests/test_support/temp_dir.h"

namespace kuv::cli {
namespace {

namespace fs = std::filesystem;

// Colour off and 80 columns, as on an ordinary terminal.
const Style PLAIN{false, 80, ""};

// Builds a home folder with one old and one fresh build folder and a flagged login entry, then a
// command table whose HOME points at it. The folders have to exist before a test calls a command.
// dir_ is declared before table_, so the table is destroyed first and the temporary folder
// outlives it.
class RealReplies : public ::testing::Test {
  protected:
    RealReplies() {
        const fs::path modules = dev() / "app" / "node_modules";
        fs::create_directories(modules);
        { std::ofstream big(modules / "big.bin"); }
        // Sets the length to 400 MiB without writing that much data; the file must already exist,
        // which is why it is created and closed just above.
        fs::resize_file(modules / "big.bin", std::uintmax_t{400} << 20);
        // 40 * 86400 seconds puts the folder 40 days in the past. The times are set after big.bin
        // is created, because adding an entry to a folder renews its modification time.
        const timeval old{std::time(nullptr) - 40 * 86400, 0};
        const timeval times[2] = {old, old};
        ::utimes(modules.c_str(), times);
        fs::create_directories(dev() / "app" / "target");
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before any command looks.
        std::ofstream(dev() / "app" / "target" / "out.bin") << "fresh";
        // A login entry that starts a program from a hidden folder: flagged.
        fs::create_directories(home() / ".config" / "autostart");
        std::ofstream(home() / ".config" / "autostart" / "updater.desktop")
            << "[Desktop Entry]\nType=Application\nName=Updater\nExec=" << home().string()
            << "/.cache/.x/run\n";
        fs::create_directories(home() / ".cache" / ".x");
        std::ofstream(home() / ".cache" / ".x" / "run") << "#!/bin/sh\n";

        Services services;
        // The map holds HOME and, when set, PATH; no other variable of the test process is passed
        // on.
        std::map<std::string, std::string> vars{{"HOME", home().string()}};
        if (const char* path = std::getenv("PATH")) vars["PATH"] = path;
        services.env = std::make_shared<MapEnvironment>(vars);
        table_ = std::make_unique<CommandTable>(make_command_table(services));
    }

    fs::path home() const { return dir_.path() / "home"; }
    fs::path dev() const { return home() / "dev"; }

    // A failed command is recorded as a test failure but does not stop the test: the caller gets a
    // null Json and goes on, so one run can report several broken commands.
    Json call(std::string_view name, const Json& args = Json::object()) {
        auto reply = test::call_command(*table_, name, args);
        EXPECT_TRUE(reply.has_value()) << name << ": " << (reply ? "" : reply.error());
        return reply ? *reply : Json();
    }

    test::TempDir dir_;
    std::unique_ptr<CommandTable> table_;
};

TEST_F(RealReplies, EveryRendererReadsOnlyKeysItsReplyHas) {
    const Json target{{"targetDir", dev().string()}};
    // Works on a copy, so target stays as it is for the later calls.
    auto with = [&](const char* key, const Json& value) {
        Json args = target;
        args[key] = value;
        return args;
    };

    // The scans come before the sweep further down, which takes a folder out of the tree they
    // read.
    const Json scan = call("kuv_scan", target);
    const Json scan_kept = call("kuv_scan", with("includeKept", true));
    const Json plan = call("kuv_scan", with("includeTargets", true));
    // With an empty list no renderer would touch the keys of a folder item, and the checks below
    // would pass without testing them.
    ASSERT_FALSE(scan.value("sludge_items", Json::array()).empty()) << scan.dump();
    EXPECT_NO_THROW(render_scan_report(scan, PLAIN));
    EXPECT_NO_THROW(render_scan_report(scan_kept, PLAIN));
    EXPECT_NO_THROW(render_sweep_plan(plan, PLAIN));
    EXPECT_NO_THROW(sweep_choice(plan));
    EXPECT_NO_THROW(scan_is_empty(scan));

    // Passes on the paths the scan itself flagged, so the unit plan is asked about the login entry
    // the constructor wrote.
    Json flagged = Json::array();
    for (const auto& item : scan.value("security_items", Json::array()))
        flagged.push_back(item.value("plist_path", std::string()));
    EXPECT_NO_THROW(render_unit_plan(call("kuv_security_plan", Json{{"paths", flagged}}), PLAIN));

    const std::vector<std::string> walked{dev().string()};
    EXPECT_NO_THROW(render_measure_report(call("kuv_measure_sludge", target), walked, PLAIN));
    EXPECT_NO_THROW(render_measure_report(call("kuv_measure_sludge", with("includeKept", true)),
                                          walked, PLAIN));

    const Json processes = call("kuv_get_active_processes");
    EXPECT_NO_THROW(render_active_processes(processes, PLAIN));
    EXPECT_NO_THROW(
        render_chill_plan(call("kuv_get_active_processes", Json{{"includeTargets", true}}), PLAIN));
    EXPECT_NO_THROW(
        render_memory_stats(call("kuv_get_memory_stats"), call("kuv_get_system_memory"), PLAIN));
    // The test's own PID is certain to name a running process.
    EXPECT_NO_THROW(render_inspection(
        call("kuv_inspect_process", Json{{"pid", static_cast<std::uint32_t>(::getpid())}}), PLAIN));
    EXPECT_NO_THROW(render_gui_apps(call("kuv_get_gui_apps"), PLAIN));

    // A sweep of nothing (no path, no process) still answers with every key.
    Json nothing = with("paths", Json::array());
    nothing["processes"] = Json::array();
    nothing["outcomes"] = true;
    const Json swept = call("kuv_sweep", nothing);
    EXPECT_NO_THROW(render_sweep_report(swept.value("reply", Json()), PLAIN));
    EXPECT_NO_THROW(render_not_moved(swept.value("not_moved", Json::array()), PLAIN));
    EXPECT_NO_THROW(
        render_not_asked(swept.value("not_asked", Json::array()), Json::array(), PLAIN));

    // The reclaimable folder into the vault and back.
    Json sludge = target;
    sludge["outcomes"] = true;
    const Json moved = call("kuv_sweep_sludge", sludge);
    EXPECT_NO_THROW(render_sludge_sweep(moved.value("reply", Json()), PLAIN, 0));
    EXPECT_NO_THROW(render_not_moved(moved.value("not_moved", Json::array()), PLAIN));
    const Json vault = call("kuv_quarantine_list");
    // Has to be fatal, since vault[0] is read below. One entry is expected although the home has
    // two build folders.
    ASSERT_EQ(vault.size(), 1u) << vault.dump();
    EXPECT_NO_THROW(render_vault_list(vault, PLAIN));
    const Json restored = call("kuv_quarantine_restore", Json{{"id", vault[0]["id"]}});
    EXPECT_NO_THROW(render_restored(restored, PLAIN));
    // Lists the vault once more after the restore.
    EXPECT_NO_THROW(render_vault_list(call("kuv_quarantine_list"), PLAIN));
}

}  // namespace
}  // namespace kuv::cli
