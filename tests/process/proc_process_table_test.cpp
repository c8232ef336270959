#include "core/process/proc_process_table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::write_file;

const std::uint64_t TCK = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
const std::uint64_t PAGE = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));

struct Stat {
    std::string comm;
    std::uint32_t ppid = 1;
    std::uint64_t cpu_ticks = 0;  // utime; stime stays 0
    int threads = 1;
    std::uint64_t start_ticks = 0;
    std::uint64_t rss_pages = 0;
    std::uint32_t flags = 4194304;
};

std::string stat_text(std::uint32_t pid, const Stat& s) {
    return fmt::format(
        "{} ({}) S {} {} 0 0 -1 {} 10 0 0 0 {} 0 0 0 20 0 {} 0 {} 1000000 {} 18446744073709551615 "
        "1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n",
        pid, s.comm, s.ppid, pid, s.flags, s.cpu_ticks, s.threads, s.start_ticks, s.rss_pages);
}

// A recorded /proc: uptime 1000 s; processes written by the tests.
class ProcFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dir_ / "uptime", "1000.00 1900.00\n");
        fs::create_directories(dir_ / "sys");
        fs::create_symlink("4242", dir_ / "self");
    }

    void add(std::uint32_t pid, const Stat& s) {
        write_file(dir_ / std::to_string(pid) / "stat", stat_text(pid, s));
    }
    void schedstat(std::uint32_t pid, std::uint64_t ns) {
        write_file(dir_ / std::to_string(pid) / "schedstat", fmt::format("{} 0 1\n", ns));
    }

    // Tables of one fixture share a CPU history, as the live tables of one program do. Their
    // waits move the scripted clock instead of sleeping.
    ProcProcessTable make_table() {
        return ProcProcessTable(
            dir_.path(), [this] { return now_ns_; }, history_,
            [this](std::uint64_t ns) {
                slept_ns_ += ns;
                now_ns_ += ns;
            });
    }

    test::TempDir dir_;
    std::uint64_t now_ns_ = 5'000'000'000;
    std::uint64_t slept_ns_ = 0;
    std::shared_ptr<CpuHistory> history_ = std::make_shared<CpuHistory>();
};

TEST_F(ProcFixture, ReadsTheRecordedTree) {
    add(1, {.comm = "init", .ppid = 0, .start_ticks = 1, .rss_pages = 300});
    // statm's exact count wins over stat's per-CPU estimate; stat stands in when statm is bad.
    write_file(dir_ / "1" / "statm", "5000 301 200 10 0 900 0\n");
    add(2, {.comm = "kthreadd", .ppid = 0, .start_ticks = 1, .flags = 0x00208040});
    // Single-threaded: 200 s on a CPU over 800 s of life (schedstat beats the tick count).
    add(300, {.comm = "a) b (c",
              .ppid = 1,
              .cpu_ticks = 1,
              .start_ticks = 200 * TCK,
              .rss_pages = 1000});
    write_file(dir_ / "300" / "statm", "5000\n");
    schedstat(300, 200'000'000'000);
    // Multi-threaded: schedstat only covers the leading thread, so ticks count (400 s / 800 s).
    add(301, {.comm = "very-long-tool-",
              .ppid = 300,
              .cpu_ticks = 400 * TCK,
              .threads = 4,
              .start_ticks = 200 * TCK});
    schedstat(301, 1);
    fs::create_symlink("/opt/bin/very-long-tool-name", dir_ / "301" / "exe");
    add(302, {.comm = "another-long-na", .ppid = 1});
    write_file(dir_ / "302" / "cmdline", std::string("/usr/bin/another-long-name\0--flag\0", 34));
    add(303, {.comm = "bad\xff"
                      "byte",
              .ppid = 9999});
    fs::create_directories(dir_ / "304");  // exited between the listing and the read
    write_file(dir_ / "305" / "stat", "305 (broken");

    ProcProcessTable table = make_table();
    table.refresh(ProcessRefresh{});

    std::vector<std::uint32_t> pids;
    for (const auto& p : table.processes())
        pids.push_back(p.pid);
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{1, 2, 300, 301, 302, 303}));

    const ProcessInfo* init = table.find(1);
    ASSERT_NE(init, nullptr);
    EXPECT_FALSE(init->parent_pid);  // parent 0 means none
    EXPECT_EQ(init->memory_bytes, 301 * PAGE);

    const ProcessInfo* odd = table.find(300);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->name, "a) b (c");
    EXPECT_EQ(odd->parent_pid, 1u);
    EXPECT_EQ(odd->run_time_secs, 800u);
    EXPECT_EQ(odd->memory_bytes, 1000 * PAGE);
    EXPECT_EQ(odd->start_ticks, 200 * TCK);
    EXPECT_FLOAT_EQ(odd->cpu_percent, 25.0f);
    EXPECT_FALSE(odd->exe_path);
    EXPECT_TRUE(odd->command_line.empty());
    EXPECT_FALSE(odd->cwd);

    const ProcessInfo* threaded = table.find(301);
    ASSERT_NE(threaded, nullptr);
    EXPECT_EQ(threaded->name, "very-long-tool-name");
    EXPECT_EQ(threaded->exe_path, "/opt/bin/very-long-tool-name");
    EXPECT_FLOAT_EQ(threaded->cpu_percent, 50.0f);

    EXPECT_EQ(table.find(302)->name, "another-long-name");  // from argv[0]: exe unreadable
    EXPECT_FALSE(table.find(302)->exe_path);
    EXPECT_EQ(table.find(303)->name,
              "bad\xEF\xBF\xBD"
              "byte");
}

TEST_F(ProcFixture, SecondRefreshMeasuresTheIntervalAndDropsTheGone) {
    add(300, {.comm = "busy", .start_ticks = 200 * TCK});
    schedstat(300, 100'000'000'000);
    add(301, {.comm = "gone"});
    add(302, {.comm = "reused", .cpu_ticks = 10 * TCK, .start_ticks = 500 * TCK});

    ProcProcessTable table = make_table();
    table.refresh(ProcessRefresh{});
    EXPECT_FLOAT_EQ(table.find(300)->cpu_percent, 12.5f);  // 100 s over 800 s of life

    // 300 ms later: the busy process used all of them; 301 exited; 302's id was reused.
    now_ns_ += 300'000'000;
    schedstat(300, 100'300'000'000);
    fs::remove_all(dir_ / "301");
    add(302, {.comm = "reused", .cpu_ticks = 100 * TCK, .start_ticks = 800 * TCK});
    table.refresh(ProcessRefresh{});

    EXPECT_FLOAT_EQ(table.find(300)->cpu_percent, 100.0f);
    EXPECT_EQ(table.find(301), nullptr);
    // A new process behind an old id gets its own lifetime figure, not a delta: 100 s over 200 s.
    EXPECT_FLOAT_EQ(table.find(302)->cpu_percent, 50.0f);
    EXPECT_EQ(table.processes().size(), 2u);
}

// A busy process whose clock only moves at scheduler ticks: over 20 ms it reads 0 or a whole
// tick, 4 ms of CPU in 2 ms of time; the window keeps such spans from ever being reported.
TEST_F(ProcFixture, FiguresCoverAtLeastAWindow) {
    add(300, {.comm = "busy", .start_ticks = 900 * TCK});
    schedstat(300, 50'000'000'000);  // 50 s over 100 s of life

    ProcProcessTable table = make_table();
    table.refresh(ProcessRefresh{.cpu_window = CPU_WINDOW});
    EXPECT_EQ(slept_ns_, 0u) << "a first refresh has nothing to wait for";
    const std::uint64_t first_read = now_ns_;

    // Asked right away, the second refresh waits out the window once, then reads.
    now_ns_ += 2'000'000;
    schedstat(300, 50'250'000'000);
    table.refresh(ProcessRefresh{.cpu_window = CPU_WINDOW});
    EXPECT_EQ(slept_ns_, 248'000'000u);
    EXPECT_EQ(now_ns_, first_read + 250'000'000);
    EXPECT_FLOAT_EQ(table.find(300)->cpu_percent, 100.0f);

    // Without a window, a refresh 2 ms on measures against the table's sample a window back
    // (kept in the shared history), never over the 2 ms themselves.
    now_ns_ += 2'000'000;
    schedstat(300, 50'254'000'000);
    table.refresh(ProcessRefresh{});
    EXPECT_NEAR(table.find(300)->cpu_percent, 100.0f * 254 / 252, 0.001f);
    EXPECT_EQ(slept_ns_, 248'000'000u);
}

// A one-shot table reads current use when another table of this program sampled the process
// between a window and a minute before; otherwise the lifetime average.
TEST_F(ProcFixture, SingleRefreshUsesThisProgramsRecentSample) {
    add(300, {.comm = "watched", .start_ticks = 900 * TCK});
    schedstat(300, 10'000'000'000);  // 10 s over 100 s of life
    make_table().refresh(ProcessRefresh{});

    struct Step {
        const char* what;
        std::uint64_t after_ns, cpu_ns, start_ticks;
        float want;
    };
    const Step steps[] = {
        {"a poll 1 s later: half a core over that second", 1'000'000'000, 10'500'000'000, 900 * TCK,
         50.0f},
        {"100 ms after that: measured from the sample before", 100'000'000, 10'600'000'000,
         900 * TCK, 600.0f / 11.0f},
        // Uptime is now 1001.6 s: 3 s over 31.6 s of life.
        {"a new process behind the same id: its lifetime", 500'000'000, 3'000'000'000, 970 * TCK,
         300.0f / 31.6f},
        {"over a minute since the last sample: lifetime again", 61'000'000'000, 39'000'000'000,
         970 * TCK, 3900.0f / 92.6f},
    };
    for (const Step& step : steps) {
        now_ns_ += step.after_ns;
        write_file(dir_ / "uptime", fmt::format("{}.{:09}\n", now_ns_ / 1'000'000'000 + 995,
                                                now_ns_ % 1'000'000'000));
        add(300, {.comm = "watched", .start_ticks = step.start_ticks});
        schedstat(300, step.cpu_ns);
        ProcProcessTable table = make_table();
        table.refresh(ProcessRefresh{});
        EXPECT_NEAR(table.find(300)->cpu_percent, step.want, 0.01f) << step.what;
    }
}

TEST_F(ProcFixture, CommandLineAndWorkingFolderOnlyWhenAsked) {
    add(300, {.comm = "tool"});
    write_file(dir_ / "300" / "cmdline", std::string("tool\0--watch\0", 13));
    fs::create_symlink("/home/dev/project", dir_ / "300" / "cwd");

    ProcProcessTable table = make_table();
    table.refresh(ProcessRefresh{.exe_path = true, .command_line = true, .cwd = true});
    EXPECT_EQ(table.find(300)->command_line, (std::vector<std::string>{"tool", "--watch"}));
    EXPECT_EQ(table.find(300)->cwd, "/home/dev/project");
}

TEST(ProcProcessTable, MissingRootGivesAnEmptyTable) {
    ProcProcessTable table("/nonexistent/proc");
    table.refresh(ProcessRefresh{});
    EXPECT_TRUE(table.processes().empty());
}

}  // namespace
}  // namespace kuv
