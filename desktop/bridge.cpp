#include "desktop/bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>
#include <QtDebug>

#include "core/commands/command_router.h"
#include "core/support/json.h"
#include "desktop/shell_calls.h"

namespace kuv {

Bridge::Bridge(CommandRouter& router, std::function<bool()> accepts_caller, QObject* parent)
    : QObject(parent), router_(router), accepts_caller_(std::move(accepts_caller)) {}

void Bridge::invoke(const QString& call_id, const QString& name, const QString& args_json) {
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
    router_.dispatch(name.toStdString(), args, [self, call_id](CommandResult result) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, call_id, result = std::move(result)] {
                if (self) self->deliver(call_id, result);
            },
            Qt::QueuedConnection);
    });
}

void Bridge::deliver(const QString& call_id, const CommandResult& result) {
    if (result) {
        emit replied(call_id, true, QString::fromStdString(dump_compact(*result)));
    } else {
        emit replied(call_id, false, QString::fromStdString(result.error()));
    }
}

}  // namespace kuv
