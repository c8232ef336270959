/*
 * Starts a program with its standard streams on pipes, feeds it the input and collects its output
 * and exit status; run_kuv does this for the path kuv_path gives. After the fork the parent serves
 * all three pipes from one poll loop, so a child that writes before it has read all its input does
 * not get stuck. The child is reaped after both output pipes have ended.
 */
#include "tests/test_support/run_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace kuv::test {

std::string kuv_path() {
    return KUV_CLI_PATH;
}

CliRun run_kuv(const std::vector<std::string>& args, const std::string& input,
               const std::map<std::string, std::string>& env) {
    return run_program(kuv_path(), args, input, env);
}

CliRun run_program(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input, const std::map<std::string, std::string>& env) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops these descriptors in the child at execv, while the copies dup2 puts on
    // 0, 1 and 2 stay open. If the child kept the write end of its own stdin, it would never see
    // end of file there.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) ||
        ::pipe2(err_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // A test's HOME must not lead the scan to the real user's autostart entries and units.
        if (env.find("XDG_CONFIG_HOME") == env.end()) ::unsetenv("XDG_CONFIG_HOME");
        // Changes the child's copy of the environment; the test's own stays as it was.
        for (const auto& [k, v] : env) {
            if (v.empty()) {
                ::unsetenv(k.c_str());
            } else {
                ::setenv(k.c_str(), v.c_str(), 1);
            }
        }
        std::vector<char*> argv;
        // execv takes pointers to mutable text, so the strings are copied. `prog` and `copy` must
        // stay alive and unchanged in size until the call, since argv points into them.
        std::string prog = program;
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        // execv returns only on failure; _exit then ends the child without running the test
        // program's exit handlers.
        argv.push_back(nullptr);
        ::execv(prog.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    CliRun run;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, closing at once gives the child end of file, and poll ignores an entry
    // whose descriptor is -1.
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int open_reads = 2;
    char buf[65536];
    while (open_reads > 0) {
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up included: the read then returns 0 and the
            // stream is closed.
            if (fds[i].fd >= 0 && fds[i].revents) {
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_reads;
                }
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents) {
            // The pipe is non-blocking, so a write may take only part of the input; `written`
            // carries the position to the next round. Closing after the last byte tells the child
            // that the input is complete.
            const ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    // Still open when the child closed its outputs before taking all the input.
    if (fds[2].fd >= 0) ::close(fds[2].fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal is reported as shells do it: SIGTERM, 15, gives 143.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace kuv::test
