#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/support/json.h"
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

// utime + stime of a process in clock ticks (proc(5): stat fields 14 and 15).
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// The share of one core the process got over half a second.
double cpu_share(pid_t pid) {
    const long before = cpu_ticks(pid);
    ::usleep(500000);
    const long after = cpu_ticks(pid);
    return static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / 0.5;
}

bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto state = line.substr(line.rfind(')') + 2, 1);
    return state != "Z" && state != "X";
}

TEST(ScanCommand, LeakedOrphanIsListedByTheScanAndAskedToCloseByTheSweep) {
    const pid_t worker = start_leaked_node();
    ASSERT_GT(worker, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() { ::kill(pid, SIGKILL); }
    } reaper{worker};

    // On a machine too loaded to give the worker a core it cannot read as busy; that is the
    // machine's state, not a fault of the verdict.
    if (cpu_share(worker) < 0.8) GTEST_SKIP() << "the busy worker does not get a core here";

    test::TempDir home;
    const std::map<std::string, std::string> env{{"HOME", home.path().string()}};
    const std::string target = R"({"targetDir": ")" + home.path().string() + R"("})";
    // The CPU figure covers the short gap between two table reads; on a shared machine the
    // worker can be off its core for that gap, so a few scans are allowed to catch it busy.
    test::CliRun scan;
    Json mine;
    for (int attempt = 0; attempt < 5 && !mine.is_object(); ++attempt) {
        scan = test::run_kuv({"call", "kuv_scan", target}, "", env);
        ASSERT_EQ(scan.exit_code, 0) << scan.err;
        const Json report = Json::parse(scan.out);
        for (const auto& z : report["zombie_items"]) {
            if (z["pid"] == worker) mine = z;
        }
    }
    ASSERT_TRUE(mine.is_object()) << scan.out;
    EXPECT_EQ(mine["name"], "node");
    EXPECT_NE(mine["rationale"].get<std::string>().find("has leaked 2.25 GB RAM"),
              std::string::npos)
        << mine.dump();

    // The sweep judges afresh, with the same short CPU window as the scan.
    int killed = 0;
    for (int attempt = 0; attempt < 5 && killed == 0; ++attempt) {
        auto sweep = test::run_kuv({"call", "kuv_sweep", target}, "", env);
        ASSERT_EQ(sweep.exit_code, 0) << sweep.err;
        killed = Json::parse(sweep.out)["procs_killed"].get<int>();
    }
    EXPECT_GE(killed, 1);
    for (int i = 0; i < 100 && alive(worker); ++i)
        ::usleep(50000);
    EXPECT_FALSE(alive(worker)) << "the SIGTERM did not reach the leaked worker";
}

}  // namespace
}  // namespace kuv
