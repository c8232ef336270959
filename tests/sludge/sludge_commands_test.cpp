#include <gtest/gtest.h>

#include "core/support/clock.h"
#include "core/support/json.h"
#include "tests/sludge/sludge_fixture.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::run_kuv;

constexpr std::uint64_t MB = 1048576;

std::string target_arg(const fs::path& dir) {
    return Json{{"targetDir", dir.string()}}.dump();
}

TEST(SludgeCommands, MissingTargetMeasuresNothingAndSweepStillOpensTheVault) {
    test::TempDir tmp;
    const std::map<std::string, std::string> env = {{"HOME", (tmp / "home").string()},
                                                    {"USERPROFILE", ""}};
    const std::string args = target_arg(tmp / "missing");

    auto run = run_kuv({"call", "kuv_measure_sludge", args}, "", env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"total_dirs_measured\":0,\"total_bytes_measured\":0,\"total_gb_measured\":0.0,"
              "\"items\":[]}\n");

    run = run_kuv({"call", "kuv_sweep_sludge", args}, "", env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "[0,0.0,0]\n");
    EXPECT_TRUE(fs::is_directory(tmp / "home/.kuv/quarantine"));
}

TEST(SludgeCommands, SweepFailsWithTheVaultErrorAfterMovingNothing) {
    test::TempDir tmp;
    test::artifact_folder(tmp / "p/target", 400 * MB);
    test::set_mtime(tmp / "p/target", SystemClock().now() - std::chrono::hours(24 * 60));
    test::write_file(tmp / "home/.kuv", "a file where the vault's parent folder should be");

    const auto run = run_kuv({"call", "kuv_sweep_sludge", target_arg(tmp.path())}, "",
                             {{"HOME", (tmp / "home").string()}, {"USERPROFILE", ""}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Not a directory\n");
    EXPECT_TRUE(fs::exists(tmp / "p/target/blob.bin"));
}

TEST(SludgeCommands, MeasureThenSweepWithAndWithoutGit) {
    test::TempDir tmp;
    const fs::path repo = tmp / "projects/app";
    const TimePoint now = SystemClock().now();
    test::init_repo(repo);
    test::write_file(repo / "main.rs", "fn main() {}");
    test::commit(repo, now - std::chrono::hours(24 * 2), {"main.rs"});
    test::artifact_folder(repo / "target", 400 * MB);
    test::set_mtime(repo / "target", now - std::chrono::hours(24 * 40 + 1));
    const std::map<std::string, std::string> env = {{"HOME", (tmp / "home").string()},
                                                    {"USERPROFILE", ""}};
    const std::string args = target_arg(tmp / "projects");

    // Committed two days ago: the project is active and its target folder is kept.
    auto run = run_kuv({"call", "kuv_measure_sludge", args}, "", env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"total_dirs_measured\":1,\"total_bytes_measured\":0,\"total_gb_measured\":0.0,"
              "\"items\":[]}\n");

    // Without git on the search path the folder's own 40 days decide.
    auto no_git = env;
    no_git["PATH"] = (tmp / "empty-bin").string();
    run = run_kuv({"call", "kuv_measure_sludge", args}, "", no_git);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"total_dirs_measured\":1,\"total_bytes_measured\":419430400,"
              "\"total_gb_measured\":0.39,\"items\":[{\"path\":\"" +
                  (repo / "target").string() +
                  "\",\"pattern_type\":\"cargo_target\",\"size_bytes\":419430400,"
                  "\"size_mb\":400.0,\"rationale\":\"Repository untouched for 40 days "
                  "with clean working tree. Reclaims 400.0 MB.\"}]}\n");

    run = run_kuv({"call", "kuv_sweep_sludge", args}, "", no_git);
    EXPECT_EQ(run.out, "[419430400,0.39,1]\n");
    EXPECT_FALSE(fs::exists(repo / "target"));
    run = run_kuv({"call", "kuv_sweep_sludge", args}, "", no_git);
    EXPECT_EQ(run.out, "[0,0.0,0]\n");
}

}  // namespace
}  // namespace kuv
