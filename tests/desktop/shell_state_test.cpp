#include "desktop/shell_state.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/commands/command_spec.h"
#include "tests/process/live_children.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "shell_state_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

/// A shell state with every event it sends, in order.
struct Heard {
    explicit Heard(QString data_dir = {})
        : state(std::move(data_dir), std::make_shared<SystemClock>()) {
        application();
        QObject::connect(&state, &ShellState::event, [this](const QString& text) {
            events.push_back(Json::parse(text.toStdString()));
        });
    }

    /// Runs the event loop until an event meets `wanted` or 10 s have passed.
    bool until(const std::function<bool(const Json&)>& wanted) {
        QElapsedTimer timer;
        timer.start();
        std::size_t seen = 0;
        while (timer.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            for (; seen < events.size(); ++seen) {
                if (wanted(events[seen])) return true;
            }
        }
        return false;
    }

    ShellState state;
    std::vector<Json> events;
};

TEST(ShellState, AFinishedCommandIsNewsOfWhatItsDescriptionSaysItChanges) {
    for (const CommandSpec& spec : command_specs()) {
        if (spec.reply == SCAN_REPORT_REPLY) continue;
        Heard heard;
        heard.state.command_finished(QString::fromStdString(std::string(spec.name)), Json::object(),
                                     Reply(Json(nullptr)));
        if (spec.topics.empty()) {
            EXPECT_TRUE(heard.events.empty()) << spec.name;
            continue;
        }
        ASSERT_EQ(heard.events.size(), 1u) << spec.name;
        const Json& news = heard.events[0];
        EXPECT_EQ(news["type"], "changed");
        EXPECT_EQ(news["command"], spec.name);
        std::vector<std::string_view> topics;
        for (const auto& topic : news["topics"])
            topics.push_back(topic.get_ref<const std::string&>());
        EXPECT_EQ(topics, spec.topics) << spec.name;
    }
    Heard unknown;
    unknown.state.command_finished(QStringLiteral("kuv_nope"), Json::object(),
                                   Reply(Json(nullptr)));
    EXPECT_TRUE(unknown.events.empty());
}

// A scan of real folders becomes what every page shows; a sweep that moved one away revises it.
TEST(ShellState, TheScanEveryPageShowsLosesWhatASweepMovedAway) {
    test::TempDir home;
    const auto gone = home / "a" / "node_modules";
    const auto kept = home / "b" / "target";
    std::filesystem::create_directories(gone);
    std::filesystem::create_directories(kept);
    const Json report = {
        {"reclaimable_bytes", 3},
        {"reclaimable_gb", 0.0},
        {"zombie_procs_count", 0},
        {"suspicious_launch_count", 0},
        {"sludge_items", Json::array({{{"path", gone.string()}, {"size_bytes", 1}},
                                      {{"path", kept.string()}, {"size_bytes", 2}}})},
        {"zombie_items", Json::array()},
        {"security_items", Json::array()},
    };
    Heard heard(QString::fromStdString((home / "data").string()));
    heard.state.command_finished(QStringLiteral("kuv_scan"), {{"targetDir", home.path().string()}},
                                 Reply(Json(report)));
    ASSERT_EQ(heard.events.size(), 1u);
    EXPECT_EQ(heard.events[0]["type"], "scan");
    EXPECT_EQ(heard.events[0]["scan"]["report"], report);
    EXPECT_EQ(heard.events[0]["scan"]["targetDir"], home.path().string());

    std::filesystem::remove_all(gone);
    heard.state.command_finished(QStringLiteral("kuv_sweep_sludge"), Json::object(),
                                 Reply(Json(nullptr)));
    EXPECT_TRUE(heard.until([&](const Json& event) {
        return event["type"] == "scan" && event["scan"]["changed"] == true &&
               event["scan"]["report"]["sludge_items"].size() == 1 &&
               event["scan"]["report"]["reclaimable_bytes"] == 2;
    }));
    heard.state.flush();
}

TEST(ShellState, PausingOrEndingARealProcessSendsItsRunState) {
    test::LiveChild child({"sleep", "1000"});
    ASSERT_TRUE(test::eventually([&] { return test::live_state(child.pid()) == 'S'; }));
    Heard heard;
    const auto state_of = [&](const char* state) {
        return [&, state](const Json& event) {
            return event["type"] == "process" && event["pid"] == child.pid() &&
                   event["state"] == state;
        };
    };
    ::kill(static_cast<pid_t>(child.pid()), SIGSTOP);
    heard.state.command_finished(QStringLiteral("kuv_chill_process"),
                                 {{"pid", child.pid()}, {"freezeOnly", true}}, Reply(Json(1)));
    EXPECT_TRUE(heard.until(state_of("paused")));
    // Its exit is watched from then on: the pages hear at once that it is gone.
    ::kill(static_cast<pid_t>(child.pid()), SIGKILL);
    EXPECT_TRUE(heard.until(state_of("gone")));
    heard.state.flush();
}

}  // namespace
}  // namespace kuv
