#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/autostart/login_start.h"
#include "core/security/desktop_entry.h"
#include "core/security/launch_agent_scan.h"
#include "core/security/threat_assessment.h"
#include "core/security/user_autostart.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

// The sentinel's reading of the autostart folder, as a scan from `own` (KUV's own files) sees it.
std::vector<LaunchAgentRecord> sentinel_reads(const fs::path& folder,
                                              std::vector<fs::path> own = {}) {
    UserAutostartSources sources;
    sources.autostart_folder = folder;
    sources.own_programs = std::move(own);
    sources.package_lists = folder / "no-package-lists";  // no package owns anything
    std::vector<LaunchAgentRecord> records;
    scan_user_autostart(sources, records);
    return records;
}

TEST(LoginStart, EntryStartsExactlyTheProgramWhateverItsPath) {
    // Each path is written, read back by our status and by the sentinel's reader, and must
    // come out as the same file: quoting and escaping are where such entries go wrong.
    for (const std::string& name : std::vector<std::string>{
             "kuv-desktop", "with space/kuv-desktop", "quote\"d/kuv-desktop", "back\\slash/x",
             "dollar$HOME/x", "tick`s'/x", "hash#(paren)/x", "ünïcödé/x", "trailing /x"}) {
        test::TempDir dir;
        const fs::path program = dir / "build" / name;
        test::write_executable(program);
        const fs::path folder = dir / "config" / "autostart";

        const auto status = enable_login_start(folder, program);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->entry, folder / LOGIN_START_FILE);
        EXPECT_TRUE(status->starts_at_login()) << name;
        EXPECT_EQ(status->program, program) << name;
        // Started at login, KUV comes up as a tray icon only: the program, then --hidden.
        const auto entry = parse_desktop_entry(test::read_file(status->entry));
        ASSERT_TRUE(entry && entry->exec) << name;
        const auto args = split_desktop_exec(*entry->exec);
        ASSERT_TRUE(args) << name;
        EXPECT_EQ(*args, (std::vector<std::string>{program.string(), "--hidden"})) << name;

        const auto records = sentinel_reads(folder);
        ASSERT_EQ(records.size(), 1u) << name;
        EXPECT_EQ(records[0].target, program.string()) << name;
        EXPECT_TRUE(records[0].target_exists) << name;
        EXPECT_TRUE(records[0].run_at_load) << name;
        EXPECT_EQ(records[0].label, "KUV");
    }
}

TEST(LoginStart, RefusesPathsAnEntryCannotCarry) {
    for (const auto& program :
         std::vector<fs::path>{"relative/kuv-desktop", "/opt/100%/x", "/opt/line\nbreak/x",
                               "/opt/\xff/x", "/opt/tab\there/x"}) {
        EXPECT_FALSE(login_start_entry_text(program)) << program;
    }
    test::TempDir dir;
    EXPECT_FALSE(enable_login_start(dir / "autostart", "/opt/100%/x"));
    EXPECT_FALSE(fs::exists(dir / "autostart" / LOGIN_START_FILE));
}

TEST(LoginStart, OnReplacesOffRemovesAndStatusReadsWhatIsThere) {
    test::TempDir dir;
    const fs::path folder = dir / "autostart";
    const fs::path old_build = dir / "old" / "kuv-desktop";
    const fs::path new_build = dir / "new" / "kuv-desktop";
    test::write_executable(old_build);
    test::write_executable(new_build);

    EXPECT_FALSE(login_start_status(folder).present);
    ASSERT_TRUE(enable_login_start(folder, old_build));
    ASSERT_TRUE(enable_login_start(folder, new_build));
    EXPECT_EQ(login_start_status(folder).program, new_build);
    // Only the entry: the temporary file of the atomic write is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // The program went away (a deleted build): the entry is there but starts nothing.
    fs::remove(new_build);
    auto status = login_start_status(folder);
    EXPECT_TRUE(status.present);
    EXPECT_TRUE(status.enabled);
    EXPECT_FALSE(status.program_exists);
    EXPECT_FALSE(status.starts_at_login());

    // Switched off by hand the way desktops do it.
    test::write_executable(new_build);
    test::write_file(folder / LOGIN_START_FILE,
                     "[Desktop Entry]\nType=Application\nExec=" + new_build.string() +
                         "\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(login_start_status(folder).starts_at_login());

    const auto off = disable_login_start(folder);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->present);
    EXPECT_FALSE(fs::exists(folder / LOGIN_START_FILE));
    EXPECT_TRUE(disable_login_start(folder)) << "removing an absent entry succeeds";
    EXPECT_TRUE(fs::exists(new_build)) << "the program itself is never touched";
}

TEST(LoginStart, FolderFollowsTheBaseDirectoryRules) {
    using Vars = std::map<std::string, std::string>;
    EXPECT_EQ(login_start_folder(
                  MapEnvironment(Vars{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}})),
              fs::path("/x/cfg/autostart"));
    EXPECT_EQ(
        login_start_folder(MapEnvironment(Vars{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/u"}})),
        fs::path("/home/u/.config/autostart"));
    EXPECT_FALSE(login_start_folder(MapEnvironment(Vars{{"HOME", ""}})));
    EXPECT_FALSE(login_start_folder(MapEnvironment(Vars{})));
}

TEST(LoginStart, SentinelTrustsOurOwnEntryOnlyForOurOwnFile) {
    // A user build in a hidden folder: an unsigned program there is what the sentinel flags.
    test::TempDir dir;
    const fs::path ours = dir / ".src" / "kuv" / "build" / "kuv-desktop";
    const fs::path lookalike = dir / ".cache" / "kuv-desktop";
    test::write_executable(ours);
    test::write_executable(lookalike);
    const fs::path folder = dir / "autostart";
    ASSERT_TRUE(enable_login_start(folder, ours));

    const auto trusted = sentinel_reads(folder, {ours});
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_FALSE(trusted[0].is_unsigned);
    EXPECT_EQ(assess_launch_agent(trusted[0]).action, RecommendedAction::Keep);

    // The same entry seen from another installation, or pointing at a copy, stays flagged.
    for (const auto& own : {std::vector<fs::path>{}, std::vector<fs::path>{lookalike}}) {
        const auto records = sentinel_reads(folder, own);
        ASSERT_EQ(records.size(), 1u);
        const auto verdict = assess_launch_agent(records[0]);
        EXPECT_EQ(verdict.action, RecommendedAction::Quarantine);
        EXPECT_EQ(verdict.threat_level, ThreatLevel::Malicious);
    }
}

}  // namespace
}  // namespace kuv
