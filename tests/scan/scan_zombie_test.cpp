#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "core/process/cpu_history.h"
#include "core/support/json.h"
#include "tests/process/live_children.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

// A busy orphan named "node" holding 2.25 GiB: what a leaked dev server looks like. Returns its
// pid; the caller must kill it.
pid_t start_leaked_node() {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) {
            ::prctl(PR_SET_NAME, "node");
            const std::size_t size = (9ull << 30) / 4;
            auto* block = static_cast<char*>(
                ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            if (block == MAP_FAILED) ::_exit(1);
            std::memset(block, 1, size);
            const pid_t me = ::getpid();
            (void)!::write(ready[1], &me, sizeof me);
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        ::_exit(0);  // orphan the worker
    }
    ::close(ready[1]);
    ::waitpid(middle, nullptr, 0);
    pid_t worker = -1;
    if (::read(ready[0], &worker, sizeof worker) != sizeof worker) worker = -1;
    ::close(ready[0]);
    return worker;
}

// Resident bytes of a process, from statm.
std::uint64_t resident_bytes(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t mem_available_bytes() {
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    std::uint64_t kb = 0;
    while (in >> key >> kb >> unit) {
        if (key == "MemAvailable:") return kb * 1024;
    }
    return 0;
}

bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto state = line.substr(line.rfind(')') + 2, 1);
    return state != "Z" && state != "X";
}

constexpr auto WINDOW_NS = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::nanoseconds>(CPU_WINDOW).count());

// One `kuv call` bracketed by readings of the worker's CPU clock. `proven` is the share of a
// core the worker certainly had over any window inside the call; `must_judge_hot` says the
// worker was HOT and BIG beyond doubt, so a correct verdict must find it. A CPU figure over the
// window is off by at most `lag_percent`: what a reading of the worker's clock could lag,
// watched over the call (a tick, or more where the host held back the worker's virtual CPU).
struct BracketedCall {
    test::CliRun run;
    double proven = -1.0;
    float lag_percent = 0.0f;
    bool must_judge_hot = false;
};

BracketedCall bracketed_call(pid_t worker, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
    BracketedCall call;
    test::CpuClockLag lag(static_cast<std::uint32_t>(worker));
    const auto before = test::read_cpu(static_cast<std::uint32_t>(worker));
    call.run = test::run_kuv(args, "", env);
    const auto after = test::read_cpu(static_cast<std::uint32_t>(worker));
    const std::uint64_t lag_ns = lag.finish();
    call.lag_percent = 100.0f * static_cast<float>(lag_ns) / static_cast<float>(WINDOW_NS);
    if (before && after) call.proven = test::least_window_share(*before, *after, WINDOW_NS, lag_ns);
    call.must_judge_hot =
        100.0 * call.proven - call.lag_percent > 75.0 && resident_bytes(worker) > (2ull << 30);
    return call;
}

std::string starved(double best) {
    return "the busy worker never kept a core for a whole call here (at best " +
           std::to_string(std::max(0.0, best) * 100) + "% proven)";
}

TEST(ScanCommand, LeakedOrphanIsListedByTheScanAndAskedToCloseByTheSweep) {
    if (mem_available_bytes() < (5ull << 30)) GTEST_SKIP() << "needs about 5 GiB of free memory";
    const pid_t worker = start_leaked_node();
    ASSERT_GT(worker, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() { ::kill(pid, SIGKILL); }
    } reaper{worker};

    // Adopted by a living subreaper the worker is no orphan, and rightly no zombie.
    std::ifstream stat("/proc/" + std::to_string(worker) + "/stat");
    std::string line;
    ASSERT_TRUE(std::getline(stat, line));
    if (std::stoi(line.substr(line.rfind(')') + 4)) != 1) {
        GTEST_SKIP() << "a subreaper adopted the orphan";
    }

    test::TempDir home;
    const std::map<std::string, std::string> env{{"HOME", home.path().string()}};
    const std::string target = R"({"targetDir": ")" + home.path().string() + R"("})";

    // A worker that keeps its core through a scan must be listed, with a figure that matches
    // what it used; one held back by a loaded machine may read below HOT, so it gets more calls.
    Json mine;
    double best = -1.0;
    for (int attempt = 0; attempt < 5 && !mine.is_object(); ++attempt) {
        const BracketedCall scan = bracketed_call(worker, {"call", "kuv_scan", target}, env);
        ASSERT_EQ(scan.run.exit_code, 0) << scan.run.err;
        best = std::max(best, scan.proven);
        // Named: a range-for over a member of a temporary would read freed memory.
        const Json report = Json::parse(scan.run.out);
        for (const auto& z : report["zombie_items"]) {
            if (z["pid"] == worker) mine = z;
        }
        if (mine.is_object()) {
            const float cpu = mine["cpu_percent"].get<float>();
            EXPECT_LE(cpu, 100.0f + scan.lag_percent) << mine.dump();
            EXPECT_GE(cpu, 100.0f * static_cast<float>(scan.proven) - scan.lag_percent)
                << mine.dump();
        } else {
            ASSERT_FALSE(scan.must_judge_hot) << "not listed though it kept " << scan.proven * 100
                                              << "% of a core: " << scan.run.out;
        }
    }
    if (!mine.is_object()) GTEST_SKIP() << starved(best);
    EXPECT_EQ(mine["name"], "node");
    EXPECT_NE(mine["rationale"].get<std::string>().find("has leaked 2.25 GB RAM"),
              std::string::npos)
        << mine.dump();

    // The sweep judges afresh, over a window of its own.
    int killed = 0;
    for (int attempt = 0; attempt < 5 && killed == 0; ++attempt) {
        const BracketedCall sweep = bracketed_call(worker, {"call", "kuv_sweep", target}, env);
        ASSERT_EQ(sweep.run.exit_code, 0) << sweep.run.err;
        best = std::max(best, sweep.proven);
        killed = Json::parse(sweep.run.out)["procs_killed"].get<int>();
        if (killed == 0) {
            ASSERT_FALSE(sweep.must_judge_hot)
                << "not asked to close though it kept " << sweep.proven * 100 << "% of a core";
        }
    }
    if (killed == 0) GTEST_SKIP() << starved(best);
    for (int i = 0; i < 100 && alive(worker); ++i)
        ::usleep(50000);
    EXPECT_FALSE(alive(worker)) << "the SIGTERM did not reach the leaked worker";
}

}  // namespace
}  // namespace kuv
