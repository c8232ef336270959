#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/support/json.h"

namespace kuv {

/// What a long operation is busy with.
enum class Stage : std::uint8_t { Starting, Processes, LaunchAgents, Walking, Sizing, Git, Moving };

/// "starting", "processes", "launch agents", "walking", "sizing", "git", "moving".
std::string_view stage_name(Stage stage);

/// One look at a long operation. Within one operation the counts never go down.
struct Progress {
    Stage stage = Stage::Starting;
    std::string where;          ///< the folder walked, repository asked or item moved; may be empty
    std::uint64_t folders = 0;  ///< folders listed by the artefact walk
    std::uint64_t artifacts = 0;  ///< artefact folders the walk met (before the 1 MB threshold)
    std::uint64_t bytes = 0;      ///< bytes of artefact folders sized so far
    std::uint64_t moved = 0;      ///< items moved into the vault

    bool operator==(const Progress&) const = default;
};

/// Keys in order: stage, where, folders, artifacts, bytes, moved.
Json to_json(const Progress& progress);

/// The one text every cancelled command is rejected with.
inline constexpr std::string_view CANCELLED_TEXT = "Operation cancelled.";

/// The rejection of a batch that stopped after moving `moved` items: they stay in the vault.
std::string cancelled_after_moving(std::uint64_t moved);

/// One long operation's progress and its cancellation request, shared between the operation
/// (which writes counts and polls `cancelled`) and whoever watches or stops it (which reads
/// snapshots and calls `cancel`), on any threads. The operation does not know who listens:
/// writing a count is one relaxed atomic add, so hot loops may report every folder.
class Activity {
  public:
    /// Starts a stage; `where` names what it works on (may be empty).
    void set_stage(Stage stage, std::string where = {});
    void add_folders(std::uint64_t n) { folders_.fetch_add(n, std::memory_order_relaxed); }
    void add_artifact() { artifacts_.fetch_add(1, std::memory_order_relaxed); }
    void add_bytes(std::uint64_t n) { bytes_.fetch_add(n, std::memory_order_relaxed); }
    void add_moved() { moved_.fetch_add(1, std::memory_order_relaxed); }

    Progress snapshot() const;

    /// Asks the operation to stop at its next check; walks check every folder, child programs
    /// are ended, batches finish the item in hand. Safe from any thread, also from a signal
    /// handler's thread of delivery (it is one atomic store).
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    /// The flag itself, for layers that only need to know whether to stop (child programs).
    const std::atomic<bool>& cancel_flag() const { return cancelled_; }

  private:
    mutable std::mutex mutex_;
    Stage stage_ = Stage::Starting;
    std::string where_;
    // Each counter on its own cache line: the walk thread and the sizing threads write
    // different ones, so they never fight over a line.
    alignas(64) std::atomic<std::uint64_t> folders_{0};
    alignas(64) std::atomic<std::uint64_t> artifacts_{0};
    alignas(64) std::atomic<std::uint64_t> bytes_{0};
    alignas(64) std::atomic<std::uint64_t> moved_{0};
    alignas(64) std::atomic<bool> cancelled_{false};
};

/// Hands snapshots of an activity to a listener on a thread of its own: one at once, then one
/// every `interval` when something changed. The operation never waits for the listener.
class ProgressWatch {
  public:
    using Listener = std::function<void(const Progress&)>;

    ProgressWatch(std::shared_ptr<const Activity> activity, std::chrono::milliseconds interval,
                  Listener listener);
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;
    ~ProgressWatch();

    /// Stops watching; the listener is not called once this returns. Safe to call twice; must
    /// not be called from inside the listener.
    void stop();

  private:
    void run();

    std::shared_ptr<const Activity> activity_;
    std::chrono::milliseconds interval_;
    Listener listener_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kuv
