/*
 * Runs a foreground watch over the login-job folders and prints what each batch of file changes
 * led to, as text or as one JSON object per line. The run builds and starts the watch, publishes
 * its address for the signal handler, then blocks in a loop that prints each evaluation it
 * receives. SIGINT or SIGTERM sets a flag and interrupts the wait, which ends the loop. The shared
 * pointer is cleared before the watch, a local of the run, is destroyed.
 */
#include "cli/watch_command.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "cli/text_format.h"
#include "core/security/security_item.h"
#include "core/support/utf8.h"
#include "core/watch/sentinel_watch.h"

namespace kuv::cli {

namespace {

// A signal handler receives only the signal number, so it reaches the watch local to run() through
// this pointer. Null whenever no watch is running.
std::atomic<SentinelWatch*> running_watch{nullptr};
// Tells a wait ended by a signal from one that timed out, since both come back empty.
std::atomic<bool> stop_asked{false};

extern "C" void end_watch(int) {
    // Set before the interrupt, so the loop already sees the flag when its wait comes back empty.
    // In the other order it could go back to waiting for another hour.
    stop_asked = true;
    // interrupt() only writes to an eventfd: safe in a signal handler.
    if (auto* watch = running_watch.load()) watch->interrupt();
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

std::string local_clock() {
    const std::time_t now = std::time(nullptr);
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
    return text;
}

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // A pipe or a journal reads each event as it happens.
    std::fflush(stdout);
}

}  // namespace

void WatchCommand::add_to(CLI::App& app) {
    sub_ = app.add_subcommand(
        "watch", "Watch the login-job folders and report new or changed suspicious jobs");
    sub_->add_flag("--json", json_, "One JSON object per line");
    sub_->footer(
        "Runs until Ctrl+C or SIGTERM (exit 0). Each batch of changes is one line: the\n"
        "jobs it made Suspicious or Malicious, or that nothing needs a look. Jobs kept\n"
        "from the desktop app and job files an installed package owns stay quiet.");
}

int WatchCommand::run(const Environment& env) const {
    const auto kept_file = KeptJobs::default_file(env);
    if (!kept_file) {
        std::fputs("kuv watch: neither HOME nor XDG_DATA_HOME is set\n", stderr);
        return 1;
    }
    auto watcher = make_folder_watcher();
    if (!watcher) {
        std::fprintf(stderr, "kuv watch: %s\n", watcher.error().c_str());
        return 1;
    }
    SentinelWatch watch(default_launch_agent_sources(env), std::move(*watcher),
                        std::make_shared<KeptJobs>(*kept_file));
    // Started before the signal handlers are swapped, so a failed start returns with the process's
    // handling of SIGINT and SIGTERM untouched.
    if (auto started = watch.start(); !started) {
        std::fprintf(stderr, "kuv watch: %s\n", started.error().c_str());
        return 1;
    }
    // Published before the handlers go in: a handler that found null here would set the flag but
    // leave the wait running.
    running_watch = &watch;
    const auto old_int = std::signal(SIGINT, end_watch);
    const auto old_term = std::signal(SIGTERM, end_watch);

    const std::string home = env.get("HOME").value_or("");
    // Shortens first, then replaces control characters, because a file name can hold bytes that
    // would act on the terminal. With HOME=/home/user, "/home/user/.config/a.desktop" shows as
    // "~/.config/a.desktop".
    const auto shown = [&](const std::string& path) {
        return terminal_safe(shorten_home(path, home));
    };
    const auto folders = watch.watcher().watched_folders();
    if (json_) {
        Json list = Json::array();
        for (const auto& folder : folders)
            list.push_back(path_text(folder));
        print_line(dump_compact(
            Json{{"event", "watching"}, {"time", utc_now()}, {"folders", std::move(list)}}));
    } else {
        print_line(local_clock() + "  watching " + std::to_string(folders.size()) +
                   " folders for new login jobs (Ctrl+C ends)");
    }

    for (;;) {
        auto evaluation = watch.wait(std::chrono::hours(1));
        if (!evaluation) {
            if (stop_asked) break;
            continue;  // an hour without a change
        }
        if (json_) {
            for (const auto& alert : evaluation->alerts) {
                Json line = to_json(alert);
                line["time"] = utc_now();
                print_line(dump_compact(line));
            }
            // A batch without alerts still gets a line, with the paths that changed. When there
            // are alerts, their lines stand alone and the changed paths are not listed.
            if (evaluation->alerts.empty()) {
                Json changed = Json::array();
                for (const auto& path : evaluation->changed)
                    changed.push_back(path_text(path));
                print_line(dump_compact(Json{{"event", "checked"},
                                             {"time", utc_now()},
                                             {"rescan", evaluation->rescan},
                                             {"changed", std::move(changed)}}));
            }
            continue;
        }
        for (const auto& alert : evaluation->alerts) {
            std::string line = local_clock() + "  " +
                               std::string(threat_level_text(alert.threat_level)) + "  " +
                               shown(alert.job_path);
            if (!alert.program.empty()) line += " runs " + shown(alert.program);
            line += ": " + terminal_safe(job_rationale_text(alert.reason, alert.job_path));
            print_line(line);
        }
        if (evaluation->alerts.empty()) {
            // Lost events take precedence over the list of changes. Otherwise a single change is
            // named by its path, and three print as "checked 3 changes: nothing to report".
            std::string what =
                evaluation->rescan ? std::string("events were lost; read every job again")
                : evaluation->changed.size() == 1
                    ? "checked " + shown(path_text(evaluation->changed.front()))
                    : "checked " + std::to_string(evaluation->changed.size()) + " changes";
            print_line(local_clock() + "  " + what + ": nothing to report");
        }
    }
    // Cleared before the watch goes out of scope, so a late signal finds null and not a destroyed
    // object. The handlers that were there before are then put back.
    running_watch = nullptr;
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
    return 0;
}

}  // namespace kuv::cli
