/*
 * Runs real programs through run_child and run_child_cancellable and checks what comes back. A
 * nonzero exit or a death by signal is still a value, with the exit code or signal and both
 * captured streams in it; the error side is for a program that could not start or a run that was
 * cancelled. The concurrency and cancel tests also bound the elapsed time, with limits well under
 * the length of the sleeps they start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/support/child_process.h"
#include "tests/test_support/slow_git.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

TEST(ChildProcess, CapturesOutputAndExitStatusWithoutAShell) {
    auto r = run_child("sh", {"-c", "printf 'out'; printf 'err' >&2; exit 3"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->exited);
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->succeeded());
    EXPECT_EQ(r->out, "out");
    EXPECT_EQ(r->err, "err");

    // Arguments reach the program as they are: no shell sees the metacharacters.
    auto echo = run_child("printf", {"%s|", "a b", "$(id)", "*"});
    ASSERT_TRUE(echo.has_value());
    // printf repeats its format until its arguments run out, so three arguments give three fields,
    // each closed by a bar.
    EXPECT_EQ(echo->out, "a b|$(id)|*|");
}

TEST(ChildProcess, StdinIsTheNullDevice) {
    // With no arguments cat copies stdin until end of file, so it ends by itself with no output
    // only when stdin is at its end from the start.
    auto r = run_child("cat", {});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->succeeded());
    EXPECT_EQ(r->out, "");
}

TEST(ChildProcess, MissingProgramIsAStartFailure) {
    auto r = run_child("kuv-no-such-program-xyz", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("kuv-no-such-program-xyz"), std::string::npos);
}

TEST(ChildProcess, SignalledChildIsReported) {
    // `$$` is the shell's own id: the shell ends itself with SIGTERM, so there is a signal and no
    // exit code.
    auto r = run_child("sh", {"-c", "kill -TERM $$"});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->exited);
    EXPECT_EQ(r->signal, 15);
}

TEST(ChildProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // Each stream carries more than a Linux pipe holds by default (64 KiB), one after the other. A
    // reader that waited for the end of stdout before touching stderr would hang: the child would
    // be stuck writing stderr with stdout still open.
    auto r = run_child("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out.size(), 300000u);
    EXPECT_EQ(r->err.size(), 300000u);
}

TEST(ChildProcess, ConcurrentRunsEachSeeTheirOwnEndOfFile) {
    // A pipe leaked into a sibling child would keep a reader waiting for the sibling's sleep.
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own slot and needs no lock.
    std::vector<std::string> outs(6);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([i, &outs] {
            // Runs 0, 2 and 4 echo; runs 1, 3 and 5 sleep.
            auto r = i % 2 ? run_child("sh", {"-c", "sleep 5"}) : run_child("echo", {"x"});
            if (r) outs[static_cast<std::size_t>(i)] = r->out;
        });
    }
    // Only the echo in slot 0 is timed, before the sleepers are joined. The 4 s limit lies below
    // their 5 s sleep, so waiting on a sibling's copy of the pipe would break it.
    threads[0].join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    for (std::size_t i = 1; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_EQ(outs[0], "x\n");
}

TEST(ChildProcess, CancelEndsTheChildAndWhatItStarted) {
    // The child starts a sleep of its own and prints the sleep's id: a cancel must end both.
    test::TempDir tmp;
    const auto pid_file = tmp / "pid";
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // The shell creates the file before echo fills it; the newline shows that the whole id is
        // there.
        while (!std::filesystem::exists(pid_file) ||
               test::read_file(pid_file).find('\n') == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // `wait` keeps the shell running while its background sleep does, so the cancel finds both
    // alive.
    auto r = run_child_cancellable(
        "sh", {"-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait"}, &cancel);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CHILD_CANCELLED_TEXT);
    // Generous: the child would sleep for a minute; the real figure is in bench/cancel_bench.py.
    EXPECT_LT(took, std::chrono::seconds(20));

    // The sleep is not this process's own child and cannot be waited for, so its end is polled.
    const int grandchild = std::stoi(test::read_file(pid_file));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (test::process_alive(grandchild) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(test::process_alive(grandchild));
}

TEST(ChildProcess, CancelledBeforeStartRunsNothingAndUncancelledRunsNormally) {
    test::TempDir tmp;
    std::atomic<bool> cancel{true};
    auto r = run_child_cancellable("touch", {(tmp / "ran").string()}, &cancel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CHILD_CANCELLED_TEXT);
    EXPECT_FALSE(std::filesystem::exists(tmp / "ran"));

    // The same flag serves again once cleared, and exit code 4 still comes back as a value.
    cancel = false;
    auto ok = run_child_cancellable("sh", {"-c", "printf done; exit 4"}, &cancel);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->out, "done");
    EXPECT_EQ(ok->exit_code, 4);
}

}  // namespace
}  // namespace kuv
