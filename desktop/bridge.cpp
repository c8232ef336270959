#include "desktop/bridge.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QWidget>
#include <QtDebug>
#include <cmath>
#include <utility>

#include "core/commands/command_router.h"
#include "core/support/json.h"
#include "desktop/shell_calls.h"
#include "desktop/shell_state.h"

namespace kuv {

namespace {

// One line per command a page calls: QT_LOGGING_RULES="kuv.bridge.debug=true" shows them (the
// end-to-end tests and the idle benchmark count them).
Q_LOGGING_CATEGORY(bridge_log, "kuv.bridge", QtWarningMsg)

// Events waiting for a resting page; past this the page would reload its views anyway.
constexpr qsizetype MAX_WAITING_EVENTS = 64;

// Often enough that counts look alive, rarely enough that a page never has to keep up.
constexpr int PROGRESS_INTERVAL_MS = 150;

}  // namespace

Bridge::Bridge(CommandRouter& router, ShellState* state, QString window_label,
               std::function<bool()> accepts_caller, QObject* parent)
    : QObject(parent),
      router_(router),
      state_(state),
      window_label_(std::move(window_label)),
      accepts_caller_(std::move(accepts_caller)) {
    if (state_) connect(state_, &ShellState::event, this, &Bridge::post);
    progress_timer_.setInterval(PROGRESS_INTERVAL_MS);
    connect(&progress_timer_, &QTimer::timeout, this, &Bridge::sendProgress);
}

void Bridge::invoke(const QString& call_id, const QString& name, const QString& args_json) {
    dispatch(call_id, name, args_json, nullptr);
}

void Bridge::invokeTracked(const QString& call_id, const QString& name, const QString& args_json) {
    auto activity = std::make_shared<Activity>();
    if (accepts_caller_()) {
        tracked_[call_id] = Tracked{activity, activity->snapshot()};
        if (!progress_timer_.isActive()) progress_timer_.start();
    }
    dispatch(call_id, name, args_json, std::move(activity));
}

void Bridge::cancel(const QString& call_id) {
    if (!accepts_caller_()) return;
    if (const auto it = tracked_.find(call_id); it != tracked_.end()) it->second.activity->cancel();
}

void Bridge::sendProgress() {
    for (auto& [call_id, call] : tracked_) {
        Progress now = call.activity->snapshot();
        if (now == call.last) continue;
        call.last = now;
        emit progressed(call_id, QString::fromStdString(dump_compact(to_json(call.last))));
    }
}

void Bridge::dispatch(const QString& call_id, const QString& name, const QString& args_json,
                      std::shared_ptr<Activity> activity) {
    if (!accepts_caller_()) {
        // A page of another origin gets nothing back, not even an error that shows a bridge.
        qWarning("kuv: ignored a command call from a page outside the app's origin");
        return;
    }
    qCDebug(bridge_log, "call %s %s", qPrintable(window_label_), qPrintable(name));

    // The page is outside input: bad syntax, numbers out of range and deep nesting are refused
    // here with the reason, like any other decoding error.
    auto args = parse_json_input(args_json.toStdString());
    if (!args) {
        deliver(call_id, fail("invalid arguments for command " + name.toStdString() +
                              ": the arguments are not valid JSON: " + args.error()));
        return;
    }

    if (is_shell_call(name)) {
        QPointer<Bridge> self(this);
        run_shell_call(name, *args, qobject_cast<QWidget*>(parent()),
                       [self, call_id](CommandResult result) {
                           if (self) self->deliver(call_id, result);
                       });
        return;
    }

    // Replies of pooled commands arrive on pool threads. They are posted to the application
    // object, which outlives the router, and handed to this bridge only if it still exists.
    // The shell's state hears of every outcome, also when the page is gone meanwhile.
    ++pending_;
    QPointer<Bridge> self(this);
    QPointer<ShellState> state = state_;
    router_.dispatch(
        name.toStdString(), *args,
        [self, state, call_id, name, args = *args](CommandResult result) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, state, call_id, name, args, result = std::move(result)] {
                    if (state) state->command_finished(name, args, result);
                    if (!self) return;
                    self->deliver(call_id, result);
                    if (--self->pending_ == 0) emit self->settled();
                },
                Qt::QueuedConnection);
        },
        std::move(activity));
}

void Bridge::ready() {
    if (!accepts_caller_()) return;
    emit shellEvent(visible_ ? QStringLiteral(R"({"type":"visibility","visible":true})")
                             : QStringLiteral(R"({"type":"visibility","visible":false})"));
    if (state_) emit shellEvent(state_->scan_event());
    page_ready_ = true;
    if (!waiting_navigation_.isEmpty()) emit shellEvent(std::exchange(waiting_navigation_, {}));
}

void Bridge::watchProcess(double pid) {
    if (!accepts_caller_() || !state_) return;
    if (!(pid >= 0 && pid <= 4294967295.0) || std::floor(pid) != pid) return;
    state_->watch_process(static_cast<std::uint32_t>(pid));
}

void Bridge::set_window_visible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    post(visible ? QStringLiteral(R"({"type":"visibility","visible":true})")
                 : QStringLiteral(R"({"type":"visibility","visible":false})"));
}

void Bridge::set_resting(bool resting, bool discarded) {
    resting_ = resting;
    if (discarded) {
        waiting_events_.clear();
        page_ready_ = false;
    }
    if (resting_) return;
    const QStringList waiting = std::exchange(waiting_events_, {});
    for (const QString& json : waiting)
        emit shellEvent(json);
}

void Bridge::navigate(const QString& view, const QString& path) {
    Json event = {{"type", "navigate"}, {"view", view.toStdString()}};
    if (!path.isEmpty()) event["path"] = path.toStdString();
    const QString json = QString::fromStdString(dump_compact(event));
    if (page_ready_) {
        post(json);
    } else {
        waiting_navigation_ = json;
    }
}

void Bridge::post(const QString& json) {
    qCDebug(bridge_log, "event %s %s", qPrintable(window_label_), qPrintable(json.left(120)));
    if (!resting_) {
        emit shellEvent(json);
        return;
    }
    if (waiting_events_.size() >= MAX_WAITING_EVENTS) waiting_events_.removeFirst();
    waiting_events_.append(json);
}

void Bridge::deliver(const QString& call_id, const CommandResult& result) {
    // No progress after the reply: the page has its answer.
    if (tracked_.erase(call_id) > 0 && tracked_.empty()) progress_timer_.stop();
    if (result) {
        emit replied(call_id, true, QString::fromStdString(result->text()));
    } else {
        emit replied(call_id, false, QString::fromStdString(result.error()));
    }
}

}  // namespace kuv
