#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/command_table.h"
#include "core/support/activity.h"

class QProcess;

namespace kuv {

class CommandRouter;
class PagesLink;
class ShellState;

/// The tray process's side of the pages: starts the pages process (`kuv-pages`, the web engine
/// with both windows) when a window is to be shown, runs the commands its pages call and sends
/// their replies, progress and the shell's events back, and ends it once it reports that every
/// window rests. Each start gets a socket pair of its own; no name anyone else could reach.
class PagesHost : public QObject {
    Q_OBJECT
  public:
    /// `program`: the kuv-pages to start, with `arguments` before its own.
    PagesHost(QString program, QStringList arguments, CommandRouter& router, ShellState* state,
              QObject* parent = nullptr);
    /// Ends the pages process and waits for it.
    ~PagesHost() override;

    /// Shows the Control Deck; at `view` and the row of `path` there when given (an alert's
    /// Show or Review).
    void show_main(bool unminimize, const QString& view = {}, const QString& path = {},
                   std::uint32_t pid = 0);
    void show_popout();
    /// Shows the popout at `at` (logical pixels), or hides it when it shows.
    void toggle_popout(QPoint at);
    void hide_popout();

    /// Ends the pages process, if one runs, and waits until it is gone.
    void stop();

  private:
    struct Tracked {
        std::shared_ptr<Activity> activity;
        Progress last;
    };
    using CallKey = std::pair<std::string, std::string>;  ///< window, call id
    enum class Phase { None, Running, Ending };

    /// An order to show or hide: starts the pages process first when none runs.
    void order(Json message);
    void start();
    void handle(const Json& message);
    void run_call(const Json& message);
    void reply(std::uint64_t generation, const CallKey& key, const CommandResult& result);
    void send_progress();
    void on_finished();

    QString program_;
    QStringList arguments_;
    CommandRouter& router_;
    QPointer<ShellState> state_;
    Phase phase_ = Phase::None;
    QProcess* process_ = nullptr;
    PagesLink* link_ = nullptr;
    std::uint64_t generation_ = 0;
    std::int64_t seq_ = 0;
    std::vector<Json> after_end_;
    std::map<CallKey, Tracked> tracked_;
    QTimer progress_timer_;
    std::map<std::string, std::string> views_;
};

/// The kuv-pages that belongs to the kuv-desktop in `own_dir`: beside it (a build tree), else in
/// the installation's libexec folder.
QString pages_program(const QString& own_dir);

}  // namespace kuv
