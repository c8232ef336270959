/*
 * Runs the `kuv` program itself and checks what `kuv_inspect_process` prints for processes of the
 * real system. `SleeperTree` provides a small known tree: its constructor returns once the shell
 * has reported its children, so their ids can be compared with the reply, and its destructor ends
 * the whole tree. The second test asks for an id that no process has and checks the exit code and
 * both output streams.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/support/json.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

extern char** environ;

namespace kuv {
namespace {

std::string fmt_pid(std::uint32_t pid) {
    return R"({"pid":)" + std::to_string(pid) + "}";
}

// A shell with two sleeping children, in a process group of its own so that the whole tree
// can be ended at once, whatever the test's outcome.
class SleeperTree {
  public:
    SleeperTree() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends close when the shell starts, because of `O_CLOEXEC`; the copy made here
        // on descriptor 1 does not carry that flag and stays open as its output.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered after the shell's own id. The sleepers inherit it,
        // which lets the destructor reach all three with one negative id.
        posix_spawnattr_setpgroup(&attr, 0);
        // The shell reports both children's ids once they are forked, then waits for them.
        const char* argv[] = {"sh", "-c", "sleep 300 & a=$!; sleep 300 & echo $a $!; wait",
                              nullptr};
        const int rc =
            ::posix_spawnp(&shell_, "sh", &actions, &attr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start sh");
        }
        std::string line;
        char c = 0;
        // Reading stops at the newline because the sleepers hold the pipe open too, so its end
        // would not come for 300 seconds. Our own write end is closed by now, so a shell that dies
        // early ends the loop.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        std::uint32_t a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%u %u", &a, &b) != 2) {
            throw std::runtime_error("no child ids from sh: " + line);
        }
        children_ = {a, b};
        std::sort(children_.begin(), children_.end());
    }
    // A copy would signal and wait for the same processes a second time.
    SleeperTree(const SleeperTree&) = delete;
    SleeperTree& operator=(const SleeperTree&) = delete;
    ~SleeperTree() {
        ::kill(-shell_, SIGKILL);
        ::waitpid(shell_, nullptr, 0);
    }

    std::uint32_t shell() const { return static_cast<std::uint32_t>(shell_); }
    const std::vector<std::uint32_t>& children() const { return children_; }

  private:
    pid_t shell_ = -1;
    std::vector<std::uint32_t> children_;
};

TEST(InspectCommand, ReportsARealProcessTreeAndItsCaches) {
    test::TempDir home;
    test::write_file(home / "dev/target/debug/app", "12345");
    SleeperTree tree;

    // `HOME` points at the temporary folder, so the caches reported cannot come from the real
    // user's files.
    const auto run = test::run_kuv({"call", "kuv_inspect_process", fmt_pid(tree.shell())}, "",
                                   {{"HOME", home.path().string()}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json reply = Json::parse(run.out);

    EXPECT_EQ(reply["pid"], tree.shell());
    EXPECT_EQ(reply["name"], "sh");
    // The preview is the bare name although the shell was started with `-c` and a script. With no
    // working folder or arguments to go by, the search falls back to `dev` in the home folder.
    EXPECT_EQ(reply["cmd_preview"], "sh");
    EXPECT_TRUE(reply["cwd"].is_null());
    // This test process started the shell itself, so it is the parent; the `kuv` run is a separate
    // child.
    EXPECT_EQ(reply["parent_pid"], static_cast<std::uint32_t>(::getpid()));
    auto children = reply["child_pids"].get<std::vector<std::uint32_t>>();
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, tree.children());
    EXPECT_EQ(reply["child_count"], 2);

    ASSERT_EQ(reply["associated_caches"].size(), 1u);
    EXPECT_EQ(reply["associated_caches"][0]["path"], (home / "dev/target").string());
    EXPECT_EQ(reply["associated_caches"][0]["size_bytes"], 5);
    EXPECT_EQ(reply["total_cache_bytes"], 5);
    // One cache and two children fill in the counts. Five bytes are far below a tenth of a
    // megabyte and round to 0.0 MB.
    EXPECT_EQ(reply["recommendations"], Json::parse(R"([
                "Quarantine 1 detected cache file(s) into APFS rollback vault (0.0 MB reclaimable).",
                "Send gentle pause (SIGSTOP) to throttle 2 child worker(s) without killing state.",
                "Graceful SIGTERM triage with zero permanent deletion guarantee."])"));
}

TEST(InspectCommand, MissingProcessIsRejectedWithItsId) {
    // 4242 is the usual example; step past it should the machine happen to run such a process.
    std::uint32_t pid = 4242;
    while (std::filesystem::exists("/proc/" + std::to_string(pid)))
        ++pid;
    const auto run = test::run_kuv({"call", "kuv_inspect_process", fmt_pid(pid)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Process PID " + std::to_string(pid) + " not found or has exited.\n");
}

}  // namespace
}  // namespace kuv
