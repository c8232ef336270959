#include <unistd.h>

#include <fmt/format.h>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/cli_commands.h"
#include "cli/running_calls.h"

namespace kuv::cli {
namespace {

// A request is a command name and a small argument object; a line longer than this is refused
// instead of growing memory without bound.
constexpr std::size_t MAX_LINE = 1u << 20;

class ReplyWriter {
  public:
    void write(const Json& reply) {
        const std::string line = dump_compact(reply) + "\n";
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    void begin() {
        std::lock_guard lock(mutex_);
        ++pending_;
    }

    void end() {
        std::lock_guard lock(mutex_);
        --pending_;
        idle_.notify_all();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return pending_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t pending_ = 0;
};

Json error_reply(const Json& id, const std::string& error) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["ok"] = false;
    reply["error"] = error;
    return reply;
}

// Reads one line into `line`; false at end of input. An over-long line is consumed to its end
// and reported through `too_long`.
bool read_line(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    int c;
    bool any = false;
    while ((c = std::getc(stdin)) != EOF) {
        any = true;
        if (c == '\n') return true;
        if (line.size() < MAX_LINE) {
            line.push_back(static_cast<char>(c));
        } else {
            too_long = true;
        }
    }
    return any;
}

}  // namespace

int run_serve(CommandRouter& router) {
    ReplyWriter writer;
    RunningCalls running;
    std::string line;
    bool too_long = false;
    while (read_line(line, too_long)) {
        if (too_long) {
            writer.write(
                error_reply(nullptr, fmt::format("request line longer than {} bytes", MAX_LINE)));
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;

        Json request;
        try {
            request = Json::parse(line);
        } catch (const Json::parse_error& e) {
            writer.write(error_reply(nullptr, "malformed request: " + json_error_text(e)));
            continue;
        }
        if (!request.is_object()) {
            writer.write(error_reply(nullptr, "malformed request: expected a JSON object"));
            continue;
        }
        if (request.contains("cancel")) {
            // {"id": 9, "cancel": 3} stops the running request 3; the reply says whether one ran.
            if (request.contains("cmd")) {
                writer.write(error_reply(
                    nullptr, "malformed request: \"cmd\" and \"cancel\" cannot go together"));
                continue;
            }
            Json reply = Json::object();
            reply["id"] = request.value("id", Json());
            reply["ok"] = true;
            reply["value"] = running.cancel(request["cancel"]) > 0;
            writer.write(reply);
            continue;
        }
        if (!request.contains("cmd") || !request["cmd"].is_string()) {
            writer.write(error_reply(nullptr, "malformed request: \"cmd\" must be a string"));
            continue;
        }
        Json args = request.value("args", Json::object());
        if (args.is_null()) args = Json::object();
        if (!args.is_object()) {
            writer.write(error_reply(nullptr, "malformed request: \"args\" must be an object"));
            continue;
        }
        const Json progress = request.value("progress", Json(false));
        if (!progress.is_boolean()) {
            writer.write(
                error_reply(nullptr, "malformed request: \"progress\" must be true or false"));
            continue;
        }
        Json id = request.value("id", Json());

        writer.begin();
        const auto call =
            running.start(id, progress.get<bool>(),
                          [&writer](const Json& progress_line) { writer.write(progress_line); });
        router.dispatch(
            request["cmd"].get<std::string>(), args,
            [&writer, &running, id, call](CommandResult result) {
                running.finish(call);
                Json reply = Json::object();
                reply["id"] = id;
                reply["ok"] = result.has_value();
                if (result) {
                    reply["value"] = std::move(*result);
                } else {
                    reply["error"] = result.error();
                }
                writer.write(reply);
                writer.end();
            },
            running.activity(call));
    }
    writer.wait_idle();
    return 0;
}

}  // namespace kuv::cli
