#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/support/activity.h"
#include "core/support/environment.h"

namespace kuv::cli {

/// What the process is attached to, read once at start.
struct TerminalInfo {
    bool stdin_tty = false;
    bool stdout_tty = false;
    bool stderr_tty = false;
    /// Colour on stdout: a terminal, NO_COLOR unset or empty, TERM not "dumb".
    bool colour = false;
    /// The progress line on stderr: a terminal there that can move its cursor (TERM not
    /// "dumb"). NO_COLOR leaves it on: it is drawn without colour and erased when done.
    bool progress = false;
    /// Columns to fit: COLUMNS, else the terminal's width, else 0 (no limit); at least 40.
    std::size_t width = 0;
};

TerminalInfo detect_terminal(const Environment& env);

/// A spinner with the elapsed time on stderr while a long command runs; draws nothing unless
/// `enabled`. With an `activity`, the line tells what the command is doing and how far it got
/// (paths shortened against `home`), cut to the terminal's width so it never wraps. The line is
/// erased when the spinner stops, so the output stays clean.
class Spinner {
  public:
    Spinner(bool enabled, std::string label, std::shared_ptr<const Activity> activity = nullptr,
            std::string home = {});
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;
    ~Spinner();

    /// Stops and erases the spinner; safe to call more than once.
    void stop();

  private:
    void run();

    std::string label_;
    std::shared_ptr<const Activity> activity_;
    std::string home_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread thread_;
};

/// While it lives, Ctrl+C (SIGINT) cancels `activity` instead of ending the program, so a long
/// command stops cleanly and says so; a second Ctrl+C ends the program as usual. One at a time.
class CancelOnInterrupt {
  public:
    explicit CancelOnInterrupt(std::shared_ptr<Activity> activity);
    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;
    ~CancelOnInterrupt();

    /// True once Ctrl+C was pressed while one lived.
    static bool interrupted();

  private:
    std::shared_ptr<Activity> activity_;
};

/// Asks `question` on stderr and reads one answer line from stdin: true only for "y" or "yes"
/// (any case). End of input counts as no.
bool ask_yes_no(const std::string& question);

}  // namespace kuv::cli
