#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/support/json.h"

#include "tests/cli/pty_run.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/slow_git.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A home whose one project is a repository with a 2 MiB build folder, so a scan of ~/dev lists
// two folders, meets one artefact and then asks git about the project.
struct RepoHome {
    test::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path dev = home / "dev";

    RepoHome() {
        fs::create_directories(dev / "app/.git");
        test::write_file(dev / "app/target/out.bin", "");
        fs::resize_file(dev / "app/target/out.bin", 2u << 20);
    }

    std::map<std::string, std::string> env(const test::SlowGit& git) const {
        return {{"HOME", home.string()}, {"USERPROFILE", ""}, {"PATH", git.path()}};
    }
};

TEST(CliProgress, TerminalShowsWhatTheScanDoesAndCtrlCCancelsIt) {
    RepoHome h;
    test::SlowGit git(120s);
    const auto start = std::chrono::steady_clock::now();
    // Ctrl+C is typed once the progress line shows the scan waiting for git and git really
    // runs: the line is drawn as the check begins, and on a loaded machine a key pressed then
    // may come before git is started at all, or while the shell is still starting it.
    const auto run = test::run_kuv_on_terminal({"scan", h.dev.string()}, "\x03", "git ~/dev/app",
                                               h.env(git), 200, h.home.string(),
                                               [&] { return git.started_pid().has_value(); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(run.screen.find("git ~/dev/app · 2 folders · 1 artefact · 2.0 MiB"),
              std::string::npos)
        << run.screen;
    EXPECT_NE(run.screen.find("Operation cancelled."), std::string::npos) << run.screen;
    EXPECT_EQ(run.exit_code, 130) << run.screen;
    // Generous against load: uncancelled, git alone would take two minutes.
    EXPECT_LT(took, 60s);
    ASSERT_TRUE(git.started_pid().has_value());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (test::process_alive(*git.started_pid()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(test::process_alive(*git.started_pid()));
}

// `kuv serve --stdio` driven one line at a time, as a client holding a conversation does.
class ServeSession {
  public:
    explicit ServeSession(const std::map<std::string, std::string>& env) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::unsetenv("XDG_CONFIG_HOME");
            for (const auto& [k, v] : env) {
                if (v.empty()) {
                    ::unsetenv(k.c_str());
                } else {
                    ::setenv(k.c_str(), v.c_str(), 1);
                }
            }
            std::string prog = test::kuv_path();
            std::string serve = "serve", stdio = "--stdio";
            char* argv[] = {prog.data(), serve.data(), stdio.data(), nullptr};
            ::execv(prog.c_str(), argv);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~ServeSession() {
        if (to_ >= 0) ::close(to_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(from_);
    }

    void send(const Json& request) {
        const std::string line = dump_compact(request) + "\n";
        ASSERT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    /// The next line as JSON; null after `limit` or at the end of output.
    Json next(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                Json line = Json::parse(buffer_.substr(0, nl));
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd fd{from_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return nullptr;
            char chunk[4096];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

void expect_growing(const std::vector<Json>& progress) {
    for (std::size_t i = 1; i < progress.size(); ++i) {
        for (const char* count : {"folders", "artifacts", "bytes", "moved"})
            EXPECT_GE(progress[i][count], progress[i - 1][count]) << count << " at line " << i;
    }
}

TEST(ServeProgress, LinesForTheAskingRequestOnlyThenItsReply) {
    RepoHome h;
    test::SlowGit git(1s);  // long enough for several lines, then it ends normally
    ServeSession serve(h.env(git));
    serve.send({{"id", "quiet"},
                {"cmd", "kuv_measure_sludge"},
                {"args", {{"targetDir", "/nonexistent"}}}});
    serve.send({{"id", 1},
                {"cmd", "kuv_scan"},
                {"args", {{"targetDir", h.dev.string()}}},
                {"progress", true}});

    std::vector<Json> progress;
    Json reply;
    bool quiet_replied = false;
    while (reply.is_null() || !quiet_replied) {
        Json line = serve.next();
        ASSERT_FALSE(line.is_null()) << "serve stopped answering";
        if (line["id"] == "quiet") {
            EXPECT_FALSE(line.contains("progress")) << line;
            quiet_replied = true;
        } else if (line.contains("progress")) {
            EXPECT_TRUE(reply.is_null()) << "progress after the reply: " << line;
            EXPECT_EQ(line["id"], 1);
            progress.push_back(line["progress"]);
        } else {
            reply = line;
        }
    }
    EXPECT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["value"]["sludge_items"].size(), 0u);  // a fresh 2 MiB folder is kept
    ASSERT_FALSE(progress.empty());
    expect_growing(progress);
    EXPECT_EQ(progress.front().size(), 6u);  // stage, where, folders, artifacts, bytes, moved
    const bool saw_git = std::any_of(progress.begin(), progress.end(), [](const Json& p) {
        return p["stage"] == "git" && p["folders"] == 2 && p["artifacts"] == 1 &&
               p["bytes"] == 2u << 20;
    });
    EXPECT_TRUE(saw_git) << dump_compact(Json(progress));
}

TEST(ServeProgress, CancelStopsAScanWaitingForGitAndTheBusyRuleHolds) {
    RepoHome h;
    test::SlowGit git(120s);
    ServeSession serve(h.env(git));
    serve.send({{"id", "scan"},
                {"cmd", "kuv_scan"},
                {"args", {{"targetDir", h.dev.string()}}},
                {"progress", true}});
    for (;;) {
        Json line = serve.next();
        ASSERT_FALSE(line.is_null()) << "the scan never reached git";
        ASSERT_TRUE(line.contains("progress")) << line;
        if (line["progress"]["stage"] == "git") break;
    }
    serve.send({{"id", "again"}, {"cmd", "kuv_scan"}});
    Json busy;
    do {
        busy = serve.next();
        ASSERT_FALSE(busy.is_null());
    } while (busy.contains("progress"));
    EXPECT_EQ(
        busy,
        Json::parse(
            R"({"id":"again","ok":false,"error":"A scan operation is already in progress."})"));

    const auto cancelled_at = std::chrono::steady_clock::now();
    serve.send({{"id", "stop"}, {"cancel", "scan"}});
    // The two replies may come in either order: each is written as soon as it is ready.
    std::map<std::string, Json> replies;
    while (replies.size() < 2) {
        Json line = serve.next();
        ASSERT_FALSE(line.is_null());
        if (!line.contains("progress")) replies[line["id"].get<std::string>()] = line;
    }
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    EXPECT_EQ(replies["stop"], Json::parse(R"({"id":"stop","ok":true,"value":true})"));
    EXPECT_EQ(replies["scan"],
              Json::parse(R"({"id":"scan","ok":false,"error":"Operation cancelled."})"));
    // Generous against load: uncancelled, git alone would take two minutes.
    EXPECT_LT(took, 60s);

    // The scan has replied, so there is nothing left to cancel.
    serve.send({{"id", "stop2"}, {"cancel", "scan"}});
    EXPECT_EQ(serve.next(), Json::parse(R"({"id":"stop2","ok":true,"value":false})"));
}

TEST(CliProgress, NothingIsDrawnWhenStderrIsNoTerminal) {
    RepoHome h;
    test::SlowGit git(1s);
    const auto run = test::run_kuv({"scan", h.dev.string()}, "", h.env(git));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The report itself, and no progress line (they are drawn with "\r" and "·").
    EXPECT_NE(run.out.find("Reclaimable:"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find_first_of("\r"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("·"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace kuv
