/*
 * Builds the folders, timestamps and git histories that the sludge tests scan. Sizes come from
 * sparse files, and commit dates travel through environment variables that are set just before git
 * runs and removed afterwards. init_repo and commit go through git(), whose ASSERT macros record a
 * fatal failure but return from git() alone, so the calling helper carries on.
 */
#include "tests/sludge/sludge_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/support/child_process.h"
#include "tests/test_support/temp_dir.h"

namespace kuv::test {

void sparse_file(const std::filesystem::path& path, std::uint64_t bytes) {
    write_file(path, "");
    std::filesystem::resize_file(path, bytes);
}

void artifact_folder(const std::filesystem::path& folder, std::uint64_t bytes) {
    std::filesystem::create_directories(folder);
    if (bytes > 0) sparse_file(folder / "blob.bin", bytes);
}

void set_mtime(const std::filesystem::path& path, TimePoint at) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    // utimensat takes the access time first and the modification time second; both get the same
    // instant, split into seconds and leftover nanoseconds.
    const timespec times[2] = {{ns / 1000000000, ns % 1000000000},
                               {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void git(const std::filesystem::path& repo, std::vector<std::string> args) {
    std::vector<std::string> full = {
        "-C", repo.string(), "-c", "user.name=Test", "-c", "user.email=test@example.com"};
    full.insert(full.end(), args.begin(), args.end());
    const auto run = run_child("git", full);
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_TRUE(run->succeeded()) << run->err;
}

void init_repo(const std::filesystem::path& repo) {
    std::filesystem::create_directories(repo);
    git(repo, {"init", "-q"});
}

void commit(const std::filesystem::path& repo, TimePoint at,
            const std::vector<std::string>& files) {
    // Git's raw date form, which needs no calendar conversion: TEST_NOW becomes "@1717200000
    // +0000".
    const std::string date = "@" + std::to_string(unix_seconds(at)) + " +0000";
    ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
    ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    if (!files.empty()) {
        // The "--" ends the options, so a file name that begins with a dash is still read as a
        // path.
        std::vector<std::string> add = {"add", "--"};
        add.insert(add.end(), files.begin(), files.end());
        git(repo, add);
    }
    git(repo, {"commit", "-q", "--allow-empty", "-m", "change"});
    ::unsetenv("GIT_AUTHOR_DATE");
    ::unsetenv("GIT_COMMITTER_DATE");
}

}  // namespace kuv::test
