/*
 * Runs the kuv binary on a pseudo-terminal and collects what it prints, as a person at a keyboard
 * would see it. forkpty splits the process: the child sets up its folder and environment and
 * becomes kuv, while the parent loops over poll and read, typing the answer once its conditions
 * hold. The loop ends when the terminal closes or the program stays silent too long; only then is
 * the child reaped and its exit code worked out.
 */
#include "tests/cli/pty_run.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "tests/test_support/run_cli.h"

namespace kuv::test {

PtyRun run_kuv_on_terminal(const std::vector<std::string>& args, const std::string& typed,
                           const std::string& wait_for,
                           const std::map<std::string, std::string>& env, unsigned short columns,
                           const std::string& cwd, const std::function<bool()>& also_when) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = columns;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::unsetenv("COLUMNS");
        ::unsetenv("NO_COLOR");
        ::setenv("TERM", "xterm-256color", 1);
        // Applied after the defaults above, so a caller can still replace TERM or set NO_COLOR; an
        // empty value removes the variable.
        for (const auto& [k, v] : env) {
            if (v.empty()) {
                ::unsetenv(k.c_str());
            } else {
                ::setenv(k.c_str(), v.c_str(), 1);
            }
        }
        // execv takes pointers to non-const characters, hence the copy; the strings must stay
        // untouched once their data() is stored in argv.
        std::vector<std::string> copy = args;
        std::string prog = kuv_path();
        std::vector<char*> argv{prog.data()};
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(prog.c_str(), argv.data());
        ::_exit(127);
    }

    PtyRun run;
    bool sent = typed.empty();
    // Searches the whole screen so far, not just the latest chunk, so a prompt split over two
    // reads is still found.
    auto maybe_type = [&] {
        if (!sent && (wait_for.empty() || run.screen.find(wait_for) != std::string::npos) &&
            (!also_when || also_when())) {
            (void)::write(master, typed.data(), typed.size());
            sent = true;
        }
    };
    maybe_type();
    char buf[4096];
    // A program silent this long is hung, e.g. waiting for an answer that never matched.
    constexpr auto HUNG = std::chrono::seconds(120);
    auto last_output = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        // Until the typing is done, look again every 20 ms: `also_when` may come true while
        // the program writes nothing.
        const int ready = ::poll(&fd, 1, sent ? 1000 : 20);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && std::chrono::steady_clock::now() - last_output < HUNG) {
            maybe_type();
            continue;
        }
        // Reached after too long a silence or a failed poll. The kill lets waitpid below return,
        // giving 128 + 9 = 137.
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        // The child's end closes when it exits; reading then fails with EIO on Linux.
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        last_output = std::chrono::steady_clock::now();
        run.screen.append(buf, static_cast<std::size_t>(n));
        maybe_type();
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace kuv::test
