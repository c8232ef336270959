// What keeps a folder out of a sweep although it is named like build output: the tool-managed
// places of a home folder, files git tracks, running processes, and the vault, which is never
// walked. Also how the git checks of many repositories run: batched, a few at once, cancellable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/support/activity.h"
#include "core/support/environment.h"
#include "core/telemetry/sludge/artifact_patterns.h"
#include "core/telemetry/sludge/artifact_verdict.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/folder_users.h"
#include "core/telemetry/sludge/git_activity.h"
#include "tests/process/live_children.h"
#include "tests/sludge/sludge_fixture.h"
#include "tests/test_support/slow_git.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::artifact_folder;

using test::CLOCK;
using test::MB;

// Paths are given relative to the home folder, and the answer is the tool's own folder, not the
// artefact. Names have to match as whole components: ".vscode-server" is its own place rather than
// ".vscode", and "snapshots" is not "snap". Some places are two components deep, so "go/pkg" is a
// tool's while "go/src" beside it is not.
TEST(ToolPlace, NamesTheHomesToolFoldersAndNothingElse) {
    const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
        {".nvm/versions/node/v18/lib/node_modules", ".nvm"},
        {".npm/_npx/1/node_modules", ".npm"},
        {".vscode/extensions/a/node_modules", ".vscode"},
        {".vscode-server/extensions/a/node_modules", ".vscode-server"},
        {".cargo-old/registry/x/target", ".cargo-old"},
        {".local/pipx/venvs/poetry/venv", ".local/pipx"},
        {".local/share/virtualenvs/app/.venv", ".local/share"},
        {".local/pipx", ".local/pipx"},
        {"go/pkg/mod/github.com/x/node_modules", "go/pkg"},
        {"snap/code/common/node_modules", "snap"},
        {".kuv/x/node_modules", ".kuv"},
        // The person's own folders, also ones that merely begin like a tool's.
        {"dev/app/node_modules", std::nullopt},
        {".nvmrc-projects/app/node_modules", std::nullopt},
        {".local/bin-src/app/target", std::nullopt},
        {".localx/pipx/venv", std::nullopt},
        {"go/src/github.com/me/app/node_modules", std::nullopt},
        {"snapshots/app/target", std::nullopt},
    };
    for (const auto& [below_home, place] : cases)
        EXPECT_EQ(tool_place(below_home), place) << below_home;
}

// A lookup goes from a folder to a process path at or below it. Comparing bare text would be
// wrong: "/h/dev/web-old/node_modules-x/a" begins with "/h/dev/web-old/node_modules" but does not
// lie in it, so the match has to end at a slash. A trailing slash on the question changes nothing.
TEST(FolderUsers, AnswersForTheFolderAndWhatLiesBelowItOnly) {
    FolderUsers users;
    users.add("/h/dev/web/node_modules/.bin/vite", {"node", 10});
    users.add("/h/dev/api/target", {"cargo", 11});
    users.add("/h/dev/web-old/node_modules-x/a", {"vim", 12});
    // Sealing comes after the last add and before the first lookup; keep that order when adding
    // entries.
    users.seal();
    const std::vector<std::pair<std::string_view, std::optional<FolderUser>>> cases = {
        {"/h/dev/web/node_modules", FolderUser{"node", 10}},
        {"/h/dev/web/node_modules/", FolderUser{"node", 10}},
        {"/h/dev/api/target", FolderUser{"cargo", 11}},
        {"/h/dev/web-old/node_modules", std::nullopt},  // only a sibling with a longer name
        {"/h/dev/api/target/debug", std::nullopt},      // the holder is above, not below
        {"/h/dev/api/targ", std::nullopt},
    };
    for (const auto& [folder, user] : cases) {
        // user_of returns a null pointer when nobody uses the folder. Copying the result into an
        // optional lets one comparison cover both the found and the not found rows.
        const FolderUser* found = users.user_of(folder);
        EXPECT_EQ(found ? std::optional(*found) : std::nullopt, user) << folder;
    }
}

// Three children each hold a different folder in one way: as working folder, through an open file,
// or by running a program stored in it. Each becomes a sleep process by exec, which keeps the
// process id, so the pid known to the test is also the one the live reading must report.
TEST(FolderUsers, ReadsWorkingFoldersOpenFilesAndMappedFilesOfRealProcesses) {
    test::TempDir tmp;
    // Canonical, because the paths the system reports for a process have their links resolved; a
    // temp folder reached through a link would not match otherwise.
    const fs::path in_cwd = fs::canonical(tmp.path()) / "a/node_modules";
    const fs::path opened = fs::canonical(tmp.path()) / "b/target/lock";
    const fs::path mapped = fs::canonical(tmp.path()) / "c/.venv/bin/sleep";
    fs::create_directories(in_cwd);
    test::write_file(opened, "x");
    fs::create_directories(mapped.parent_path());
    // Running a copy makes the program file itself live inside the .venv, so the mapping points
    // there and not at /bin.
    fs::copy_file("/bin/sleep", mapped);
    fs::permissions(mapped, fs::perms::owner_all);

    test::LiveChild cwd_user([&] {
        if (::chdir(in_cwd.c_str()) == 0) ::execlp("sleep", "sleep", "60", nullptr);
    });
    // The descriptor is opened without O_CLOEXEC, so it stays open across the exec and the
    // sleeping process still holds the file.
    test::LiveChild fd_user([&] {
        if (::open(opened.c_str(), O_RDONLY) >= 0) ::execlp("sleep", "sleep", "60", nullptr);
    });
    test::LiveChild map_user([&] { ::execl(mapped.c_str(), "sleep", "60", nullptr); });
    // What is looked up is the artefact folder, not the file in use: "b/target/lock" leads to
    // "b/target", and "c/.venv/bin/sleep" goes up two levels to "c/.venv".
    const std::vector<std::pair<fs::path, std::uint32_t>> expected = {
        {in_cwd, cwd_user.pid()},
        {opened.parent_path(), fd_user.pid()},
        {mapped.parent_path().parent_path(), map_user.pid()}};
    // The children set themselves up after fork; read until all three show.
    FolderUsers users;
    ASSERT_TRUE(test::eventually([&] {
        // Each try takes a whole new reading, and the one that satisfied all three rows stays in
        // `users` for the checks below.
        users = FolderUsers::read_live();
        for (const auto& [folder, pid] : expected) {
            const FolderUser* user = users.user_of(folder.string());
            if (user == nullptr || user->pid != pid) return false;
        }
        return true;
    }));
    EXPECT_EQ(users.user_of(in_cwd.string())->name, "sleep");
    EXPECT_EQ(users.user_of((tmp / "d").string()), nullptr);
}

// The result has one entry per artefact, in the order they were passed, each with a count and the
// first file found. "target" gets 2 from the two paths below it; "targets/other" does not count,
// as the name must be followed by a slash. "api/target" gets nothing, since paths are matched from
// the repository root.
TEST(TrackedIn, CountsEachListedFileForTheArtefactHoldingIt) {
    using namespace std::string_literals;
    // Entries end in NUL bytes. The s suffix keeps the full length; as a plain C string the
    // listing would end after the first entry.
    const std::string listing =
        "target/prod/settings.yaml\0target/a\0web/node_modules/x/index.js\0README\0"
        "targets/other\0"s;
    const auto tracked = tracked_in(listing, {"target", "web/node_modules", "api/target"});
    ASSERT_EQ(tracked.size(), 3u);
    EXPECT_EQ(tracked[0], (TrackedFiles{2, "target/prod/settings.yaml"}));
    EXPECT_EQ(tracked[1], (TrackedFiles{1, "web/node_modules/x/index.js"}));
    EXPECT_EQ(tracked[2], TrackedFiles{});
}

// A "git" first on PATH that notes each run's arguments, then runs the real one.
class LoggingGit {
  public:
    // The real git is looked up before PATH changes and is written into the script as a full path.
    // If the script ran plain "git" it would find itself and loop.
    LoggingGit() {
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "/usr/bin:/bin";
        std::string real;
        // Walks the PATH entries until one holds an executable git. With "/usr/bin:/bin" the first
        // entry ends at 8 and the second starts at 9; it has no colon after it, so it ends at the
        // size, 13, and the next start of 14 stops the loop.
        for (std::size_t at = 0; real.empty() && at <= old_path_.size();) {
            const std::size_t end = std::min(old_path_.find(':', at), old_path_.size());
            const fs::path candidate = fs::path(old_path_.substr(at, end - at)) / "git";
            if (::access(candidate.c_str(), X_OK) == 0) real = candidate.string();
            at = end + 1;
        }
        // "$*" puts a run's arguments on one log line, while "$@" passes them on unchanged, spaces
        // included. The exec replaces the shell, so the caller gets git's own output and exit
        // status.
        test::write_file(dir_ / "bin/git", "#!/bin/sh\necho \"$*\" >> '" + log().string() +
                                               "'\nexec '" + real + "' \"$@\"\n");
        fs::permissions(dir_ / "bin/git", fs::perms::owner_all);
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    }
    ~LoggingGit() { ::setenv("PATH", old_path_.c_str(), 1); }

    fs::path log() const { return dir_ / "runs.log"; }
    // The word may stand anywhere in a logged line, a path argument included. With no log file yet
    // the stream fails to open and the result is empty.
    std::vector<std::string> runs_with(std::string_view word) const {
        std::ifstream in(log());
        std::vector<std::string> runs;
        for (std::string line; std::getline(in, line);)
            if (line.find(word) != std::string::npos) runs.push_back(line);
        return runs;
    }

  private:
    test::TempDir dir_;
    std::string old_path_;
};

// Four artefacts in two repositories must cost two listings and two status runs, so the git work
// grows with repositories and not with artefacts.
TEST(GitChecks, OneListingPerRepositoryCoversAllItsArtefactsAndKeepsTrackedOnes) {
    test::TempDir tmp;
    const fs::path root = tmp / "dev";
    // A monorepo with three artefacts, one of them holding a committed file, and a second
    // repository whose only artefact is untracked.
    const fs::path mono = root / "mono";
    test::init_repo(mono);
    test::write_file(mono / "web/node_modules/patched/index.js", "1");
    test::commit(mono, test::days_before_now(60), {"web/node_modules/patched/index.js"});
    // Square brackets are glob characters in a git pathspec; the folder named "[x]" checks that
    // such a name is still handled as itself.
    for (const char* rel : {"web/node_modules", "api/target", "tools/[x]/target"}) {
        artifact_folder(mono / rel, 400 * MB);
        // Set after the blob is written, because creating a file in a folder updates that folder's
        // modification time.
        test::set_mtime(mono / rel, test::days_before_now(60));
    }
    const fs::path other = root / "other";
    test::init_repo(other);
    test::write_file(other / "main.rs", "");
    test::commit(other, test::days_before_now(60), {"main.rs"});
    artifact_folder(other / "target", 400 * MB);

    // Put on PATH after both repositories are built, so the log holds the scan's runs and not
    // those of the setup.
    LoggingGit git;
    ScanSurroundings surroundings(std::nullopt, std::nullopt, FolderUsers{});
    const auto findings = scan_directory(root, surroundings, CLOCK);
    ASSERT_EQ(findings.size(), 4u);
    EXPECT_EQ(git.runs_with("ls-files").size(), 2u);
    EXPECT_EQ(git.runs_with("status").size(), 2u);
    for (const auto& finding : findings) {
        const bool tracked = finding.location == mono / "web/node_modules";
        EXPECT_EQ(finding.tracked.count, tracked ? 1u : 0u) << finding.path;
        // At 400 MB and 60 days each folder is past the size and age limits, so the committed file
        // is what keeps web/node_modules. The blobs are untracked, so this also needs untracked
        // artefacts not to count as a dirty worktree.
        EXPECT_EQ(assess_artifact(finding).reclaim, !tracked) << finding.path;
    }
}

// The scan runs on its own thread, so that the test can watch the fake git processes start and
// then cancel through the shared Activity.
TEST(GitChecks, RunSeveralRepositoriesAtOnceAndACancelEndsEveryRunningGit) {
    test::TempDir tmp;
    const fs::path root = tmp / "dev";
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        fs::create_directories(root / name / ".git");  // found as repositories; git is a fake
        artifact_folder(root / name / "target", 2 * MB);
    }
    test::SlowGit git(60s);
    test::PathWithSlowGit on_path(git);

    auto activity = std::make_shared<Activity>();
    ScanSurroundings surroundings(std::nullopt, std::nullopt, FolderUsers{});
    std::thread walk([&] { scan_directory(root, surroundings, CLOCK, activity.get()); });
    // Each git sleeps a minute: one repository at a time would never have two running.
    const bool overlapped = test::eventually([&] { return git.started_pids().size() >= 2; });
    const auto cancelled_at = std::chrono::steady_clock::now();
    // Cancelled even when no overlap was seen; otherwise the join would wait for the sleeping gits
    // to finish.
    activity->cancel();
    // Joined before the first ASSERT: that macro returns from the test, and destroying a thread
    // that is still joinable ends the whole process. After the join the scan starts no more gits,
    // so the pids read below are the full list.
    walk.join();
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    ASSERT_TRUE(overlapped) << "git ran for one repository at a time";
    EXPECT_LT(took, 20s);  // generous against load; bench/cancel_bench.py has the real figure
    const auto started = git.started_pids();
    EXPECT_LE(started.size(), 4u);  // a small pool, not one git per repository at once
    for (const int pid : started)
        EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); })) << pid;
}

TEST(ScanDirectory, NeverWalksTheVault) {
    test::TempDir tmp;
    // Canonical, so that the paths built here compare equal to the ones the scan reports.
    const fs::path home = fs::canonical(tmp.path());
    const fs::path vault = home / ".kuv/quarantine";
    artifact_folder(vault / "node_modules-1/node_modules", 2 * MB);
    artifact_folder(home / "dev/app/node_modules", 2 * MB);
    ScanSurroundings surroundings(home, vault, FolderUsers{});
    std::vector<std::string> found;
    for (const auto& finding : scan_directory(home, surroundings, CLOCK))
        found.push_back(finding.path);
    EXPECT_EQ(found, std::vector<std::string>{(home / "dev/app/node_modules").string()});
    // The vault is also refused as the starting point of a scan, and so is a folder inside it, not
    // just when a walk from the home folder comes across it.
    EXPECT_TRUE(scan_directory(vault, surroundings, CLOCK).empty());
    EXPECT_TRUE(scan_directory(vault / "node_modules-1", surroundings, CLOCK).empty());
}

}  // namespace
}  // namespace kuv
