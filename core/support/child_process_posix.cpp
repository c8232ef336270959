#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "core/support/unique_fd.h"

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "core/support/child_process.h"

extern char** environ;

namespace kuv {
namespace {

// Output beyond this is read and dropped so a chatty child never blocks on a full pipe.
constexpr std::size_t MAX_CAPTURE = 64u << 20;
// How often a cancellable run looks at its flag while the child is quiet: well inside the
// 300 ms a person waits for Cancel to take effect, and a handful of wake-ups per git run.
constexpr int CANCEL_POLL_MS = 20;

std::string system_text(int error) {
    return std::strerror(error);
}

}  // namespace

Result<ChildOutput> run_child_cancellable(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::atomic<bool>* cancel) {
    if (child_cancelled(cancel)) return fail(CHILD_CANCELLED_TEXT);
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC: children started concurrently by other threads must not inherit our pipes, or
    // our reads would not see end-of-file until those children exit.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return fail(fmt::format("could not start {}: {}", program, system_text(errno)));
    }
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        return fail(fmt::format("could not start {}: {}", program, system_text(errno)));
    }
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // A group of its own lets a cancel end whatever the child started too (a git hook, a
    // wrapper script's sleep), which would otherwise keep running without anyone waiting.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (cancel != nullptr) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }

    pid_t pid = 0;
    const int rc =
        ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    out_write.reset();
    err_write.reset();
    if (rc != 0) return fail(fmt::format("could not start {}: {}", program, system_text(rc)));

    ChildOutput result;
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    char buffer[65536];
    const int poll_timeout = cancel != nullptr ? CANCEL_POLL_MS : -1;
    bool ended_by_cancel = false;
    while (open_streams > 0) {
        if (child_cancelled(cancel)) {
            ::kill(-pid, SIGKILL);
            ended_by_cancel = true;
            break;
        }
        const int ready = ::poll(fds, 2, poll_timeout);
        if (ready == 0) continue;
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                auto& sink = *sinks[i];
                const std::size_t room = MAX_CAPTURE - std::min(MAX_CAPTURE, sink.size());
                sink.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }

    int status = 0;
    for (;;) {
        // A cancellable child that closed its output may still run: keep looking at the flag.
        const bool watch = cancel != nullptr && !ended_by_cancel;
        const pid_t waited = ::waitpid(pid, &status, watch ? WNOHANG : 0);
        if (waited == pid) break;
        if (waited < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("waiting for {}: {}", program, system_text(errno)));
        }
        if (child_cancelled(cancel)) {
            ::kill(-pid, SIGKILL);
            ended_by_cancel = true;
        } else {
            ::poll(nullptr, 0, CANCEL_POLL_MS);
        }
    }
    if (ended_by_cancel) return fail(CHILD_CANCELLED_TEXT);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace kuv
