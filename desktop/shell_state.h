#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <memory>

#include "core/commands/command_table.h"
#include "core/support/clock.h"

class QSocketNotifier;

namespace kuv {

/// What both pages show of the machine's state, kept in one place: the last scan (revised as
/// commands move things away) and the news of what each finished command changed. Every page's
/// bridge forwards its `event` signal; pages never have to ask each other. Lives on the GUI
/// thread; file and process reads run on a one-thread pool of its own, in order.
class ShellState : public QObject {
    Q_OBJECT
  public:
    /// `data_dir` keeps the last scan across runs ("last-scan.json"); empty keeps nothing.
    ShellState(QString data_dir, std::shared_ptr<const Clock> clock, QObject* parent = nullptr);
    ~ShellState() override;

    /// Called by a bridge when a command it dispatched has replied.
    void command_finished(const QString& name, const Json& args, const CommandResult& result);

    /// The events a page that just (re)loaded needs to catch up: the last scan.
    QString scan_event() const;

    /// Sends the run state of `pid` now, and "gone" as soon as it exits.
    void watch_process(std::uint32_t pid);

    /// Waits for pending file writes (used before exit).
    void flush();

  signals:
    /// One event for the pages, as JSON text: {"type": "scan" | "changed" | "process", ...}.
    void event(const QString& json);

  private:
    void set_scan(Json report, Json target_dir);
    void revise_scan(bool changed);
    void save_scan();
    void send_run_state(std::uint32_t pid, bool watch_exit);
    void watch_exit(std::uint32_t pid);
    void emit_json(const Json& event);

    QString data_dir_;
    std::shared_ptr<const Clock> clock_;
    QThreadPool io_;
    Json last_scan_;  ///< null, or {report, targetDir, finishedAt, changed}
    std::uint64_t scan_generation_ = 0;
    QHash<std::uint32_t, QSocketNotifier*> exit_watches_;
};

}  // namespace kuv
