#include "desktop/bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>
#include <QtDebug>

#include "core/commands/command_router.h"
#include "core/support/json.h"
#include "desktop/shell_calls.h"

namespace kuv {

namespace {

// Often enough that counts look alive, rarely enough that a page never has to keep up.
constexpr int PROGRESS_INTERVAL_MS = 150;

}  // namespace

Bridge::Bridge(CommandRouter& router, std::function<bool()> accepts_caller, QObject* parent)
    : QObject(parent), router_(router), accepts_caller_(std::move(accepts_caller)) {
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

    Json args = Json::parse(args_json.toStdString(), nullptr, false);
    if (args.is_discarded()) {
        deliver(call_id, fail("invalid arguments for command " + name.toStdString() +
                              ": the arguments are not valid JSON"));
        return;
    }

    if (is_shell_call(name)) {
        QPointer<Bridge> self(this);
        run_shell_call(name, args, qobject_cast<QWidget*>(parent()),
                       [self, call_id](CommandResult result) {
                           if (self) self->deliver(call_id, result);
                       });
        return;
    }

    // Replies of pooled commands arrive on pool threads. They are posted to the application
    // object, which outlives the router, and handed to this bridge only if it still exists.
    QPointer<Bridge> self(this);
    router_.dispatch(
        name.toStdString(), args,
        [self, call_id](CommandResult result) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, call_id, result = std::move(result)] {
                    if (self) self->deliver(call_id, result);
                },
                Qt::QueuedConnection);
        },
        std::move(activity));
}

void Bridge::deliver(const QString& call_id, const CommandResult& result) {
    // No progress after the reply: the page has its answer.
    if (tracked_.erase(call_id) > 0 && tracked_.empty()) progress_timer_.stop();
    if (result) {
        emit replied(call_id, true, QString::fromStdString(dump_compact(*result)));
    } else {
        emit replied(call_id, false, QString::fromStdString(result.error()));
    }
}

}  // namespace kuv
