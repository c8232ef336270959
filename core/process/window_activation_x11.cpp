/*
 * Brings a process's window to the front by driving the command-line tools wmctrl and xdotool. The
 * wmctrl listing is cut into lines and words to find the window id for the pid; only when wmctrl
 * cannot be run or fails is xdotool asked to search. Nothing is reported to the caller, whichever
 * way it ends.
 */
#include <string>
#include <string_view>
#include <vector>

#include "core/process/process_control.h"
#include "core/support/child_process.h"

namespace kuv {
namespace {

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t start = line.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    return words;
}

// `wmctrl -lp` lines read "<window id> <desktop> <pid> <host> <title>".
std::optional<std::string> wmctrl_window_of(std::string_view listing, std::string_view pid) {
    while (!listing.empty()) {
        std::size_t end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        auto words = split_words(line);
        // For "0x03a00007 0 4242 host Notes" and pid "4242", words[2] matches and words[0] is
        // returned; the first matching line wins.
        if (words.size() >= 3 && words[2] == pid && words[0].starts_with("0x")) {
            return std::string(words[0]);
        }
    }
    return std::nullopt;
}

}  // namespace

void activate_app_window(std::uint32_t pid) {
    // Windows without a known owner report pid 0; never match those.
    if (pid == 0) return;
    const std::string id = std::to_string(pid);
    if (auto listing = run_child("wmctrl", {"-lp"}); listing && listing->succeeded()) {
        if (auto window = wmctrl_window_of(listing->out, id)) {
            (void)run_child("wmctrl", {"-i", "-a", *window});
        }
        // A listing that was read settles it: with no match in it, xdotool is not tried.
        return;
    }
    auto found = run_child("xdotool", {"search", "--onlyvisible", "--pid", id});
    if (!found || !found->succeeded()) return;
    std::string_view out = found->out;
    std::string window(out.substr(0, out.find('\n')));
    // Only the first line of the output counts, and only if it is all digits.
    if (!window.empty() && window.find_first_not_of("0123456789") == std::string::npos) {
        (void)run_child("xdotool", {"windowactivate", window});
    }
}

}  // namespace kuv
