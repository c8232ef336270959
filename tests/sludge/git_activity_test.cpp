#include <gtest/gtest.h>

#include "core/telemetry/sludge/git_activity.h"
#include "tests/sludge/sludge_fixture.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::commit;
using test::days_before_now;
using test::TempDir;
using test::write_file;

const std::int64_t NOW = unix_seconds(test::TEST_NOW);

GitActivity fresh(const fs::path& artifact) {
    RepositoryCache cache;
    return git_activity(artifact, cache, NOW);
}

GitActivity activity(std::optional<std::uint64_t> days, bool dirty) {
    return GitActivity{days, dirty};
}

// lib/ last changed 40 days ago, other/ 3 days ago; artefacts never committed.
struct TwoFolderRepo {
    TempDir tmp;
    fs::path repo = tmp / "repo";

    TwoFolderRepo() {
        test::init_repo(repo);
        write_file(repo / "lib/x.rs", "x");
        commit(repo, days_before_now(40.2), {"lib/x.rs"});
        write_file(repo / "other/y.rs", "y");
        commit(repo, days_before_now(3.5), {"other/y.rs"});
        for (const char* artefact : {"lib/target", "other/target", "fresh/target", "target"})
            write_file(repo / artefact / "out.bin", "build output");
    }
};

TEST(GitActivity, LastCommitOfTheArtefactFolderElseOfTheWholeRepository) {
    TwoFolderRepo t;
    EXPECT_EQ(fresh(t.repo / "lib/target"), activity(40, false));
    EXPECT_EQ(fresh(t.repo / "other/target"), activity(3, false));
    // "fresh" has no commit of its own: the repository's newest commit counts.
    EXPECT_EQ(fresh(t.repo / "fresh/target").last_commit_days, 3u);
    EXPECT_EQ(fresh(t.repo / "target").last_commit_days, 3u);
}

TEST(GitActivity, FirstArtefactOfARepositoryDecidesForTheWholeWalk) {
    TwoFolderRepo t;
    RepositoryCache cache;
    EXPECT_EQ(git_activity(t.repo / "lib/target", cache, NOW), activity(40, false));
    write_file(t.repo / "other/y.rs", "changed");
    EXPECT_EQ(git_activity(t.repo / "other/target", cache, NOW), activity(40, false));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(fresh(t.repo / "other/target"), activity(3, true));
}

TEST(GitActivity, OnlyChangesOutsideTheArtefactWithinItsFolderMakeItDirty) {
    TwoFolderRepo t;
    // Untracked build output inside the artefact is not a change to the project.
    EXPECT_FALSE(fresh(t.repo / "lib/target").dirty);
    // An untracked folder holding nothing but an artefact is listed as the folder itself.
    EXPECT_TRUE(fresh(t.repo / "fresh/target").dirty);
    // At the root everything is in scope, the other artefacts' output included.
    EXPECT_TRUE(fresh(t.repo / "target").dirty);

    // A change in another folder is outside lib's scope.
    write_file(t.repo / "other/y.rs", "edited");
    EXPECT_FALSE(fresh(t.repo / "lib/target").dirty);

    write_file(t.repo / "lib/x.rs", "edited");
    EXPECT_TRUE(fresh(t.repo / "lib/target").dirty);
    // A sibling whose name merely starts with the artefact's name is a change outside it.
    TwoFolderRepo u;
    write_file(u.repo / "lib/target2/new.rs", "new");
    EXPECT_TRUE(fresh(u.repo / "lib/target").dirty);
}

TEST(GitActivity, NeutralOutsideRepositoriesAndUnknownWhereGitCannotRead) {
    TempDir tmp;
    write_file(tmp / "plain/target/x", "x");
    EXPECT_EQ(fresh(tmp / "plain/target"), activity(std::nullopt, false));

    test::init_repo(tmp / "empty");
    write_file(tmp / "empty/target/x", "x");
    EXPECT_EQ(fresh(tmp / "empty/target"), activity(std::nullopt, false));

    // Repositories git refuses may hold uncommitted work: not clean, but unknown.
    const GitActivity unknown{std::nullopt, false, true};
    write_file(tmp / "broken/.git", "gitdir: /nonexistent/worktree\n");
    write_file(tmp / "broken/src/a", "a");
    write_file(tmp / "broken/target/x", "x");
    EXPECT_EQ(fresh(tmp / "broken/target"), unknown);

    // A corrupt index: the history still reads, the working tree's state does not.
    const fs::path repo = tmp / "corrupt";
    test::init_repo(repo);
    write_file(repo / "a.rs", "a");
    commit(repo, days_before_now(40.2), {"a.rs"});
    write_file(repo / "a.rs", "uncommitted work");
    write_file(repo / "target/x", "x");
    write_file(repo / ".git/index", "not an index");
    EXPECT_EQ(fresh(repo / "target"), (GitActivity{40, false, true}));
}

TEST(GitActivity, WorktreesAndFutureCommits) {
    TempDir tmp;
    const fs::path repo = tmp / "repo";
    test::init_repo(repo);
    write_file(repo / "a.rs", "a");
    commit(repo, test::TEST_NOW + std::chrono::hours(24 * 5), {"a.rs"});
    write_file(repo / "target/x", "x");
    EXPECT_EQ(fresh(repo / "target"), activity(0, false));
    write_file(repo / "notes.txt", "untracked");
    EXPECT_EQ(fresh(repo / "target"), activity(0, true));
    std::filesystem::remove(repo / "notes.txt");

    // A linked worktree has a ".git" file instead of a folder.
    test::git(repo, {"worktree", "add", "-q", (tmp / "wt").string()});
    write_file(tmp / "wt/node_modules/x", "x");
    EXPECT_EQ(fresh(tmp / "wt/node_modules"), activity(0, false));
}

TEST(GitOutput, CommitTimesAndDays) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> times = {
        {"1717200000\n", 1717200000},
        {"  +42 \r\n", 42},
        {"-5", -5},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : times)
        EXPECT_EQ(parse_commit_time(text), expected) << text;

    EXPECT_EQ(days_since(NOW - 86399, NOW), 0u);
    EXPECT_EQ(days_since(NOW - 86400, NOW), 1u);
    EXPECT_EQ(days_since(NOW + 1000, NOW), 0u);
    EXPECT_EQ(days_since(INT64_MIN, INT64_MAX), UINT64_MAX / 86400);
}

TEST(GitOutput, PorcelainLinesThatMakeAProjectDirty) {
    const std::string rel = "app/target";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"?? app/target/\n", false},
        {" M app/target/debug/x\r\n", false},
        {"?? \"app/target/caf\\303\\251\"\n", false},
        {"?? app/target\nab\n?? \n", false},  // short lines never count
        {"?? app/target2/\n", true},
        {" M app/src/main.rs\n", true},
        {"?? app/target/\n M app/x\n", true},
        {"?? app/target", false},  // no final line break
    };
    for (const auto& [output, dirty] : cases)
        EXPECT_EQ(porcelain_has_changes_outside(output, rel), dirty) << output;
    // At the repository root every listed change counts.
    EXPECT_TRUE(porcelain_has_changes_outside("?? target/\n", ""));
    EXPECT_FALSE(porcelain_has_changes_outside("?? \n", ""));
}

}  // namespace
}  // namespace kuv
