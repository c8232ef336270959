/*
 * Checks how progress made on one thread reaches a listener on another, through a shared Activity.
 * A writer grows the counters while a ProgressWatch takes snapshots at an interval and passes them
 * to a callback, which stores them under a mutex. The JSON form and the cancel texts are checked
 * on their own, without threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/support/activity.h"

namespace kuv {
namespace {

using namespace std::chrono_literals;

TEST(ProgressWatch, DeliversGrowingSnapshotsAndNothingAfterStop) {
    auto activity = std::make_shared<Activity>();
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        activity->set_stage(Stage::Walking, "/home/u/dev");
        while (writing) {
            activity->add_folders(3);
            activity->add_bytes(4096);
            activity->add_artifact();
            std::this_thread::sleep_for(1ms);
        }
    });

    std::mutex mutex;
    std::vector<Progress> seen;
    ProgressWatch watch(activity, 10ms, [&](const Progress& p) {
        std::lock_guard lock(mutex);
        seen.push_back(p);
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The lock is held just for the size check and released before the sleep, so the callback can
    // add its snapshot in between.
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (seen.size() >= 3) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no snapshots arrived";
        std::this_thread::sleep_for(5ms);
    }
    watch.stop();
    // Read without the lock, which relies on stop() returning after the last callback has ended.
    const std::size_t at_stop = seen.size();
    // The writer is still counting during these five intervals, so a watch that was still running
    // would have new snapshots to deliver.
    std::this_thread::sleep_for(50ms);
    writing = false;
    writer.join();

    EXPECT_EQ(seen.size(), at_stop);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].folders, seen[i - 1].folders);
        EXPECT_GE(seen[i].artifacts, seen[i - 1].artifacts);
        EXPECT_GE(seen[i].bytes, seen[i - 1].bytes);
        EXPECT_NE(seen[i], seen[i - 1]) << "an unchanged snapshot was delivered twice";
    }
    EXPECT_EQ(seen.back().stage, Stage::Walking);
    EXPECT_EQ(seen.back().where, "/home/u/dev");
}

TEST(Progress, JsonKeysAndCancelTexts) {
    Progress p{Stage::LaunchAgents, "~/x", 12, 3, 1 << 20, 1};
    EXPECT_EQ(dump_compact(to_json(p)),
              R"({"stage":"launch agents","where":"~/x","folders":12,"artifacts":3,)"
              R"("bytes":1048576,"moved":1})");
    EXPECT_EQ(cancelled_after_moving(0), "Operation cancelled.");
    EXPECT_EQ(cancelled_after_moving(1),
              "Operation cancelled. 1 item was moved into the vault before it stopped; it can be "
              "restored from there.");
    // "Operation cancelled. " is 21 characters long, so the plural sentence has to follow it
    // directly.
    EXPECT_EQ(cancelled_after_moving(2).find("2 items were moved"), 21u);
}

}  // namespace
}  // namespace kuv
