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

    test::TempDir home;
    const std::map<std::string, std::string> env{{"HOME", home.path().string()}};
    const std::string target = R"({"targetDir": ")" + home.path().string() + R"("})";
    auto scan = test::run_kuv({"call", "kuv_scan", target}, "", env);
    ASSERT_EQ(scan.exit_code, 0) << scan.err;
    const Json report = Json::parse(scan.out);
    Json mine;
    for (const auto& z : report["zombie_items"]) {
        if (z["pid"] == worker) mine = z;
    }
    ASSERT_TRUE(mine.is_object()) << scan.out;
    EXPECT_EQ(mine["name"], "node");
    EXPECT_NE(mine["rationale"].get<std::string>().find("has leaked 2.25 GB RAM"),
              std::string::npos)
        << mine.dump();

    auto sweep = test::run_kuv({"call", "kuv_sweep", target}, "", env);
    ASSERT_EQ(sweep.exit_code, 0) << sweep.err;
    EXPECT_GE(Json::parse(sweep.out)["procs_killed"].get<int>(), 1);
    for (int i = 0; i < 100 && alive(worker); ++i)
        ::usleep(50000);
    EXPECT_FALSE(alive(worker)) << "the SIGTERM did not reach the leaked worker";
}

}  // namespace
}  // namespace kuv
