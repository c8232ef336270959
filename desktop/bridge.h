#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "core/commands/command_table.h"

namespace kuv {

class CommandRouter;

/// The one object a page sees through its web channel. A page calls `invoke` with a call id it
/// chose; the outcome comes back as the `replied` signal with the same id, always queued on the
/// GUI thread. One bridge per page, so a reply never reaches the other window's page.
class Bridge : public QObject {
    Q_OBJECT
  public:
    /// `accepts_caller` says whether the page currently shown is one the bridge may answer.
    Bridge(CommandRouter& router, std::function<bool()> accepts_caller, QObject* parent = nullptr);

    /// Runs command `name` with `args_json` (a JSON object as text). Called by the page.
    Q_INVOKABLE void invoke(const QString& call_id, const QString& name, const QString& args_json);

    /// As `invoke`, and until the reply the call's progress comes as `progressed` signals and
    /// `cancel` may stop it.
    Q_INVOKABLE void invokeTracked(const QString& call_id, const QString& name,
                                   const QString& args_json);

    /// Asks a tracked call of this page to stop; it then replies with its "cancelled" error.
    Q_INVOKABLE void cancel(const QString& call_id);

  signals:
    /// ok: `payload` is the reply as JSON text; not ok: `payload` is the error string itself.
    void replied(const QString& call_id, bool ok, const QString& payload);

    /// What a tracked call is doing: `progress_json` is an object with the keys stage, where,
    /// folders, artifacts, bytes and moved. Only sent when it changed, a few times a second.
    void progressed(const QString& call_id, const QString& progress_json);

  private:
    struct Tracked {
        std::shared_ptr<Activity> activity;
        Progress last;
    };

    void dispatch(const QString& call_id, const QString& name, const QString& args_json,
                  std::shared_ptr<Activity> activity);
    void deliver(const QString& call_id, const CommandResult& result);
    void sendProgress();

    CommandRouter& router_;
    std::function<bool()> accepts_caller_;
    std::map<QString, Tracked> tracked_;
    QTimer progress_timer_;
};

}  // namespace kuv
