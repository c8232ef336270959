// The watching sentinel on real folders with real inotify: jobs arriving every way a program
// plants one, bursts, a dropped event queue, and the jobs that must stay quiet.
#include "core/watch/sentinel_watch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a loaded machine may be slow, and a wait ends as soon as the batch is in.
constexpr auto PATIENCE = 20s;

// Fixture with a throwaway home, package list folder and kept-jobs file under one temporary
// folder. A test prepares the disk, calls start(), changes files and then reads evaluations
// through next_alerts(), alerts_within() or watch->wait(). What is on disk before start() is the
// known state, and what is written after it is news. Members are public because the lambdas in the
// arrival table reach them from outside the class.
class WatchTest : public ::testing::Test {
  public:
    // The config folder is deliberately not created, so each test decides which job folders exist
    // when watching starts. The program is made executable and sits in a dot folder, which is what
    // the alert reason is later checked for.
    WatchTest() {
        fs::create_directories(home / ".hidden");
        fs::create_directories(dpkg);
        test::write_file(evil, "#!/bin/sh\n");
        fs::permissions(evil, fs::perms::owner_all);
    }

    // Read at each start() from the current value of config, so a test that points config
    // elsewhere must do so before starting. Package lists come from the temporary folder, which
    // keeps the packages of the real machine out of the result.
    LaunchAgentSources sources() const {
        LaunchAgentSources s;
        s.user.autostart_folder = config / "autostart";
        s.user.unit_folders = {{config / "systemd/user", true}};
        s.user.home = home.string();
        s.user.package_lists = dpkg;
        return s;
    }

    // May be called again within a test: it replaces the watch, so the evaluation count and the
    // alerts already given start afresh, while kept jobs are reloaded from the same file. It
    // throws rather than asserts because gtest's ASSERT macros need a function returning void;
    // gtest reports the exception as a failure.
    SentinelWatch& start() {
        auto watcher = make_folder_watcher();
        if (!watcher) throw std::runtime_error(watcher.error());
        kept = std::make_shared<KeptJobs>(base / "data/kept-jobs.json");
        watch = std::make_unique<SentinelWatch>(sources(), std::move(*watcher), kept);
        if (auto started = watch->start(); !started) throw std::runtime_error(started.error());
        return *watch;
    }

    /// The alerts of the evaluations until one brings some, or nothing after PATIENCE.
    std::vector<WatchAlert> next_alerts() {
        const auto end = std::chrono::steady_clock::now() + PATIENCE;
        while (std::chrono::steady_clock::now() < end) {
            // Evaluations without alerts are dropped here, so a change that arrives in several
            // batches, such as a unit first and its link later, still ends in the batch that
            // alerts. Tests that need the changed paths or the rescan flag call wait() themselves.
            if (auto evaluation = watch->wait(500ms); evaluation && !evaluation->alerts.empty())
                return evaluation->alerts;
        }
        return {};
    }

    /// Evaluations for a while after the change, for checking that nothing is alerted. A
    /// change that slipped through would be seen within a batch's longest span.
    std::vector<WatchAlert> alerts_within(std::chrono::milliseconds span) {
        std::vector<WatchAlert> alerts;
        const auto end = std::chrono::steady_clock::now() + span;
        // Unlike next_alerts(), this runs for the whole span even after an alert. The deadline is
        // checked between waits, so it can overrun by about one 200 ms wait.
        while (std::chrono::steady_clock::now() < end) {
            if (auto evaluation = watch->wait(200ms))
                alerts.insert(alerts.end(), evaluation->alerts.begin(), evaluation->alerts.end());
        }
        return alerts;
    }

    // The text depends only on the program's path, so writing it twice gives identical content.
    // The tests on kept and returning jobs rely on that.
    std::string autostart_text() const {
        return "[Desktop Entry]\nType=Application\nName=Updater\nExec=" + evil.string() + "\n";
    }
    // WantedBy only names the target that enabling would link to. The unit starts at login once a
    // link stands in default.target.wants, so the arrival cases create that link separately.
    std::string unit_text() const {
        return "[Unit]\nDescription=Updater\n[Service]\nExecStart=" + evil.string() +
               "\n[Install]\nWantedBy=default.target\n";
    }

    // Order matters: the paths below are initialised from base and from each other. Destruction
    // runs in reverse, so watch goes first, while the folders it watches still exist.
    test::TempDir base;
    fs::path home = base / "home";
    fs::path config = home / ".config";
    fs::path dpkg = base / "dpkg";
    fs::path evil = home / ".hidden/updater";
    std::shared_ptr<KeptJobs> kept;
    std::unique_ptr<SentinelWatch> watch;
};

// One row of the planting table. The test runs before, then start(), then plant, so whatever
// before writes belongs to the known state and must not alert by itself.
struct Arrival {
    const char* name;
    std::function<void(WatchTest&)> before;  // the disk at start
    std::function<void(WatchTest&)> plant;   // what the intruder does while watched
    const char* job;                         // the alerted job file, under the home folder
};

TEST_F(WatchTest, EveryWayOfPlantingAJobIsAlertedOnce) {
    const auto autostart = [](WatchTest& t) { fs::create_directories(t.config / "autostart"); };
    const Arrival arrivals[] = {
        {"new autostart entry", autostart,
         [](WatchTest& t) {
             test::write_file(t.config / "autostart/updater.desktop", t.autostart_text());
         },
         ".config/autostart/updater.desktop"},
        {"renamed into place", autostart,
         [](WatchTest& t) {
             test::write_file(t.home / "staging.tmp", t.autostart_text());
             fs::rename(t.home / "staging.tmp", t.config / "autostart/updater.desktop");
         },
         ".config/autostart/updater.desktop"},
        {"folder created after start", [](WatchTest&) {},
         [](WatchTest& t) {
             // Neither config nor autostart exists at this point, since the loop removed config.
             // The case depends on write_file making the missing parents, and on the watcher
             // following them down as they appear.
             test::write_file(t.config / "autostart/updater.desktop", t.autostart_text());
         },
         ".config/autostart/updater.desktop"},
        {"unit linked into default.target.wants",
         [](WatchTest& t) {
             // Present at start but not linked, so the later link is the only change. The alert is
             // still expected to name this unit file, not the link.
             test::write_file(t.config / "systemd/user/up.service", t.unit_text());
         },
         [](WatchTest& t) {
             fs::create_directories(t.config / "systemd/user/default.target.wants");
             fs::create_symlink(t.config / "systemd/user/up.service",
                                t.config / "systemd/user/default.target.wants/up.service");
         },
         ".config/systemd/user/up.service"},
        {"unit folder and link made after start", [](WatchTest&) {},
         [](WatchTest& t) {
             test::write_file(t.config / "systemd/user/up.service", t.unit_text());
             fs::create_directories(t.config / "systemd/user/default.target.wants");
             // A relative target is resolved from the link's own folder:
             // default.target.wants/../up.service is systemd/user/up.service. The earlier case
             // uses an absolute target, so both forms are covered.
             fs::create_symlink("../up.service",
                                t.config / "systemd/user/default.target.wants/up.service");
         },
         ".config/systemd/user/up.service"},
        {"link added to an existing wants folder",
         [](WatchTest& t) {
             test::write_file(t.config / "systemd/user/up.service", t.unit_text());
             fs::create_directories(t.config / "systemd/user/default.target.wants");
         },
         [](WatchTest& t) {
             fs::create_symlink("../up.service",
                                t.config / "systemd/user/default.target.wants/up.service");
         },
         ".config/systemd/user/up.service"},
    };
    for (const auto& arrival : arrivals) {
        SCOPED_TRACE(arrival.name);
        // Clears the previous row's job. The fresh watch from start() then has no memory of it, so
        // the same path counts as new and replaces is expected to be false in every row.
        fs::remove_all(config);
        arrival.before(*this);
        start();
        arrival.plant(*this);
        const auto alerts = next_alerts();
        // A failed ASSERT leaves the whole test, so later rows are not run; it also guards the
        // alerts[0] accesses below.
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].job_path, (home / arrival.job).string());
        EXPECT_EQ(alerts[0].program, evil.string());
        EXPECT_EQ(alerts[0].threat_level, ThreatLevel::Malicious);
        EXPECT_NE(alerts[0].reason.find("hidden"), std::string::npos) << alerts[0].reason;
        EXPECT_FALSE(alerts[0].replaces);
        // Once: the same job read again is not news.
        test::write_file(home / "unrelated", "x");
        EXPECT_TRUE(alerts_within(600ms).empty());
    }
}

TEST_F(WatchTest, DeletionIsSeenAndTheJobReturningIsNewsAgain) {
    const auto job = config / "autostart/updater.desktop";
    test::write_file(job, autostart_text());
    start();
    fs::remove(job);
    std::optional<WatchEvaluation> evaluation;
    const auto end = std::chrono::steady_clock::now() + PATIENCE;
    // Waits for any evaluation instead of using next_alerts(), because a deletion is expected to
    // bring a changed path and no alert.
    while (!evaluation && std::chrono::steady_clock::now() < end)
        evaluation = watch->wait(500ms);
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(evaluation->changed, std::vector<fs::path>{job});
    EXPECT_TRUE(evaluation->alerts.empty());
    test::write_file(job, autostart_text());
    // The content is the same as before the deletion, so this alert shows that the watch forgot
    // the job when it vanished.
    EXPECT_EQ(next_alerts().size(), 1u);
}

TEST_F(WatchTest, KeptJobStaysQuietUntilItsContentChanges) {
    const auto job = config / "autostart/updater.desktop";
    fs::create_directories(job.parent_path());
    start();
    test::write_file(job, autostart_text());
    auto alerts = next_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    // The decision is tied to the path and the content digest together, which is why the edited
    // file further down alerts again.
    ASSERT_TRUE(kept->keep(alerts[0].job_path, alerts[0].digest));

    // Kept on disk: a fresh watcher (the next login) stays quiet for the same content too.
    fs::remove(job);
    // The job must be gone before this start. If it were still there it would be part of the known
    // state, and the silence would prove nothing about the kept decision.
    start();
    test::write_file(job, autostart_text());
    EXPECT_TRUE(alerts_within(1500ms).empty());

    test::write_file(job, autostart_text() + "Comment=changed\n");
    alerts = next_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(alerts[0].replaces);  // this watcher never alerted it before

    test::write_file(job, autostart_text() + "Comment=changed again\n");
    alerts = next_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].replaces);
}

TEST_F(WatchTest, JobFileOfAnInstalledPackageNeverAlerts) {
    // A configuration folder outside the home, where a package may have put a file.
    config = base / "etc-config";
    const auto job = config / "autostart/vendor-agent.desktop";
    // Laid out like a dpkg file list, one absolute path per line with folders included. It is
    // written before start() so the package's claim on the job file is already on disk.
    test::write_file(dpkg / "vendor-agent.list",
                     "/.\n" + job.parent_path().string() + "\n" + job.string() + "\n");
    fs::create_directories(job.parent_path());
    start();
    test::write_file(job, autostart_text());
    EXPECT_TRUE(alerts_within(1500ms).empty());
    // The same content under a name no package ships is alerted.
    test::write_file(config / "autostart/other.desktop", autostart_text());
    EXPECT_EQ(next_alerts().size(), 1u);
}

TEST_F(WatchTest, FilesElsewhereInTheHomeWakeNothing) {
    fs::create_directories(config / "autostart");
    start();
    for (int i = 0; i < 200; ++i) {
        test::write_file(home / "dev/project" / ("file" + std::to_string(i) + ".ts"), "x");
        test::write_file(config / ("editor-state-" + std::to_string(i)), "x");
        test::write_file(home / (".swap" + std::to_string(i)), "x");
    }
    EXPECT_FALSE(watch->wait(1500ms));
    // The one evaluation is the one start() makes itself; the 600 files must add none.
    EXPECT_EQ(watch->evaluations(), 1);
}

TEST_F(WatchTest, BurstOfFiveHundredFilesIsOneEvaluation) {
    fs::create_directories(config / "autostart");
    start();
    for (int i = 0; i < 500; ++i) {
        test::write_file(config / "autostart" / ("app" + std::to_string(i) + ".desktop"),
                         "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    }
    test::write_file(config / "autostart/updater.desktop", autostart_text());
    const auto evaluation = watch->wait(PATIENCE);
    ASSERT_TRUE(evaluation);
    // 500 harmless entries plus the updater, all in one batch. The count of 2 below is the
    // evaluation from start() plus this one.
    EXPECT_EQ(evaluation->changed.size(), 501u);
    EXPECT_EQ(evaluation->alerts.size(), 1u);
    EXPECT_EQ(watch->evaluations(), 2);
}

TEST_F(WatchTest, OverflowedQueueLeadsToOneFullRescan) {
    long queue_limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
    // An unreadable limit leaves the value at 0, which also skips the test.
    if (queue_limit <= 0 || queue_limit > 100000)
        GTEST_SKIP() << "the inotify queue holds " << queue_limit
                     << " events; overflowing it would take too many files here";
    fs::create_directories(config / "autostart");
    start();
    // Each new file queues a creation and a close: half the limit in files overflows it.
    const fs::path folder = config / "autostart";
    // With a limit of 16384 this makes 8256 files and so 16512 events, 128 more than fit. The .txt
    // files are not jobs, so they add no alerts.
    for (long i = 0; i < queue_limit / 2 + 64; ++i)
        std::ofstream(folder / ("n" + std::to_string(i) + ".txt")).put('x');
    // Written once the loop has queued more than the limit, so the alert cannot depend on this
    // file's own event; the rescan has to find it.
    test::write_file(folder / "updater.desktop", autostart_text());
    const auto evaluation = watch->wait(PATIENCE);
    ASSERT_TRUE(evaluation);
    EXPECT_TRUE(evaluation->rescan);
    EXPECT_EQ(evaluation->alerts.size(), 1u);
    EXPECT_EQ(watch->evaluations(), 2);
    // Watching goes on after the overflow.
    test::write_file(folder / "second.desktop", autostart_text());
    EXPECT_EQ(next_alerts().size(), 1u);
}

TEST(FolderWatcher, MissingFoldersAreStoodInForByTheirNearestParent) {
    test::TempDir base;
    fs::create_directories(base / "a");
    auto watcher = make_folder_watcher();
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->watch({{base / "a/b/c", true, true}, {base / "x"}}));
    // For a/b/c the nearest existing folder is a, and for x it is base itself.
    EXPECT_EQ((*watcher)->watched_folders(), (std::vector<fs::path>{base.path(), base / "a"}));
    // Inotify does not watch subfolders by itself, so c and the folder below it may exist before b
    // is watched. The watcher has to look at the disk again, not wait for an event per level.
    fs::create_directories(base / "a/b/c/default.target.wants");
    const auto batch = (*watcher)->next_batch(PATIENCE);
    ASSERT_TRUE(batch);
    EXPECT_EQ(
        (*watcher)->watched_folders(),
        (std::vector<fs::path>{base.path(), base / "a/b/c", base / "a/b/c/default.target.wants"}));
}

// `kuv watch --json` as a user service runs it: an alert line for a planted job, and SIGTERM
// (or Ctrl+C) ends it with exit 0.
TEST(KuvWatch, PrintsAnAlertLineAndEndsCleanlyOnASignal) {
    for (const int signal : {SIGINT, SIGTERM}) {
        test::TempDir base;
        const fs::path home = base / "home";
        fs::create_directories(home / ".config/autostart");
        test::write_file(home / ".hidden/agent", "#!/bin/sh\n");
        fs::permissions(home / ".hidden/agent", fs::perms::owner_all);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child's output goes to the pipe, and clearing the XDG variables makes it fall back
        // to folders under the temporary HOME. If exec fails, _exit leaves without running the
        // test program's own exit handlers.
        if (child == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_DATA_HOME");
            ::execl(KUV_CLI_PATH, "kuv", "watch", "--json", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its copy of the write end, so a child that dies ends the stream
        // and next_line returns an empty string instead of blocking.
        FILE* lines = ::fdopen(out[0], "r");
        const auto next_line = [&] {
            char buffer[8192];
            return std::fgets(buffer, sizeof buffer, lines) ? std::string(buffer) : std::string();
        };
        // Also a synchronisation point: planting the job before this line arrives could make it
        // part of the known state, and no alert would follow.
        EXPECT_NE(next_line().find(R"("event":"watching")"), std::string::npos);
        test::write_file(home / ".config/autostart/agent.desktop",
                         "[Desktop Entry]\nType=Application\nName=Agent\nExec=" +
                             (home / ".hidden/agent").string() + "\n");
        // A slow write may show as a quiet batch first.
        std::string alert = next_line();
        for (int i = 0; i < 5 && alert.find(R"("event":"checked")") != std::string::npos; ++i)
            alert = next_line();
        EXPECT_NE(alert.find(R"("event":"alert")"), std::string::npos) << alert;
        EXPECT_NE(alert.find(R"("threat_level":"Malicious")"), std::string::npos) << alert;
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WIFEXITED tells a handled signal from the default action, which would kill the process
        // and leave no exit status of 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        std::fclose(lines);
    }
}
}  // namespace
}  // namespace kuv
