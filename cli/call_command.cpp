/*
 * Runs one command through the router and turns its callback into a blocking call: the arguments
 * are parsed and checked, the command is dispatched, and the caller sleeps until the outcome is
 * stored.
 */
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "cli/cli_commands.h"

namespace kuv::cli {

int run_call(CommandRouter& router, const std::string& command, const std::string& json_text) {
    Json args = Json::object();
    if (!json_text.empty()) {
        auto parsed = parse_json_input(json_text);
        if (!parsed) {
            std::fprintf(stderr, "invalid JSON arguments: %s\n", parsed.error().c_str());
            return 1;
        }
        args = std::move(*parsed);
        if (!args.is_object()) {
            std::fprintf(stderr, "invalid JSON arguments: expected a JSON object\n");
            return 1;
        }
    }

    std::mutex mutex;
    std::condition_variable done;
    std::optional<CommandResult> outcome;
    router.dispatch(command, args, [&](CommandResult result) {
        std::lock_guard lock(mutex);
        outcome = std::move(result);
        // Notified under the lock, because run_call may return and destroy the condition variable
        // once it can take the mutex.
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });

    if (*outcome) {
        const std::string& text = (*outcome)->text();
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                             std::fputc('\n', stdout) != EOF;
        // Flushed even after a short write; buffered output may fail only here, and exit 0 needs
        // both to succeed.
        return std::fflush(stdout) == 0 && written ? 0 : 1;
    }
    const std::string line = outcome->error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace kuv::cli
