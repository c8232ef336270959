#pragma once

// Real child processes for the control tests. Each helper owns what it starts and kills it,
// with everything it started in turn, on every way out of a test.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kuv::test {

/// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...); nothing when gone.
inline std::optional<char> live_state(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
    return text[close + 2];
}

/// Direct children of `pid`, from /proc/<pid>/task/<pid>/children.
inline std::vector<std::uint32_t> live_children(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<std::uint32_t> out;
    std::uint32_t child = 0;
    while (in >> child)
        out.push_back(child);
    return out;
}

/// Polls a condition about real processes until it holds or about 10 s have passed.
inline bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

/// A child in a process group of its own, running `argv` (or `body` after fork). The
/// destructor kills the whole group and reaps the child.
class LiveChild {
  public:
    explicit LiveChild(std::vector<std::string> argv) {
        start([&] {
            std::vector<char*> args;
            for (auto& arg : argv)
                args.push_back(arg.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
        });
    }
    explicit LiveChild(const std::function<void()>& body) { start(body); }

    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;

    ~LiveChild() {
        kill(-pid_, SIGKILL);
        kill(-pid_, SIGCONT);
        if (!reaped_) waitpid(pid_, nullptr, 0);
    }

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

    /// Waits for the child to end; the wait status.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

  private:
    void start(const std::function<void()>& body) {
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            setpgid(0, 0);
            body();
            _exit(127);
        }
        setpgid(pid_, pid_);
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
};

/// A process's CPU time and the monotonic moment it was read, in nanoseconds; read again while
/// this thread was held up between the two.
struct CpuReading {
    std::uint64_t cpu_ns = 0;
    std::uint64_t at_ns = 0;
};

inline std::optional<CpuReading> read_cpu(std::uint32_t pid) {
    clockid_t clock{};
    if (clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0) return std::nullopt;
    auto ns = [](clockid_t id) {
        timespec ts{};
        clock_gettime(id, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
               static_cast<std::uint64_t>(ts.tv_nsec);
    };
    CpuReading reading;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint64_t before = ns(CLOCK_MONOTONIC);
        reading.cpu_ns = ns(clock);
        const std::uint64_t after = ns(CLOCK_MONOTONIC);
        reading.at_ns = before + (after - before) / 2;
        if (after - before < 1'000'000) break;
    }
    return reading;
}

/// The longest a scheduler tick can be (HZ=100): another process's CPU clock lags by less.
inline constexpr std::uint64_t MAX_TICK_NS = 10'000'000;

/// How far a reading of a busy process's CPU clock may lag behind the time it really used,
/// learnt by watching that clock from a thread of its own while the readings are taken.
///
/// Another process's CPU clock is brought up to date only at a scheduler tick or a switch, so a
/// reading lags by up to a tick. In a virtual machine, though, the host may hold back the
/// virtual CPU the process runs on: no tick comes while it waits, yet the guest's wall clock
/// runs on, and the clock then jumps by the whole hold-up at once (steps of 15 ms and more on
/// a busy host). A reading taken during such a hold-up lags by as much; the step
/// that brings the clock up to date is at least that large, and the watch sees it as one
/// step (or inside a larger one when it was itself held up). So the largest step seen bounds
/// the lag of every reading taken while watching; never less than a tick.
class CpuClockLag {
  public:
    explicit CpuClockLag(std::uint32_t pid) {
        clockid_t clock{};
        if (clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0) return;
        thread_ = std::thread([this, clock] {
            std::uint64_t last = cpu_ns(clock);
            while (!stop_.load(std::memory_order_relaxed)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const std::uint64_t now = cpu_ns(clock);
                if (now > last) largest_step_ = std::max(largest_step_, now - last);
                last = now;
            }
        });
    }
    CpuClockLag(const CpuClockLag&) = delete;
    CpuClockLag& operator=(const CpuClockLag&) = delete;
    ~CpuClockLag() { finish(); }

    /// Stops watching; the most any reading taken meanwhile can lag, in nanoseconds, with a
    /// millisecond for the bracket of the reading's own moment.
    std::uint64_t finish() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
        return std::max(MAX_TICK_NS, largest_step_) + 1'000'000;
    }

  private:
    static std::uint64_t cpu_ns(clockid_t clock) {
        timespec ts{};
        clock_gettime(clock, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
               static_cast<std::uint64_t>(ts.tv_nsec);
    }

    std::atomic<bool> stop_{false};
    std::uint64_t largest_step_ = 0;  // written by the thread only, read after the join
    std::thread thread_;
};

/// The least share of one core that a single-threaded process, busy throughout, can have had
/// over any span of `window_ns` between two readings of it. Whatever it lost to other work
/// (wall time minus CPU time, plus `lag_ns` for how far the first reading may lag) may all fall
/// in that span. Under 0 when it lost more than the span.
inline double least_window_share(const CpuReading& before, const CpuReading& after,
                                 std::uint64_t window_ns, std::uint64_t lag_ns = MAX_TICK_NS) {
    const double wall = static_cast<double>(after.at_ns - before.at_ns);
    const double cpu = static_cast<double>(after.cpu_ns) - static_cast<double>(before.cpu_ns);
    return 1.0 - (wall - cpu + static_cast<double>(lag_ns)) / static_cast<double>(window_ns);
}

/// Spins on one CPU until killed; the kernel's name is set to `name`.
inline void busy_loop_named(const char* name) {
    prctl(PR_SET_NAME, name, 0, 0, 0);
    volatile std::uint64_t spin = 0;
    for (;;)
        spin = spin + 1;
}

}  // namespace kuv::test
