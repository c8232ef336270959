#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "core/support/clock.h"
#include "core/support/json.h"
#include "tests/process/live_children.h"
#include "tests/sludge/sludge_fixture.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::run_kuv;

using test::MB;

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

// What `kuv sludge ~` once offered as "untouched ... clean working tree": the global npm
// install, a pipx venv, editor extensions' modules, the vault's own items, a committed target/
// and folders a running program was using. None of them is offered, each is kept with its own
// reason (the vault is not even walked), and the idle projects beside them still are.
TEST(SludgeCommands, AHomeOffersOnlyIdleProjectsAndKeepsWhatToolsGitAndProcessesHold) {
    test::TempDir tmp;
    const fs::path home = tmp / "home";
    const TimePoint long_ago = SystemClock().now() - std::chrono::hours(24 * 60);
    const auto big_old = [&](const fs::path& folder) {
        test::artifact_folder(folder, 400 * MB);
        test::set_mtime(folder, long_ago);
    };
    const std::map<std::string, std::string> tool_folders = {
        {".nvm/versions/node/v18.19.0/lib/node_modules", "~/.nvm"},
        {".local/pipx/venvs/poetry/venv", "~/.local/pipx"},
        {".vscode/extensions/ms-python.python-2024.1/node_modules", "~/.vscode"},
        {".vscode-server/extensions/rust-lang.rust-analyzer/node_modules", "~/.vscode-server"},
        {".cache/pre-commit/repo1/node_modules", "~/.cache"},
        {".kuv/helpers/node_modules", "~/.kuv"},
    };
    for (const auto& [rel, place] : tool_folders)
        big_old(home / rel);
    big_old(home / ".kuv/quarantine/node_modules-1718000000/node_modules");

    // A clean repository that committed its target/ (no build file anywhere).
    const fs::path config = home / "dev/config";
    test::init_repo(config);
    test::write_file(config / "target/prod/settings.yaml", "port: 80\n");
    test::commit(config, long_ago, {"target/prod/settings.yaml"});
    big_old(config / "target");

    // Programs at work: one runs inside a node_modules, one keeps a file of a target open.
    big_old(home / "dev/server/node_modules");
    big_old(home / "dev/lsp/target");
    const fs::path server_cwd = home / "dev/server/node_modules";
    test::LiveChild server([&] {
        if (::chdir(server_cwd.c_str()) == 0) ::execlp("sleep", "sleep", "60", nullptr);
    });
    const std::string open_file = (home / "dev/lsp/target/blob.bin").string();
    test::LiveChild lsp([&] {
        if (::chdir("/") == 0 && ::open(open_file.c_str(), O_RDONLY) >= 0)
            ::execlp("sleep", "sleep", "60", nullptr);
    });
    const auto holds = [](std::uint32_t pid, const std::string& what) {
        return test::eventually([&] {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec) == what) return true;
            for (const auto& fd :
                 fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
                if (fs::read_symlink(fd.path(), ec) == what) return true;
            return false;
        });
    };
    ASSERT_TRUE(holds(server.pid(), server_cwd.string()));
    ASSERT_TRUE(holds(lsp.pid(), open_file));

    // Idle projects: one outside any repository, one in a clean repository.
    big_old(home / "dev/old-game/target");
    const fs::path site = home / "dev/site";
    test::init_repo(site);
    test::write_file(site / "index.js", "1");
    test::commit(site, long_ago, {"index.js"});
    big_old(site / "node_modules");

    const auto run = run_kuv({"call", "kuv_measure_sludge",
                              Json{{"targetDir", home.string()}, {"includeKept", true}}.dump()},
                             "", {{"HOME", home.string()}, {"USERPROFILE", ""}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json report = Json::parse(run.out);
    std::set<std::string> offered;
    for (const auto& item : report["items"])
        offered.insert(item["path"].get<std::string>());
    EXPECT_EQ(offered, (std::set<std::string>{(home / "dev/old-game/target").string(),
                                              (site / "node_modules").string()}));

    std::map<std::string, std::string> kept;
    for (const auto& item : report["kept"])
        kept[item["path"].get<std::string>()] = item["reason"].get<std::string>();
    std::map<std::string, std::string> expected = {
        {(config / "target").string(), "holds files tracked by git"},
        {server_cwd.string(), "in use by sleep (pid " + std::to_string(server.pid()) + ")"},
        {(home / "dev/lsp/target").string(),
         "in use by sleep (pid " + std::to_string(lsp.pid()) + ")"},
    };
    for (const auto& [rel, place] : tool_folders)
        expected[(home / rel).string()] = "managed by a tool (" + place + ")";
    EXPECT_EQ(kept, expected) << run.out;
    EXPECT_EQ(report["total_dirs_measured"], expected.size() + offered.size());
    for (const auto& item : report["kept"]) {
        if (item["path"] == (config / "target").string()) {
            EXPECT_EQ(item["rationale"],
                      "Holds 1 file tracked by git (target/prod/settings.yaml), so it is kept: "
                      "moving it would delete them from the project.");
        }
    }

    // The sweep moves the idle projects' folders and nothing else.
    const auto swept = run_kuv({"call", "kuv_sweep_sludge", target_arg(home)}, "",
                               {{"HOME", home.string()}, {"USERPROFILE", ""}});
    EXPECT_EQ(swept.out, "[838860800,0.78,2]\n") << swept.err;
    for (const auto& [path, reason] : expected)
        EXPECT_TRUE(fs::exists(fs::path(path) / "blob.bin")) << path;
    EXPECT_TRUE(fs::exists(config / "target/prod/settings.yaml"));
}

}  // namespace
}  // namespace kuv
