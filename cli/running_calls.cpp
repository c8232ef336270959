#include "cli/running_calls.h"

#include <chrono>

namespace kuv::cli {
namespace {

// A line every tenth of a second at most, and only when something changed: enough for a live
// display, little enough for any client to keep up.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

}  // namespace

std::uint64_t RunningCalls::start(const Json& id, bool progress, const Writer& write) {
    auto activity = std::make_shared<Activity>();
    std::unique_ptr<ProgressWatch> watch;
    if (progress) {
        watch = std::make_unique<ProgressWatch>(activity, PROGRESS_INTERVAL,
                                                [id, write](const Progress& p) {
                                                    Json line = Json::object();
                                                    line["id"] = id;
                                                    line["progress"] = to_json(p);
                                                    write(line);
                                                });
    }
    std::lock_guard lock(mutex_);
    const std::uint64_t call = next_++;
    calls_.emplace(call, Call{id, std::move(activity), std::move(watch)});
    return call;
}

std::shared_ptr<Activity> RunningCalls::activity(std::uint64_t call) const {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(call);
    return it == calls_.end() ? nullptr : it->second.activity;
}

void RunningCalls::finish(std::uint64_t call) {
    std::unique_ptr<ProgressWatch> watch;
    {
        std::lock_guard lock(mutex_);
        const auto it = calls_.find(call);
        if (it == calls_.end()) return;
        watch = std::move(it->second.watch);
        calls_.erase(it);
    }
    // Stopped outside the lock: its last line may still be on its way to the writer.
    if (watch) watch->stop();
}

std::size_t RunningCalls::cancel(const Json& id) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (auto& [call, running] : calls_) {
        if (running.id != id) continue;
        running.activity->cancel();
        ++count;
    }
    return count;
}

}  // namespace kuv::cli
