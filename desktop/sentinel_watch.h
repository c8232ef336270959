#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/support/json.h"
#include "core/watch/kept_jobs.h"
#include "core/watch/runaway_watch.h"
#include "core/watch/sentinel_watch.h"

namespace kuv {

class Notifier;

/// What the person chose about watching, kept in the desktop's profile (desktop.ini, group
/// "watch").
struct WatchSettings {
    bool login_jobs = true;      ///< alert new or changed suspicious login jobs
    bool runaways = true;        ///< alert runaway processes
    int runaway_minutes = 5;     ///< minutes in a row judged a runaway before a word
    bool weekly_sludge = false;  ///< a weekly word about reclaimable build sludge
    double sludge_threshold_gib = 10.0;

    /// {"login_jobs", "runaways", "runaway_minutes", "weekly_sludge", "sludge_threshold_gib"}.
    Json to_json() const;
    /// These settings with the keys `changes` has replaced; out-of-range values are refused.
    Result<WatchSettings> with(const Json& changes) const;
};

WatchSettings load_watch_settings(const QString& data_dir);
void save_watch_settings(const QString& data_dir, const WatchSettings& settings);

/// What the watch asks of the rest of the app.
struct WatchHooks {
    /// Brings the Control Deck to the front at `view` ("security", "sludge", "processes");
    /// `path` names the job to point at in Security, `pid` the process to open in Processes
    /// (0: none).
    std::function<void(const QString& view, const QString& path, std::uint32_t pid)>
        show_control_deck;
    /// Moves the job file into the vault through the command surface (it checks that the job
    /// is still flagged).
    std::function<void(const std::string& job_path)> move_to_vault;
    /// Measures the reclaimable build sludge under the project folders; `done` gets the bytes
    /// (nothing when the measurement failed), on any thread.
    std::function<void(std::function<void(std::optional<std::uint64_t>)> done)> measure_sludge;
};

/// The sentinel watching from the tray: login-job folders on a thread of their own, the
/// process table once a minute; findings become desktop notifications and the tray icon's
/// attention state, which lasts until the person looks (clicks the icon). GUI thread only.
class DesktopWatch : public QObject {
    Q_OBJECT
  public:
    DesktopWatch(QString data_dir, WatchHooks hooks, QObject* parent = nullptr);
    ~DesktopWatch() override;

    /// The tray icon for the attention state and the fallback message; may come later.
    void attach_tray(QSystemTrayIcon* icon);

    /// Starts what the settings turn on.
    void start();

    const WatchSettings& settings() const { return settings_; }
    /// Saves the settings and starts or stops what they turn on or off.
    void apply(const WatchSettings& settings);

    /// The running app's watch, for the settings calls of the pages; null when none runs.
    static DesktopWatch* running();

  private:
    struct PendingJob {
        WatchAlert alert;
    };
    struct PendingProcess {
        std::uint32_t pid = 0;
        std::uint64_t start_ticks = 0;
    };

    void start_login_watch();
    void stop_login_watch();
    void on_alert(const WatchAlert& alert);
    void on_runaway_sample();
    /// Once a week at most: measure the sludge and say so when it passes the threshold.
    void on_sludge_check();
    void on_action(const QString& topic, const QString& action);
    void raise_attention(const QString& what);
    void clear_attention();

    QString data_dir_;
    WatchHooks hooks_;
    WatchSettings settings_;
    Notifier* notifier_ = nullptr;
    QPointer<QSystemTrayIcon> tray_;
    QIcon plain_icon_;
    QString plain_tooltip_;
    QStringList waiting_;

    std::shared_ptr<KeptJobs> kept_;
    std::unique_ptr<SentinelWatch> login_watch_;
    std::thread login_thread_;
    std::atomic<bool> stopping_{false};

    std::unique_ptr<RunawayWatch> runaway_watch_;
    QTimer runaway_timer_;
    QTimer sludge_timer_;

    QHash<QString, PendingJob> jobs_;           // topic → alerted job
    QHash<QString, PendingProcess> processes_;  // topic → alerted process
};

}  // namespace kuv
