#include <gtest/gtest.h>
#include <unistd.h>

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
    const fs::path loose = tmp / "projects/loose";
    const TimePoint now = SystemClock().now();
    test::init_repo(repo);
    test::write_file(repo / "main.rs", "fn main() {}");
    test::commit(repo, now - std::chrono::hours(24 * 2), {"main.rs"});
    for (const auto& project : {repo, loose}) {
        test::artifact_folder(project / "target", 400 * MB);
        test::set_mtime(project / "target", now - std::chrono::hours(24 * 40 + 1));
    }
    const std::map<std::string, std::string> env = {{"HOME", (tmp / "home").string()},
                                                    {"USERPROFILE", ""}};
    const std::string args = target_arg(tmp / "projects");
    const std::string loose_item = "{\"path\":\"" + (loose / "target").string() +
                                   "\",\"pattern_type\":\"cargo_target\",\"size_bytes\":419430400,"
                                   "\"size_mb\":400.0,\"rationale\":\"Repository untouched for 40 "
                                   "days with clean working tree. Reclaims 400.0 MB.\"}";

    // Committed two days ago: the project is active and its target folder is kept; the folder
    // outside any repository is judged by its own 40 days.
    auto run = run_kuv({"call", "kuv_measure_sludge", args}, "", env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"total_dirs_measured\":2,\"total_bytes_measured\":419430400,"
              "\"total_gb_measured\":0.39,\"items\":[" +
                  loose_item + "]}\n");

    // Asked for, the kept folder is listed after the items, with why.
    run = run_kuv({"call", "kuv_measure_sludge",
                   Json{{"targetDir", (tmp / "projects").string()}, {"includeKept", true}}.dump()},
                  "", env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json with_kept = Json::parse(run.out);
    ASSERT_EQ(with_kept["kept"].size(), 1u) << run.out;
    EXPECT_EQ(with_kept["kept"][0]["path"], (repo / "target").string());
    EXPECT_EQ(with_kept["kept"][0]["reason"], "recently active");
    EXPECT_EQ(with_kept["total_dirs_measured"], 2);
    EXPECT_EQ(with_kept["items"].size(), 1u);

    // Without git nothing can tell whether the repository holds uncommitted work: it is kept.
    auto no_git = env;
    no_git["PATH"] = (tmp / "empty-bin").string();
    run = run_kuv({"call", "kuv_measure_sludge", args}, "", no_git);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"total_dirs_measured\":2,\"total_bytes_measured\":419430400,"
              "\"total_gb_measured\":0.39,\"items\":[" +
                  loose_item + "]}\n");

    run = run_kuv({"call", "kuv_sweep_sludge", args}, "", no_git);
    EXPECT_EQ(run.out, "[419430400,0.39,1]\n");
    EXPECT_FALSE(fs::exists(loose / "target"));
    EXPECT_TRUE(fs::exists(repo / "target"));
    run = run_kuv({"call", "kuv_sweep_sludge", args}, "", no_git);
    EXPECT_EQ(run.out, "[0,0.0,0]\n");
}

// A quiet project with uncommitted work whose repository git refuses to read was once taken as
// clean, and its big artefact reclaimed as "untouched ... with clean working tree".
TEST(SludgeCommands, RepositoryGitCannotReadIsKeptWithItsReason) {
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& repo);
    };
    std::vector<Case> cases = {
        {"corrupt index",
         [](const fs::path& repo) { test::write_file(repo / ".git/index", "not an index"); }},
    };
    // git refuses a repository another user owns ("dubious ownership"); only root can hand
    // one to another user.
    if (::geteuid() == 0) {
        cases.push_back({"owned by another user", [](const fs::path& repo) {
                             for (const auto& entry : fs::recursive_directory_iterator(repo))
                                 ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
                             ASSERT_EQ(::lchown(repo.c_str(), 65534, 65534), 0);
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path repo = tmp / "projects/app";
        const TimePoint now = SystemClock().now();
        test::init_repo(repo);
        test::write_file(repo / "main.rs", "fn main() {}");
        test::commit(repo, now - std::chrono::hours(24 * 40), {"main.rs"});
        test::write_file(repo / "main.rs", "fn main() { uncommitted(); }");
        test::artifact_folder(repo / "target", 400 * MB);
        c.spoil(repo);
        const std::string args = target_arg(tmp / "projects");
        // No system-wide safe.directory may vouch for the foreign owner.
        const std::map<std::string, std::string> env = {
            {"HOME", (tmp / "home").string()}, {"USERPROFILE", ""}, {"GIT_CONFIG_NOSYSTEM", "1"}};

        auto run = run_kuv({"call", "kuv_measure_sludge", args}, "", env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out,
                  "{\"total_dirs_measured\":1,\"total_bytes_measured\":0,"
                  "\"total_gb_measured\":0.0,\"items\":[]}\n");
        run = run_kuv({"call", "kuv_sweep_sludge", args}, "", env);
        EXPECT_EQ(run.out, "[0,0.0,0]\n");
        EXPECT_TRUE(fs::exists(repo / "target"));
    }
}

// The vault keeps names as text, so it refuses a folder whose path is not UTF-8. Measuring used
// to list such a folder as reclaimable, and the sweep then moved nothing.
TEST(SludgeCommands, MeasureAndSweepAgreeOnAFolderTheVaultCannotTake) {
    test::TempDir tmp;
    const fs::path artefact = tmp / "projects" / std::string("caf\xe9") / "node_modules";
    test::artifact_folder(artefact, 400 * MB);
    test::set_mtime(artefact, SystemClock().now() - std::chrono::hours(24 * 100));
    const std::map<std::string, std::string> env = {{"HOME", (tmp / "home").string()},
                                                    {"USERPROFILE", ""}};
    const std::string args = target_arg(tmp / "projects");

    auto run = run_kuv({"call", "kuv_measure_sludge", args}, "", env);
    EXPECT_EQ(run.out,
              "{\"total_dirs_measured\":1,\"total_bytes_measured\":0,\"total_gb_measured\":0.0,"
              "\"items\":[]}\n");
    run = run_kuv({"call", "kuv_sweep_sludge", args}, "", env);
    EXPECT_EQ(run.out, "[0,0.0,0]\n");
    EXPECT_TRUE(fs::exists(artefact));
}

}  // namespace
}  // namespace kuv
