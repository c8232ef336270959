#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>

#include "cli/text_format.h"

namespace kuv::cli {
namespace {

// Below this, tables cannot show a name and a path side by side.
constexpr std::size_t MIN_WIDTH = 40;
// Commands that answer within this time never show a spinner, so quick calls do not flicker.
constexpr auto SPINNER_DELAY = std::chrono::milliseconds(150);
constexpr auto SPINNER_TICK = std::chrono::milliseconds(100);

std::optional<std::size_t> columns_from(const Environment& env) {
    const auto text = env.get("COLUMNS");
    if (!text || text->empty() || text->size() > 6) return std::nullopt;
    std::size_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

// What Ctrl+C cancels; read by the signal handler, so lock-free atomics only.
std::atomic<Activity*> interrupt_target{nullptr};
std::atomic<bool> interrupt_seen{false};
void (*default_interrupt)(int) = SIG_DFL;

extern "C" void on_interrupt(int) {
    if (interrupt_seen.exchange(true)) {
        // The second press: the person wants out now.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    // Some platforms reset the handler on delivery; the first press must not be the last.
    std::signal(SIGINT, on_interrupt);
    if (Activity* activity = interrupt_target.load()) activity->cancel();
}

void write_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

TerminalInfo detect_terminal(const Environment& env) {
    TerminalInfo info;
    info.stdin_tty = ::isatty(STDIN_FILENO) == 1;
    info.stdout_tty = ::isatty(STDOUT_FILENO) == 1;
    info.stderr_tty = ::isatty(STDERR_FILENO) == 1;

    const auto no_color = env.get("NO_COLOR");
    const auto term = env.get("TERM");
    info.colour = info.stdout_tty && (!no_color || no_color->empty()) && term != "dumb";
    // The line is redrawn and erased with "\r" and an erase-line code, which a dumb terminal
    // would print as text.
    info.progress = info.stderr_tty && term != "dumb";

    std::size_t width = 0;
    if (const auto columns = columns_from(env)) {
        width = *columns;
    } else if (info.stdout_tty) {
        winsize size{};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
    }
    info.width = width == 0 ? 0 : std::max(width, MIN_WIDTH);
    return info;
}

Spinner::Spinner(bool enabled, std::string label, std::shared_ptr<const Activity> activity,
                 std::string home)
    : label_(std::move(label)), activity_(std::move(activity)), home_(std::move(home)) {
    if (enabled) thread_ = std::thread([this] { run(); });
}

Spinner::~Spinner() {
    stop();
}

void Spinner::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Spinner::run() {
    static constexpr std::array<std::string_view, 10> FRAMES{"⠋", "⠙", "⠹", "⠸", "⠼",
                                                             "⠴", "⠦", "⠧", "⠇", "⠏"};
    const auto start = std::chrono::steady_clock::now();
    // A line longer than the terminal would wrap, and "\r" would then no longer erase it.
    winsize size{};
    const std::size_t width =
        ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 0;
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, SPINNER_DELAY, [&] { return stopping_; })) return;
    for (std::size_t frame = 0; !stopping_; ++frame) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const std::string text =
            activity_ ? progress_text(activity_->snapshot(), label_, home_) : label_;
        std::string line =
            fmt::format("{} {} {:.1f}s", FRAMES[frame % FRAMES.size()], text, elapsed.count());
        if (width > 0) line = truncate_end(line, width);
        write_stderr("\r\x1b[2K" + line);
        drawn_ = true;
        wake_.wait_for(lock, SPINNER_TICK, [&] { return stopping_; });
    }
    if (drawn_) write_stderr("\r\x1b[2K");
}

CancelOnInterrupt::CancelOnInterrupt(std::shared_ptr<Activity> activity)
    : activity_(std::move(activity)) {
    interrupt_target.store(activity_.get());
    default_interrupt = std::signal(SIGINT, on_interrupt);
}

CancelOnInterrupt::~CancelOnInterrupt() {
    std::signal(SIGINT, default_interrupt);
    interrupt_target.store(nullptr);
}

bool CancelOnInterrupt::interrupted() {
    return interrupt_seen.load();
}

bool ask_yes_no(const std::string& question) {
    write_stderr(question + " [y/N] ");
    std::string answer;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        answer.push_back(static_cast<char>(std::tolower(c)));
    if (c == EOF) write_stderr("\n");
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
        answer.pop_back();
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.front())))
        answer.erase(answer.begin());
    return answer == "y" || answer == "yes";
}

}  // namespace kuv::cli
