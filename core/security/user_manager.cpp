/*
 * Questions and orders to the user's service manager become short "systemctl --user" child runs,
 * judged by the first line printed or by the exit code. Unit names are checked before a child is
 * started, and run() pairs each child with a thread that cancels it after the timeout. Queries
 * return nothing when no usable answer came, while reload() and stop() fold that into false. The
 * remembered reachability has no lock, so threads sharing one object must take turns.
 */
#include "core/security/user_manager.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kuv {

namespace {

// The first line of a tool's answer, without its line end.
std::string first_line(const std::string& out) {
    // Without a line end, find() gives npos and the whole text is kept; empty output stays empty,
    // which callers take as no answer.
    return out.substr(0, out.find('\n'));
}

}  // namespace

bool is_valid_unit_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '-') return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '.' ||
                           c == '\\' || c == '@' || c == '-';
        if (!plain) return false;
    }
    for (const std::string_view suffix : {".service", ".timer", ".socket", ".path"}) {
        // The strict comparison refuses a bare suffix: ".service" has 8 characters and fails,
        // "a.service" has 9 and passes.
        if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
    }
    return false;
}

UserManager::UserManager(std::string program, std::chrono::milliseconds timeout)
    : program_(std::move(program)), timeout_(timeout) {}

std::optional<ChildOutput> UserManager::run(const std::vector<std::string>& args) {
    std::vector<std::string> full{"--user"};
    full.insert(full.end(), args.begin(), args.end());
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate also covers a child that ends before this wait begins: done is already
        // true, so cancel stays false.
        if (!wake.wait_for(lock, timeout_, [&] { return done; })) cancel = true;
    });
    auto out = run_child_cancellable(program_, full, &cancel);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_one();
    // The thread uses this call's locals by reference, so it must have ended before any return.
    watchdog.join();
    if (!out) return std::nullopt;
    return std::move(*out);
}

bool UserManager::reachable() {
    if (!reachable_) {
        // "offline" (and a failure to start) when no manager is there; the others are states
        // of a running one.
        const auto out = run({"is-system-running"});
        const std::string state = out && out->exited ? first_line(out->out) : std::string();
        // A negative answer is remembered too, including one caused by a timeout.
        reachable_ = state == "running" || state == "degraded" || state == "starting" ||
                     state == "initializing" || state == "maintenance";
    }
    return *reachable_;
}

std::optional<bool> UserManager::enabled(const std::string& unit) {
    if (!is_valid_unit_name(unit)) return std::nullopt;
    const auto out = run({"is-enabled", "--", unit});
    // The exit code is not tested, because systemctl also exits non-zero for plain answers such as
    // "disabled"; the printed word decides.
    if (!out || !out->exited) return std::nullopt;
    const std::string state = first_line(out->out);
    if (state.empty()) return std::nullopt;
    return state == "enabled" || state == "enabled-runtime";
}

std::optional<bool> UserManager::active(const std::string& unit) {
    if (!is_valid_unit_name(unit)) return std::nullopt;
    const auto out = run({"is-active", "--", unit});
    if (!out || !out->exited) return std::nullopt;
    const std::string state = first_line(out->out);
    if (state.empty()) return std::nullopt;
    return state == "active" || state == "activating" || state == "reloading";
}

bool UserManager::reload() {
    const auto out = run({"daemon-reload"});
    return out && out->succeeded();
}

bool UserManager::stop(const std::string& unit) {
    if (!is_valid_unit_name(unit)) return false;
    const auto out = run({"stop", "--no-block", "--", unit});
    // With "--no-block", true means the stop request was accepted, not that the unit has ended.
    return out && out->succeeded();
}

std::string start_command_text(std::string_view unit) {
    return "systemctl --user start " + std::string(unit);
}

}  // namespace kuv
