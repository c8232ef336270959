#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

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

  signals:
    /// ok: `payload` is the reply as JSON text; not ok: `payload` is the error string itself.
    void replied(const QString& call_id, bool ok, const QString& payload);

  private:
    void deliver(const QString& call_id, const CommandResult& result);

    CommandRouter& router_;
    std::function<bool()> accepts_caller_;
};

}  // namespace kuv
