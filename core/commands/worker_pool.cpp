#include "core/commands/worker_pool.h"

#include <chrono>
#include <thread>

namespace kuv {
namespace {
constexpr auto IDLE_LINGER = std::chrono::seconds(30);
}

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_done_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Idle threads that are already due to take queued jobs are not free for this one.
    if (idle_ >= jobs_.size()) {
        wake_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        ++threads_;
        std::thread([this] { run(); }).detach();
    }
}

void WorkerPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // release captured state before going idle
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        const bool woke =
            wake_.wait_for(lock, IDLE_LINGER, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (!woke) break;
    }
    --threads_;
    // Notify while holding the lock: the destructor may free this object as soon as it sees 0.
    all_done_.notify_all();
}

}  // namespace kuv
