#include "desktop/bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtDebug>

#include "core/autostart/login_start.h"
#include "core/commands/command_router.h"
#include "core/support/json.h"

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

void Bridge::loginStart(const QString& call_id, const QString& change) {
    if (!accepts_caller_()) {
        qWarning("kuv: ignored a settings call from a page outside the app's origin");
        return;
    }
    CommandResult result = fail(
        "the autostart folder is unknown: neither HOME nor "
        "XDG_CONFIG_HOME is set");
    if (const auto folder = login_start_folder(ProcessEnvironment{})) {
        Result<LoginStartStatus> status = login_start_status(*folder);
        if (change == QLatin1String("on")) {
            const auto program = own_executable();
            status = program ? enable_login_start(*folder, *program)
                             : Result<LoginStartStatus>(fail("this program's file is unknown"));
        } else if (change == QLatin1String("off")) {
            status = disable_login_start(*folder);
        }
        result = status ? CommandResult(login_start_json(*status)) : fail(status.error());
    }
    // Replies always arrive after the call returns, as command replies do.
    QPointer<Bridge> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, call_id, result = std::move(result)] {
            if (self) self->deliver(call_id, result);
        },
        Qt::QueuedConnection);
}

void Bridge::deliver(const QString& call_id, const CommandResult& result) {
    if (result) {
        emit replied(call_id, true, QString::fromStdString(dump_compact(*result)));
    } else {
        emit replied(call_id, false, QString::fromStdString(result.error()));
    }
}

}  // namespace kuv
