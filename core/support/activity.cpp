/*
 * Progress travels from the threads doing the work to a listener on another thread. Activity keeps
 * the stage and its place under a mutex and the counts in atomics, and snapshot() gathers both
 * into a plain Progress. ProgressWatch compares successive snapshots and passes on those that
 * differ.
 */
#include "core/support/activity.h"

#include <fmt/format.h>

namespace kuv {

std::string_view stage_name(Stage stage) {
    switch (stage) {
        case Stage::Starting:
            return "starting";
        case Stage::Processes:
            return "processes";
        case Stage::LaunchAgents:
            return "launch agents";
        case Stage::Walking:
            return "walking";
        case Stage::Sizing:
            return "sizing";
        case Stage::Git:
            return "git";
        case Stage::Moving:
            return "moving";
    }
    // Reached only by a value outside the enum; with no default label, compilers can warn when a
    // new stage lacks a case.
    return "starting";
}

Json to_json(const Progress& progress) {
    Json j = Json::object();
    j["stage"] = stage_name(progress.stage);
    j["where"] = progress.where;
    j["folders"] = progress.folders;
    j["artifacts"] = progress.artifacts;
    j["bytes"] = progress.bytes;
    j["moved"] = progress.moved;
    return j;
}

std::string cancelled_after_moving(std::uint64_t moved) {
    // Zero gives the bare text; 1 gives "1 item was moved" and "it can be restored", 2 gives "2
    // items were moved" and "they can be restored".
    if (moved == 0) return std::string(CANCELLED_TEXT);
    return fmt::format(
        "{} {} {} moved into the vault before it stopped; {} can be restored from "
        "there.",
        CANCELLED_TEXT, moved, moved == 1 ? "item was" : "items were", moved == 1 ? "it" : "they");
}

void Activity::set_stage(Stage stage, std::string where) {
    std::lock_guard lock(mutex_);
    stage_ = stage;
    where_ = std::move(where);
}

Progress Activity::snapshot() const {
    Progress p;
    {
        // One lock keeps stage and place a matching pair; the counts are loaded afterwards, one by
        // one, and may already be newer.
        std::lock_guard lock(mutex_);
        p.stage = stage_;
        p.where = where_;
    }
    p.folders = folders_.load(std::memory_order_relaxed);
    p.artifacts = artifacts_.load(std::memory_order_relaxed);
    p.bytes = bytes_.load(std::memory_order_relaxed);
    p.moved = moved_.load(std::memory_order_relaxed);
    return p;
}

ProgressWatch::ProgressWatch(std::shared_ptr<const Activity> activity,
                             std::chrono::milliseconds interval, Listener listener)
    : activity_(std::move(activity)), interval_(interval), listener_(std::move(listener)) {
    // Started in the body, once every member the thread reads is initialised.
    thread_ = std::thread([this] { run(); });
}

ProgressWatch::~ProgressWatch() {
    stop();
}

void ProgressWatch::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so it cannot slip in between the watcher's check and its wait, which
        // would lose the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    // After the first join the thread is no longer joinable, so the destructor may follow an
    // explicit stop().
    if (thread_.joinable()) thread_.join();
}

void ProgressWatch::run() {
    std::unique_lock lock(mutex_);
    bool first = true;
    Progress last;
    while (!stopping_) {
        Progress now = activity_->snapshot();
        // The first flag gets a snapshot delivered even when it equals a default Progress.
        if (first || now != last) {
            first = false;
            last = now;
            // Unlocked: a listener that writes to a slow pipe must not delay stop().
            lock.unlock();
            listener_(now);
            lock.lock();
            if (stopping_) break;
        }
        // Once stopping, the loop ends without another snapshot, so changes since the last look
        // are not delivered.
        wake_.wait_for(lock, interval_, [&] { return stopping_; });
    }
}

}  // namespace kuv
