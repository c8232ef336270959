#include "core/process/process_control.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <fstream>
#include <string>

#include "core/process/cpu_history.h"
#include "core/process/proc_process_table.h"
#include "core/process/proc_stat.h"
#include "core/process/process_snapshot.h"
#include "core/process/process_verdict.h"
#include "tests/process/live_children.h"

namespace kuv {
namespace {

using test::eventually;
using test::live_state;
using test::LiveChild;

ProcessTarget target_of(std::uint32_t pid) {
    ProcProcessTable table;
    refresh_process_table(table);
    auto target = process_target(table, pid);
    if (!target) throw std::runtime_error("process not in the table");
    return *target;
}

TEST(ProcessControl, FreezeThawAndTerminateAChild) {
    LiveChild child({"sleep", "1000"});
    ASSERT_TRUE(eventually([&] { return live_state(child.pid()) == 'S'; }));
    ProcessTarget target = target_of(child.pid());

    ASSERT_TRUE(suspend_process(target));
    EXPECT_TRUE(eventually([&] { return live_state(child.pid()) == 'T'; }));
    ASSERT_TRUE(resume_process(target));
    EXPECT_TRUE(eventually([&] { return live_state(child.pid()) == 'S'; }));

    // Terminating a frozen process still ends it: it is continued to act on SIGTERM.
    ASSERT_TRUE(suspend_process(target));
    ASSERT_TRUE(eventually([&] { return live_state(child.pid()) == 'T'; }));
    ASSERT_TRUE(terminate_gracefully(target));
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    // Gone and reaped: nothing is signalled, the action fails.
    EXPECT_FALSE(terminate_gracefully(target));
}

TEST(ProcessControl, NeverSignalsAnotherProcessThanTheJudgedOne) {
    LiveChild child({"sleep", "1000"});
    ASSERT_TRUE(eventually([&] { return live_state(child.pid()) == 'S'; }));
    ProcessTarget target = target_of(child.pid());

    // Same id, another start time: the id was reused since the snapshot.
    ProcessTarget reused{target.pid, target.start_ticks + 1};
    EXPECT_FALSE(suspend_process(reused));
    EXPECT_FALSE(terminate_gracefully(reused));

    const std::uint32_t self = static_cast<std::uint32_t>(getpid());
    const ProcessTarget refused[] = {
        {0, 0},                                         // kill(0): our own process group
        {1, target_of(1).start_ticks},                  // init
        {static_cast<std::uint32_t>(INT_MAX) + 1u, 0},  // kill() would read a negative id
        {UINT32_MAX, 0},                                // -1: every process we may signal
        target_of(self),                                // this program itself
    };
    for (const ProcessTarget& t : refused) {
        EXPECT_FALSE(suspend_process(t)) << t.pid;
        EXPECT_FALSE(terminate_gracefully(t)) << t.pid;
    }
    EXPECT_EQ(live_state(child.pid()), 'S');
    EXPECT_EQ(live_state(1).value_or('?') == 'T', false);
}

TEST(ProcessControl, ReadsTheRunStateTheInspectorShows) {
    EXPECT_EQ(read_run_state(static_cast<std::uint32_t>(getpid())), RunState::Running);
    // Past the kernel's largest pid: nothing there.
    EXPECT_EQ(read_run_state(4194305), RunState::Gone);

    LiveChild child({"sleep", "1000"});
    ASSERT_TRUE(eventually([&] { return live_state(child.pid()) == 'S'; }));
    EXPECT_EQ(read_run_state(child.pid()), RunState::Running);
    const ProcessTarget target = target_of(child.pid());
    ASSERT_TRUE(suspend_process(target));
    EXPECT_TRUE(eventually([&] { return read_run_state(child.pid()) == RunState::Paused; }));
    ASSERT_TRUE(resume_process(target));
    EXPECT_TRUE(eventually([&] { return read_run_state(child.pid()) == RunState::Running; }));

    // Exited but not yet reaped: still in the table, yet gone for anyone who asks.
    LiveChild ended([] { _exit(0); });
    ASSERT_TRUE(eventually([&] { return live_state(ended.pid()) == 'Z'; }));
    EXPECT_EQ(read_run_state(ended.pid()), RunState::Gone);
    ended.wait();
    EXPECT_EQ(read_run_state(ended.pid()), RunState::Gone);
}

TEST(ProcessControl, ExitDescriptorWakesWhenTheProcessEnds) {
    LiveChild child({"sleep", "1000"});
    const int fd = open_exit_descriptor(child.pid());
    if (fd < 0) GTEST_SKIP() << "this kernel has no pidfd";
    pollfd watch{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&watch, 1, 0), 0);
    ::kill(static_cast<pid_t>(child.pid()), SIGKILL);
    EXPECT_EQ(::poll(&watch, 1, 10'000), 1);
    ::close(fd);
}

TEST(ProcessControl, KernelThreadsAreNotSignalled) {
    ProcProcessTable table;
    refresh_process_table(table);
    for (const ProcessInfo& info : table.processes()) {
        std::ifstream in("/proc/" + std::to_string(info.pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto stat = parse_proc_stat(text);
        if (stat && (stat->flags & PROC_FLAG_KERNEL_THREAD) != 0 && info.pid > 1) {
            EXPECT_FALSE(resume_process({info.pid, info.start_ticks})) << info.pid;
            EXPECT_EQ(info.memory_bytes, 0u);
            return;
        }
    }
    GTEST_SKIP() << "no kernel thread is visible here";
}

// A busy single-threaded process judged by snapshots while the test brackets each one with its
// own readings of the process's CPU clock. Every figure must lie within what a reading of that
// clock could lag (watched over the snapshot) of what the bracket proves, never above one core
// by more; a snapshot is conclusive when the bracket proves the process kept more than 75 % of
// a core over any window in it. On a machine too loaded to give the process a core for a whole
// snapshot, no attempt is conclusive and the caller skips.
struct HotJudgement {
    std::optional<ProcessRecord> record;  ///< from the conclusive snapshot
    double best_share = -1.0;             ///< the best proven share over all attempts
};

HotJudgement judge_hot(std::uint32_t pid) {
    constexpr auto window_ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(CPU_WINDOW).count());
    HotJudgement judgement;
    for (int attempt = 0; attempt < 8; ++attempt) {
        test::CpuClockLag lag(pid);
        const auto before = test::read_cpu(pid);
        ProcProcessTable table;
        refresh_process_table(table);
        const std::vector<ProcessRecord> records = take_process_snapshot(table);
        const auto after = test::read_cpu(pid);
        const std::uint64_t lag_ns = lag.finish();
        if (!before || !after) break;
        // The snapshot's own readings lag by as much as the test's.
        const float lag_percent =
            100.0f * static_cast<float>(lag_ns) / static_cast<float>(window_ns);
        const double share = test::least_window_share(*before, *after, window_ns, lag_ns);
        judgement.best_share = std::max(judgement.best_share, share);
        for (const ProcessRecord& record : records) {
            if (record.pid != pid) continue;
            EXPECT_LE(record.cpu_percent, 100.0f + lag_percent) << "attempt " << attempt;
            EXPECT_GE(record.cpu_percent, 100.0f * static_cast<float>(share) - lag_percent)
                << "attempt " << attempt;
            if (100.0 * share - lag_percent > 75.0) {
                judgement.record = record;
                return judgement;
            }
        }
    }
    return judgement;
}

std::string starved(const HotJudgement& judgement) {
    return "the busy process never kept a core for a whole snapshot here (at best " +
           std::to_string(std::max(0.0, judgement.best_share) * 100) + "% proven)";
}

TEST(ProcessSnapshot, BusyChildReadsAboveSeventyFivePercent) {
    LiveChild busy([] { test::busy_loop_named("busy-child"); });
    ASSERT_TRUE(eventually([&] { return live_state(busy.pid()) == 'R'; }));
    const HotJudgement judgement = judge_hot(busy.pid());
    if (!judgement.record) GTEST_SKIP() << starved(judgement);
    const ProcessRecord& record = *judgement.record;
    EXPECT_EQ(record.name, "busy-child");
    EXPECT_GT(record.cpu_percent, 75.0f);
    EXPECT_EQ(record.parent_pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_TRUE(record.parent_alive);
    EXPECT_FALSE(classify_process(record).is_zombie());  // its parent lives
}

std::uint64_t mem_available_bytes() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit) {
        if (key == "MemAvailable:") return kb * 1024;
    }
    return 0;
}

TEST(ProcessSnapshot, OrphanedLeakingNodeIsAZombie) {
    constexpr std::size_t kHeld = (2ULL << 30) + (64ULL << 20);  // just over 2 GiB
    if (mem_available_bytes() < 2 * kHeld) GTEST_SKIP() << "needs about 4.5 GiB of free memory";

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The middle process starts the worker and exits at once, leaving it without a parent.
    LiveChild middle([&] {
        pid_t worker = fork();
        if (worker == 0) {
            close(ready[0]);
            void* block =
                mmap(nullptr, kHeld, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) _exit(1);
            std::memset(block, 1, kHeld);
            std::uint32_t self = static_cast<std::uint32_t>(getpid());
            (void)!write(ready[1], &self, sizeof self);
            test::busy_loop_named("node");
        }
        _exit(0);
    });
    close(ready[1]);
    middle.wait();
    std::uint32_t worker = 0;
    ssize_t got = read(ready[0], &worker, sizeof worker);
    close(ready[0]);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof worker));
    // The worker is not our child: a pidfd kills exactly it at the end, even on failure.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, worker, 0));
    ASSERT_GE(pidfd, 0);
    struct KillWorker {
        int fd;
        ~KillWorker() {
            syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            close(fd);
        }
    } kill_worker{pidfd};
    const HotJudgement judgement = judge_hot(worker);
    if (!judgement.record) GTEST_SKIP() << starved(judgement);
    const auto& record = judgement.record;
    if (record->parent_pid != 1u) GTEST_SKIP() << "a subreaper adopted the orphan";
    EXPECT_EQ(record->name, "node");
    EXPECT_GT(record->memory_bytes, 2ULL << 30);
    ASSERT_GT(record->cpu_percent, 75.0f);
    auto verdict = classify_process(*record);
    ASSERT_TRUE(verdict.is_zombie());
    EXPECT_TRUE(verdict.zombie_rationale->starts_with("Worker PID " + std::to_string(worker) +
                                                      " ('node') has leaked 2.06 GB RAM"))
        << *verdict.zombie_rationale;
}

}  // namespace
}  // namespace kuv

namespace kuv {
namespace {

// stat's resident figure is the kernel's per-CPU estimate; the table must carry statm's exact
// count, which `top` and `ps` show.
TEST(ProcessTable, ResidentMemoryIsStatmsExactCount) {
    LiveChild sleeper({"sleep", "1000"});
    ASSERT_TRUE(eventually([&] { return live_state(sleeper.pid()) == 'S'; }));
    std::ifstream statm("/proc/" + std::to_string(sleeper.pid()) + "/statm");
    std::uint64_t size = 0, resident = 0;
    ASSERT_TRUE(statm >> size >> resident);
    ProcProcessTable table;
    refresh_process_table(table);
    const ProcessInfo* info = table.find(sleeper.pid());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->memory_bytes, resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
}

}  // namespace
}  // namespace kuv
