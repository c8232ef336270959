#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kuv {

/// A pool that starts work at once: a job goes to an idle thread when one waits, else to a new
/// thread, so a long walk never delays a quick command. Idle threads linger a while for reuse.
/// Thread-safe; the destructor waits for every job already submitted.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t max_threads = 256);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    /// Queues `job`. Jobs must not throw; wrap them if they can.
    void submit(std::function<void()> job);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::function<void()>> jobs_;
    std::size_t max_threads_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace kuv
