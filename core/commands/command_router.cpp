#include "core/commands/command_router.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "core/commands/operation_guard.h"
#include "core/support/utf8.h"

namespace kuv {

std::atomic<bool> SCAN_IN_PROGRESS{false};
std::atomic<bool> SWEEP_IN_PROGRESS{false};

namespace {

std::atomic<bool>* flag_for(Guard guard) {
    switch (guard) {
        case Guard::Scan:
            return &SCAN_IN_PROGRESS;
        case Guard::Sweep:
            return &SWEEP_IN_PROGRESS;
        case Guard::None:
            break;
    }
    return nullptr;
}

std::string busy_message(Guard guard) {
    return guard == Guard::Scan ? "A scan operation is already in progress."
                                : "A sweep operation is already in progress.";
}

// An exception escaping an operation is a broken invariant inside it, not an answer: the call is
// rejected with a description of the failed worker and the process carries on.
CommandResult run_operation(std::string_view name, const TrackedOperation& op,
                            const CommandArgs& args, Activity& activity) {
    try {
        return op(args, activity);
    } catch (const std::exception& e) {
        return fail(fmt::format("worker for command {} failed: {}", name, e.what()));
    } catch (...) {
        return fail(fmt::format("worker for command {} failed: unknown exception", name));
    }
}

}  // namespace

std::string command_not_found_message(std::string_view name) {
    // The name is whatever the caller sent: escaped, the message stays one line and cannot
    // steer the terminal it is printed on.
    return fmt::format("command {} not found", escape_controls(name));
}

CommandRouter::CommandRouter(CommandTable table)
    : table_(std::move(table)), pool_(std::make_unique<WorkerPool>()) {}

CommandRouter::~CommandRouter() {
    pool_.reset();
}

void CommandRouter::dispatch(std::string_view name, const Json& args, ReplyFn reply,
                             std::shared_ptr<Activity> activity) {
    const CommandSpec* spec = find_command_spec(name);
    const TrackedOperation* op = table_.find(name);
    if (spec == nullptr || op == nullptr) {
        reply(fail(command_not_found_message(name)));
        return;
    }

    auto decoded = decode_args(*spec, args);
    if (!decoded) {
        reply(fail(decoded.error()));
        return;
    }

    if (!activity) activity = std::make_shared<Activity>();
    if (spec->runs_on == RunsOn::EventLoop) {
        reply(run_operation(spec->name, *op, *decoded, *activity));
        return;
    }

    // Shared so the job stays copyable for std::function; there is still one owner at a time.
    std::shared_ptr<OperationGuard> guard;
    if (auto* flag = flag_for(spec->guard)) {
        // Refused before any work starts, so a second scan costs nothing.
        if (!OperationGuard::try_take(*flag)) {
            reply(fail(busy_message(spec->guard)));
            return;
        }
        guard = std::make_shared<OperationGuard>(*flag);
    }

    pool_->submit([name = spec->name, op = *op, args = std::move(*decoded),
                   guard = std::move(guard), reply = std::move(reply),
                   activity = std::move(activity)]() mutable {
        CommandResult result = run_operation(name, op, args, *activity);
        guard.reset();  // the flag is free again before the caller hears the answer
        try {
            reply(std::move(result));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kuv: delivering the reply of %.*s failed: %s\n",
                         static_cast<int>(name.size()), name.data(), e.what());
        }
    });
}

}  // namespace kuv
