#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/commands/command_router.h"
#include "core/commands/operation_guard.h"

namespace kuv {
namespace {

// A gate an operation waits on until the test opens it.
class Gate {
  public:
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct Call {
    std::promise<CommandResult> promise;
    std::future<CommandResult> future = promise.get_future();
    ReplyFn reply() {
        return [this](CommandResult r) { promise.set_value(std::move(r)); };
    }
    CommandResult get() { return future.get(); }
};

TEST(CommandRouter, SecondScanIsRefusedWhileTheFirstRunsThenAccepted) {
    Gate gate;
    CommandTable table;
    table.set("kuv_scan", [&](const CommandArgs&) -> CommandResult {
        gate.wait();
        return Json("report");
    });
    CommandRouter router(std::move(table));

    Call first, second, bad;
    router.dispatch("kuv_scan", Json::object(), first.reply());
    router.dispatch("kuv_scan", Json::object(), second.reply());
    // A decoding error is reported even while the scan is busy, and never touches the flag.
    router.dispatch("kuv_scan", Json::parse(R"({"targetDir": 5})"), bad.reply());
    EXPECT_EQ(second.get().error(), "A scan operation is already in progress.");
    EXPECT_NE(bad.get().error().find("`targetDir` for command `kuv_scan`"), std::string::npos);
    EXPECT_TRUE(SCAN_IN_PROGRESS.load());
    gate.open();
    EXPECT_EQ(first.get()->json(), "report");
    EXPECT_FALSE(SCAN_IN_PROGRESS.load());

    Call third;
    router.dispatch("kuv_scan", Json::object(), third.reply());
    EXPECT_EQ(third.get()->json(), "report");
}

TEST(CommandRouter, CancelReachesTheRunningScanWhileTheBusyRuleHolds) {
    std::promise<void> started;
    CommandTable table;
    table.set_tracked("kuv_scan", [&](const CommandArgs&, Activity& activity) -> CommandResult {
        activity.set_stage(Stage::Walking, "/somewhere");
        activity.add_folders(7);
        started.set_value();
        while (!activity.cancelled())
            std::this_thread::yield();
        return fail(std::string(CANCELLED_TEXT));
    });
    CommandRouter router(std::move(table));

    auto activity = std::make_shared<Activity>();
    auto busy_activity = std::make_shared<Activity>();
    Call first, second;
    router.dispatch("kuv_scan", Json::object(), first.reply(), activity);
    started.get_future().wait();
    EXPECT_EQ(activity->snapshot().folders, 7u);
    router.dispatch("kuv_scan", Json::object(), second.reply(), busy_activity);
    EXPECT_EQ(second.get().error(), "A scan operation is already in progress.");
    // The refused call never reached an operation: its handle saw nothing.
    EXPECT_EQ(busy_activity->snapshot(), Progress{});

    activity->cancel();
    EXPECT_EQ(first.get().error(), CANCELLED_TEXT);
    EXPECT_FALSE(SCAN_IN_PROGRESS.load());
}

TEST(CommandRouter, ScanAndSweepRunTogether) {
    Gate gate;
    std::promise<void> scan_started, sweep_started;
    CommandTable table;
    table.set("kuv_scan", [&](const CommandArgs&) -> CommandResult {
        scan_started.set_value();
        gate.wait();
        return Json("scan");
    });
    table.set("kuv_sweep", [&](const CommandArgs&) -> CommandResult {
        sweep_started.set_value();
        gate.wait();
        return Json("sweep");
    });
    CommandRouter router(std::move(table));
    Call scan, sweep;
    router.dispatch("kuv_scan", Json::object(), scan.reply());
    router.dispatch("kuv_sweep", Json::object(), sweep.reply());
    scan_started.get_future().wait();
    sweep_started.get_future().wait();
    gate.open();
    EXPECT_EQ(scan.get()->json(), "scan");
    EXPECT_EQ(sweep.get()->json(), "sweep");
}

TEST(CommandRouter, LongOperationNeverDelaysAQuickOne) {
    Gate gate;
    CommandTable table;
    table.set("kuv_measure_sludge", [&](const CommandArgs&) -> CommandResult {
        gate.wait();
        return nullptr;
    });
    table.set("kuv_get_memory_stats", [](const CommandArgs&) -> CommandResult { return 1; });
    CommandRouter router(std::move(table));
    std::vector<std::unique_ptr<Call>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<Call>());
        router.dispatch("kuv_measure_sludge", Json::object(), slow.back()->reply());
    }
    Call quick;
    router.dispatch("kuv_get_memory_stats", Json::object(), quick.reply());
    EXPECT_EQ(quick.get()->json(),
              1);  // would hang here if the pool made it queue behind the walks
    gate.open();
    for (auto& c : slow)
        EXPECT_TRUE(c->get().has_value());
}

TEST(CommandRouter, ThrowingOperationRejectsAndReleasesTheGuard) {
    int calls = 0;
    CommandTable table;
    table.set("kuv_scan", [&](const CommandArgs&) -> CommandResult {
        if (++calls == 1) throw std::runtime_error("boom");
        return Json("ok");
    });
    CommandRouter router(std::move(table));
    Call first, second;
    router.dispatch("kuv_scan", Json::object(), first.reply());
    EXPECT_EQ(first.get().error(), "worker for command kuv_scan failed: boom");
    router.dispatch("kuv_scan", Json::object(), second.reply());
    EXPECT_EQ(second.get()->json(), "ok");
}

TEST(CommandRouter, TargetDirVariantsAllReachTheOperation) {
    std::mutex m;
    std::vector<std::optional<std::string>> seen;
    CommandTable table;
    table.set("kuv_scan", [&](const CommandArgs& a) -> CommandResult {
        std::lock_guard lock(m);
        seen.push_back(a.optional_string("targetDir"));
        return nullptr;
    });
    CommandRouter router(std::move(table));
    for (const char* json : {R"({"targetDir": null})", "{}", R"({"targetDir": "   "})"}) {
        Call c;
        router.dispatch("kuv_scan", Json::parse(json), c.reply());
        EXPECT_TRUE(c.get().has_value()) << json;
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].has_value());
    EXPECT_FALSE(seen[1].has_value());
    EXPECT_EQ(seen[2], "   ");
}

TEST(CommandRouter, UnknownNamesAreNamedInTheRejection) {
    CommandTable table;
    table.set("kuv_scan", [](const CommandArgs&) -> CommandResult { return nullptr; });
    CommandRouter router(std::move(table));
    struct Case {
        std::string name;
        std::string error;
    };
    const Case cases[] = {
        {"no_such_command", "command no_such_command not found"},
        {"KUV_SCAN", "command KUV_SCAN not found"},
        // In the spec table but bound to nothing here.
        {"kuv_trim_memory", "command kuv_trim_memory not found"},
        // Control characters from the caller are shown escaped: one line, no terminal effects.
        {"a\nb\tc\r\x1b[31m\x7f\xc2\x9b", "command a\\nb\\tc\\r\\x1b[31m\\x7f\\u{9b} not found"},
        {std::string("nul\0x", 5), "command nul\\x00x not found"},
    };
    for (const auto& c : cases) {
        Call call;
        router.dispatch(c.name, Json::object(), call.reply());
        EXPECT_EQ(call.get().error(), c.error);
    }
}

TEST(CommandTable, EveryCommandIsBound) {
    const CommandTable table = make_command_table(Services{});
    for (const auto& spec : command_specs())
        EXPECT_NE(table.find(spec.name), nullptr) << spec.name;
}

TEST(CommandRouter, EventLoopCommandsReplyInlineOnTheCallersThread) {
    CommandTable table;
    std::thread::id ran_on;
    table.set("close_popout", [&](const CommandArgs&) -> CommandResult {
        ran_on = std::this_thread::get_id();
        return nullptr;
    });
    CommandRouter router(std::move(table));
    bool replied = false;
    router.dispatch("close_popout", Json::object(),
                    [&](CommandResult r) { replied = r.has_value() && r->json().is_null(); });
    EXPECT_TRUE(replied);
    EXPECT_TRUE(ran_on == std::this_thread::get_id());
}

}  // namespace
}  // namespace kuv
