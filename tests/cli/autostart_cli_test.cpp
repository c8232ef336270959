#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/support/json.h"
#include "kuv_version.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

TEST(CliVersion, PrintsTheProjectVersion) {
    const auto run = test::run_kuv({"--version"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::string("kuv ") + KUV_VERSION + "\n");
}

// A user's own build of KUV in a hidden folder under /tmp: the kind of place where the
// sentinel flags an unsigned program that starts at login.
class UserBuild {
  public:
    UserBuild() {
        fs::create_directories(bin());
        fs::create_directories(home());
        fs::copy_file(test::kuv_path(), kuv());
        const fs::path built_desktop = fs::path(test::kuv_path()).parent_path() / "kuv-desktop";
        if (fs::exists(built_desktop)) {
            fs::copy_file(built_desktop, desktop());
        } else {
            // Built without the desktop shell: any program file serves the entry.
            fs::copy_file(test::kuv_path(), desktop());
        }
    }

    fs::path bin() const { return dir_ / ".src" / "kuv" / "bin"; }
    fs::path kuv() const { return bin() / "kuv"; }
    fs::path desktop() const { return bin() / "kuv-desktop"; }
    fs::path home() const { return dir_ / "home"; }
    fs::path entry() const { return dir_ / "config" / "autostart" / "com.halvard.kuv.desktop"; }

    std::map<std::string, std::string> env() const {
        return {{"HOME", home().string()},
                {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                {"USERPROFILE", ""},
                {"NO_COLOR", "1"}};
    }
    test::CliRun run(const std::vector<std::string>& args) const {
        return test::run_program(kuv().string(), args, "", env());
    }
    test::CliRun run_other_installation(const std::vector<std::string>& args) const {
        return test::run_kuv(args, "", env());
    }

  private:
    test::TempDir dir_;
};

Json security_items(const test::CliRun& run) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return Json::parse(run.out).at("security_items");
}

TEST(CliAutostart, OnOffAndStatusManageTheEntryOfThisInstallation) {
    UserBuild build;
    auto run = build.run({"autostart"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("does not start at login"), std::string::npos) << run.out;

    run = build.run({"autostart", "on"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(build.desktop().string()), std::string::npos) << run.out;
    ASSERT_TRUE(fs::exists(build.entry()));

    run = build.run({"autostart", "status", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json status = Json::parse(run.out);
    EXPECT_EQ(status.at("starts_at_login"), true);
    EXPECT_EQ(status.at("entry"), build.entry().string());
    EXPECT_EQ(status.at("program"), build.desktop().string());

    // Rated by the installation it belongs to, the entry is KUV's own and harmless; another
    // installation sees an unsigned program in a hidden temporary folder and flags it.
    EXPECT_TRUE(security_items(build.run({"scan", "--json", build.home().string()})).empty());
    const Json flagged =
        security_items(build.run_other_installation({"scan", "--json", build.home().string()}));
    ASSERT_EQ(flagged.size(), 1u) << flagged.dump();
    EXPECT_EQ(flagged[0].at("plist_path"), build.entry().string());

    // The build went away: the entry stays but says what it misses.
    fs::remove(build.desktop());
    run = build.run({"autostart", "status"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("which is missing"), std::string::npos) << run.out;
    run = build.run({"autostart", "on"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("no kuv-desktop beside"), std::string::npos) << run.err;

    run = build.run({"autostart", "off"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(fs::exists(build.entry()));
    EXPECT_TRUE(fs::exists(build.kuv()));

    run = build.run({"autostart", "maybe"});
    EXPECT_EQ(run.exit_code, 2);
}

}  // namespace
}  // namespace kuv
