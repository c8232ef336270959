#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "cli/cli_commands.h"
#include "cli/running_calls.h"
#include "cli/serve_line.h"

namespace kuv::cli {
namespace {

// Writes whole reply lines from any thread and counts the requests still in flight. Each reply
// callback holds its own reference, so the writer outlives every worker that may still answer.
class ReplyWriter {
  public:
    void write(std::string line) {
        line.push_back('\n');
        std::lock_guard lock(mutex_);
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
            std::fflush(stdout) != 0) {
            write_failed_ = true;
        }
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

    bool write_failed() {
        std::lock_guard lock(mutex_);
        return write_failed_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t pending_ = 0;
    bool write_failed_ = false;
};

struct InFlight {
    explicit InFlight(std::shared_ptr<ReplyWriter> w) : writer(std::move(w)) { writer->begin(); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() { writer->end(); }
    std::shared_ptr<ReplyWriter> writer;
};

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
        if (line.size() < MAX_REQUEST_LINE) {
            line.push_back(static_cast<char>(c));
        } else {
            too_long = true;
        }
    }
    return any;
}

void handle_line(CommandRouter& router, const std::shared_ptr<ReplyWriter>& writer,
                 const std::shared_ptr<RunningCalls>& running, std::string_view line) {
    ServeRequest request = decode_serve_line(line);
    if (request.error) {
        writer->write(serve_reply(request.id, fail(*request.error)));
        return;
    }
    if (request.cancel) {
        // {"id": 9, "cancel": 3} stops the running request 3; the reply says whether one ran.
        writer->write(serve_reply(request.id, Json(running->cancel(*request.cancel) > 0)));
        return;
    }
    // The request counts as in flight until the last copy of its callback is gone: after its
    // reply was written, or at once when dispatching failed before any reply could be.
    const auto in_flight = std::make_shared<InFlight>(writer);
    const auto call = running->start(request.id, request.progress, [writer](const Json& progress) {
        writer->write(dump_compact(progress));
    });
    router.dispatch(
        request.cmd, request.args,
        [in_flight, running, call, id = std::move(request.id)](CommandResult result) {
            // No progress line after the reply: the watch stops before the reply is written.
            running->finish(call);
            in_flight->writer->write(serve_reply(id, result));
        },
        running->activity(call));
}

}  // namespace

int run_serve(CommandRouter& router) {
    auto writer = std::make_shared<ReplyWriter>();
    auto running = std::make_shared<RunningCalls>();
    std::string line;
    bool too_long = false;
    while (read_line(line, too_long)) {
        if (too_long) {
            writer->write(serve_reply(
                nullptr, fail(fmt::format("malformed request: line longer than {} bytes",
                                          MAX_REQUEST_LINE))));
            continue;
        }
        if (is_blank_line(line)) continue;
        try {
            handle_line(router, writer, running, line);
        } catch (const std::exception& e) {
            // Nothing a line holds should get here; if something does (memory running out),
            // that line is answered and the others still are.
            writer->write(serve_reply(nullptr, fail(fmt::format("request failed: {}", e.what()))));
        }
    }
    writer->wait_idle();
    return writer->write_failed() ? 1 : 0;
}

}  // namespace kuv::cli
