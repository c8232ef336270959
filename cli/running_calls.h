#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/support/activity.h"
#include "core/support/json.h"

namespace kuv::cli {

/// The requests `kuv serve` is running, so that a cancel request can reach them by id and a
/// request that asked for progress gets its progress lines until it replies.
class RunningCalls {
  public:
    using Writer = std::function<void(const Json&)>;

    /// A request starting: its activity, and when `progress` is true a watch that writes
    /// {"id": id, "progress": {...}} lines through `write` until `finish`.
    std::uint64_t start(const Json& id, bool progress, const Writer& write);

    /// The activity of a started request.
    std::shared_ptr<Activity> activity(std::uint64_t call) const;

    /// The request replied: no progress line is written once this returns, so the reply that
    /// follows is the request's last line.
    void finish(std::uint64_t call);

    /// Cancels every running request whose id equals `id`; how many there were.
    std::size_t cancel(const Json& id);

  private:
    struct Call {
        Json id;
        std::shared_ptr<Activity> activity;
        std::unique_ptr<ProgressWatch> watch;
    };

    mutable std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Call> calls_;
};

}  // namespace kuv::cli
