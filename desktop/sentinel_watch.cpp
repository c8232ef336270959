/*
 * Runs three background checks and turns their findings into notifications: login jobs, runaway
 * processes and build sludge; the first two also mark the tray icon. apply() starts or stops each
 * one by the settings: the login watch blocks on a thread of its own, the other two hang on
 * timers. Alerts from that thread and sludge results are queued to the DesktopWatch object, so the
 * notifier, the tray and the alert maps are used on its thread alone. A pressed notification
 * button comes back to on_action(), which finds the alert by its topic and acts on it.
 */
#include "desktop/sentinel_watch.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QPainter>
#include <QSettings>

#include <cmath>

#include "core/process/live_process_table.h"
#include "core/process/process_control.h"
#include "core/security/security_item.h"
#include "core/support/environment.h"
#include "core/support/utf8.h"
#include "desktop/notifier.h"

namespace kuv {

namespace {

Q_LOGGING_CATEGORY(watch_log, "kuv.watch", QtWarningMsg)

DesktopWatch* running_watch = nullptr;

QString settings_file(const QString& data_dir) {
    return QDir(data_dir).filePath(QStringLiteral("desktop.ini"));
}

// Bytes that are not valid UTF-8 become replacement characters, so the result is for display and
// topics; the vault and the kept list get the alert's original string.
QString text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

/// How often the process table is sampled: once a minute; KUV_RUNAWAY_SAMPLE_SECONDS shortens
/// it for the benchmark and the tests.
int sample_seconds() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KUV_RUNAWAY_SAMPLE_SECONDS", &ok);
    // Unset, unreadable, zero and negative values all give 60.
    return ok && seconds > 0 ? seconds : 60;
}

/// The icon with a red dot in its corner: something waits for the person.
QIcon attention_icon(const QIcon& plain) {
    QIcon marked;
    for (const int side : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap = plain.pixmap(side, side);
        if (pixmap.isNull()) continue;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Measured on the pixmap's own width, as an icon may return another size than `side`. At
        // 32 pixels the dot is 13.44 across, starts at x = 17.56 and has an outline 2 wide.
        const qreal dot = pixmap.width() * 0.42;
        painter.setPen(QPen(Qt::white, std::max<qreal>(1.0, pixmap.width() / 16.0)));
        painter.setBrush(QColor(0xd9, 0x30, 0x25));
        painter.drawEllipse(QRectF(pixmap.width() - dot - 1, 1, dot, dot));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

}  // namespace

// The keys are the ones with() accepts, so this output can be handed back to it.
Json WatchSettings::to_json() const {
    return Json{{"login_jobs", login_jobs},
                {"runaways", runaways},
                {"runaway_minutes", runaway_minutes},
                {"weekly_sludge", weekly_sludge},
                {"sludge_threshold_gib", sludge_threshold_gib}};
}

Result<WatchSettings> WatchSettings::with(const Json& changes) const {
    if (!changes.is_object()) return fail("Watch settings must be an object.");
    // The changes go into a copy: the first bad value or unknown key returns an error and none of
    // them takes effect. Keys that are not given keep their present value.
    WatchSettings next = *this;
    for (const auto& [key, value] : changes.items()) {
        if (key == "login_jobs" || key == "runaways" || key == "weekly_sludge") {
            if (!value.is_boolean()) return fail("'" + key + "' must be true or false.");
            (key == "login_jobs" ? next.login_jobs
             : key == "runaways" ? next.runaways
                                 : next.weekly_sludge) = value.get<bool>();
        } else if (key == "runaway_minutes") {
            // 5.0 is refused, being a float. The range is checked on the wide type, before the
            // cast to int, so 4294967301 cannot wrap round to 5.
            if (!value.is_number_integer() || value.get<long long>() < 1 ||
                value.get<long long>() > 1440)
                return fail("'runaway_minutes' must be a whole number from 1 to 1440.");
            next.runaway_minutes = static_cast<int>(value.get<long long>());
        } else if (key == "sludge_threshold_gib") {
            // Whole numbers pass as well. NaN needs the isfinite() test, because both range
            // comparisons are false for it.
            if (!value.is_number() || !std::isfinite(value.get<double>()) ||
                value.get<double>() < 0.1 || value.get<double>() > 100000)
                return fail("'sludge_threshold_gib' must be a number from 0.1 to 100000.");
            next.sludge_threshold_gib = value.get<double>();
        } else {
            return fail("Unknown watch setting '" + key + "'.");
        }
    }
    return next;
}

WatchSettings load_watch_settings(const QString& data_dir) {
    WatchSettings settings;
    if (data_dir.isEmpty()) return settings;
    QSettings file(settings_file(data_dir), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("watch"));
    settings.login_jobs = file.value(QStringLiteral("login_jobs"), settings.login_jobs).toBool();
    settings.runaways = file.value(QStringLiteral("runaways"), settings.runaways).toBool();
    const int minutes = file.value(QStringLiteral("runaway_minutes"), 5).toInt();
    // The file may hold anything: 1441 is out of range and "abc" reads as 0, so both give 5.
    settings.runaway_minutes = minutes >= 1 && minutes <= 1440 ? minutes : 5;
    settings.weekly_sludge =
        file.value(QStringLiteral("weekly_sludge"), settings.weekly_sludge).toBool();
    const double gib = file.value(QStringLiteral("sludge_threshold_gib"), 10.0).toDouble();
    // Asking whether the value is inside the range, not outside it, sends NaN to the default too.
    settings.sludge_threshold_gib = gib >= 0.1 && gib <= 100000 ? gib : 10.0;
    return settings;
}

void save_watch_settings(const QString& data_dir, const WatchSettings& settings) {
    // Without a data folder the settings last only as long as the process.
    if (data_dir.isEmpty()) return;
    QDir().mkpath(data_dir);
    // The values reach the disk when `file` is destroyed at the end. Other keys of the group stay,
    // among them the sludge_last_word that on_sludge_check() keeps there.
    QSettings file(settings_file(data_dir), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("watch"));
    file.setValue(QStringLiteral("login_jobs"), settings.login_jobs);
    file.setValue(QStringLiteral("runaways"), settings.runaways);
    file.setValue(QStringLiteral("runaway_minutes"), settings.runaway_minutes);
    file.setValue(QStringLiteral("weekly_sludge"), settings.weekly_sludge);
    file.setValue(QStringLiteral("sludge_threshold_gib"), settings.sludge_threshold_gib);
}

// Prepares everything but starts nothing: no thread runs and no timer ticks before start() or
// apply(). The settings are loaded from the member data_dir_, as the parameter has been moved
// from, so data_dir_ must be declared before settings_.
DesktopWatch::DesktopWatch(QString data_dir, WatchHooks hooks, QObject* parent)
    : QObject(parent),
      data_dir_(std::move(data_dir)),
      hooks_(std::move(hooks)),
      settings_(load_watch_settings(data_dir_)),
      notifier_(new Notifier(this)) {
    const auto kept_file = KeptJobs::default_file(ProcessEnvironment{});
    // Shared with the SentinelWatch, so a job kept through on_action() goes into the same object
    // the watch was given. The path is empty when there is no default file.
    kept_ = std::make_shared<KeptJobs>(kept_file ? *kept_file : std::filesystem::path());
    connect(notifier_, &Notifier::action_invoked, this, &DesktopWatch::on_action);
    runaway_timer_.setInterval(sample_seconds() * 1000);
    // A minute need not be exact: coarse timers let the system bundle wake-ups.
    runaway_timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&runaway_timer_, &QTimer::timeout, this, &DesktopWatch::on_runaway_sample);
    // Looked at hourly; the word itself comes once a week at most.
    sludge_timer_.setInterval(60 * 60 * 1000);
    sludge_timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&sludge_timer_, &QTimer::timeout, this, &DesktopWatch::on_sludge_check);
    running_watch = this;
}

DesktopWatch::~DesktopWatch() {
    // A DesktopWatch constructed later may have taken the slot; then it stays.
    if (running_watch == this) running_watch = nullptr;
    // The thread uses this object, and destroying a std::thread that is still joinable would end
    // the program.
    stop_login_watch();
}

// Gives the DesktopWatch constructed last; null before the first and once that one is destroyed.
DesktopWatch* DesktopWatch::running() {
    return running_watch;
}

void DesktopWatch::attach_tray(QSystemTrayIcon* icon) {
    tray_ = icon;
    notifier_->set_fallback(icon);
    if (!icon) return;
    // clear_attention() puts back this icon and tooltip, so the tray icon must be in its plain
    // state when it is attached.
    plain_icon_ = icon->icon();
    plain_tooltip_ = icon->toolTip();
    // Clicking the icon (either button) is looking at what waits.
    connect(icon, &QSystemTrayIcon::activated, this, [this] { clear_attention(); });
}

void DesktopWatch::start() {
    // Comparing settings_ with itself finds no change of minutes, which does no harm: the runaway
    // watch is still null at the first start and is made for that reason.
    apply(settings_);
}

void DesktopWatch::apply(const WatchSettings& settings) {
    // Must be worked out before settings_ is overwritten.
    const bool minutes_changed = settings.runaway_minutes != settings_.runaway_minutes;
    settings_ = settings;
    save_watch_settings(data_dir_, settings_);
    if (settings_.login_jobs) {
        // A running watch is left alone, so saving an unrelated setting does not repeat the first
        // full reading.
        if (!login_watch_) start_login_watch();
    } else {
        stop_login_watch();
    }
    if (settings_.runaways) {
        // The minutes are fixed at construction, so a new limit needs a new watch; otherwise the
        // present one carries on.
        if (!runaway_watch_ || minutes_changed) {
            runaway_watch_ =
                std::make_unique<RunawayWatch>(new_live_process_table(), settings_.runaway_minutes);
            on_runaway_sample();  // the baseline
        }
        // Starting an active timer would begin its interval again, and frequent changes of
        // settings could then put off the next sample.
        if (!runaway_timer_.isActive()) runaway_timer_.start();
    } else {
        runaway_timer_.stop();
        runaway_watch_.reset();
    }
    if (settings_.weekly_sludge) {
        // The first check comes an hour after this, not at once.
        if (!sludge_timer_.isActive()) sludge_timer_.start();
    } else {
        sludge_timer_.stop();
    }
}

void DesktopWatch::start_login_watch() {
    auto watcher = make_folder_watcher();
    // On failure login_watch_ stays null, so the next apply() tries again.
    if (!watcher) {
        qWarning("kuv-desktop: %s", watcher.error().c_str());
        return;
    }
    login_watch_ = std::make_unique<SentinelWatch>(
        default_launch_agent_sources(ProcessEnvironment{}), std::move(*watcher), kept_);
    // Still true from an earlier stop; it has to be reset before the new thread reads it.
    stopping_ = false;
    // The raw pointer stays valid because stop_login_watch() joins the thread before it frees the
    // watch.
    login_thread_ = std::thread([this, watch = login_watch_.get()] {
        // The first reading (every job, the package lists) runs here, off the GUI thread.
        if (auto started = watch->start(); !started) {
            qWarning("kuv-desktop: %s", started.error().c_str());
            return;
        }
        qCDebug(watch_log, "watching %d folders",
                static_cast<int>(watch->watcher().watched_folders().size()));
        while (!stopping_) {
            auto evaluation = watch->wait(std::chrono::hours(1));
            // An empty result just goes round the loop, where stopping_ is read again.
            if (!evaluation) continue;
            for (auto& alert : evaluation->alerts) {
                // on_alert() uses the notifier, the tray and jobs_, which belong to the GUI
                // thread. Calls still queued when this object is destroyed are dropped by Qt.
                QMetaObject::invokeMethod(
                    this, [this, alert = std::move(alert)] { on_alert(alert); },
                    Qt::QueuedConnection);
            }
        }
    });
}

void DesktopWatch::stop_login_watch() {
    if (!login_watch_) return;
    // The order matters. The flag is set first, so that a thread woken by interrupt() sees it
    // instead of waiting for another hour; the watch is freed last, once the thread is gone. The
    // caller blocks until then.
    stopping_ = true;
    login_watch_->interrupt();
    if (login_thread_.joinable()) login_thread_.join();
    login_watch_.reset();
}

void DesktopWatch::on_alert(const WatchAlert& alert) {
    // An alert queued before the watch was switched off can still arrive afterwards.
    if (!settings_.login_jobs) return;
    qCDebug(watch_log, "alert %s", alert.job_path.c_str());
    const QString topic = QStringLiteral("job:") + text(alert.job_path);
    // A later alert for the same job replaces the entry, so the buttons act on the newest one.
    jobs_.insert(topic, {alert});
    const QString kind = text(std::string(job_kind_text(alert.job_path)));
    const QString summary =
        QStringLiteral("%1 %2: %3")
            .arg(text(std::string(threat_level_text(alert.threat_level))), kind, text(alert.label));
    QString body;
    if (!alert.program.empty()) body += QStringLiteral("Runs %1\n").arg(text(alert.program));
    body += text(job_rationale_text(alert.reason, alert.job_path)) + QStringLiteral("\n") +
            text(alert.job_path);
    notifier_->show(topic, summary, body,
                    {{QStringLiteral("vault"), QStringLiteral("Move to vault")},
                     {QStringLiteral("show"), QStringLiteral("Show")},
                     {QStringLiteral("keep"), QStringLiteral("Keep")}},
                    alert.threat_level == ThreatLevel::Malicious);
    raise_attention(summary);
}

void DesktopWatch::on_runaway_sample() {
    if (!runaway_watch_) return;
    for (const auto& alert : runaway_watch_->sample()) {
        // The start time keeps a reused pid apart: pid 4242 started at tick 900 is
        // "process:4242:900", and a later process with that pid gets another topic.
        const QString topic = QStringLiteral("process:%1:%2").arg(alert.pid).arg(alert.start_ticks);
        processes_.insert(topic, {alert.pid, alert.start_ticks});
        const QString summary =
            QStringLiteral("Runaway process: %1 (pid %2)").arg(text(alert.name)).arg(alert.pid);
        notifier_->show(topic, summary, text(alert.rationale),
                        {{QStringLiteral("close"), QStringLiteral("Ask to close")},
                         {QStringLiteral("ignore"), QStringLiteral("Ignore")}},
                        false);
        raise_attention(summary);
    }
}

void DesktopWatch::on_sludge_check() {
    if (!settings_.weekly_sludge || !hooks_.measure_sludge || data_dir_.isEmpty()) return;
    QSettings file(settings_file(data_dir_), QSettings::IniFormat);
    const QString key = QStringLiteral("watch/sludge_last_word");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 last = file.value(key, 0).toLongLong();
    // 7 * 24 * 3600 is 604800 seconds. With no earlier mark `last` is 0 and the check goes ahead.
    if (last > 0 && now - last < 7 * 24 * 3600) return;
    // Noted before measuring: a week between words even when the measurement fails.
    file.setValue(key, now);
    // Puts the mark on disk before the measurement begins, so it holds even if the process ends
    // midway. A result below the threshold uses up the week as well.
    file.sync();
    hooks_.measure_sludge([this](std::optional<std::uint64_t> bytes) {
        // The hook may answer on any thread; the result is handled on this object's own.
        QMetaObject::invokeMethod(
            this,
            [this, bytes] {
                // Asked again, as the setting may have been switched off while the measurement
                // ran.
                if (!bytes || !settings_.weekly_sludge) return;
                // 10737418240 bytes are 10.0 GiB, which is enough for a threshold of 10.
                const double gib = static_cast<double>(*bytes) / (1024.0 * 1024.0 * 1024.0);
                if (gib < settings_.sludge_threshold_gib) return;
                // Unlike the other two findings, this one does not mark the tray icon.
                notifier_->show(
                    QStringLiteral("sludge"),
                    QStringLiteral("Build sludge: %1 GiB reclaimable").arg(gib, 0, 'f', 1),
                    QStringLiteral("Build artefacts of projects you have not touched "
                                   "for a while could move into the vault."),
                    {{QStringLiteral("review"), QStringLiteral("Review")}}, false);
            },
            Qt::QueuedConnection);
    });
}

void DesktopWatch::on_action(const QString& topic, const QString& action) {
    if (const auto job = jobs_.constFind(topic); job != jobs_.constEnd()) {
        // A copy, because jobs_.remove() below invalidates what `job` points to.
        const WatchAlert alert = job->alert;
        if (action == QStringLiteral("vault")) {
            jobs_.remove(topic);
            if (hooks_.move_to_vault) hooks_.move_to_vault(alert.job_path);
        } else if (action == QStringLiteral("keep")) {
            jobs_.remove(topic);
            // The digest is the one the alert carried, not one worked out anew at the click.
            if (auto kept = kept_->keep(alert.job_path, alert.digest); !kept)
                qWarning("kuv-desktop: %s", kept.error().c_str());
        } else if (action == QStringLiteral("show") || action == QStringLiteral("default")) {
            // The entry stays in jobs_, so the vault and keep actions still work after a look.
            clear_attention();
            if (hooks_.show_control_deck)
                hooks_.show_control_deck(QStringLiteral("security"), text(alert.job_path), 0);
        }
        return;
    }
    // Whatever the action, the sludge view opens.
    if (topic == QStringLiteral("sludge")) {
        if (hooks_.show_control_deck) hooks_.show_control_deck(QStringLiteral("sludge"), {}, 0);
        return;
    }
    if (const auto process = processes_.constFind(topic); process != processes_.constEnd()) {
        if (action == QStringLiteral("close")) {
            // SIGTERM to that very process (pid and start time): a reused pid is left alone.
            terminate_gracefully({process->pid, process->start_ticks});
            // Comes last, since `process` points into processes_ and is invalid from here on.
            processes_.remove(topic);
        } else if (action == QStringLiteral("ignore")) {
            processes_.remove(topic);
        } else if (action == QStringLiteral("default")) {
            clear_attention();
            if (hooks_.show_control_deck)
                hooks_.show_control_deck(QStringLiteral("processes"), {}, process->pid);
        }
    }
}

void DesktopWatch::raise_attention(const QString& what) {
    // A finding raised again moves to the newest place and is not counted twice.
    waiting_.removeAll(what);
    waiting_.append(what);
    if (!tray_) return;
    // With two or more waiting, only the tooltip changes.
    if (waiting_.size() == 1) tray_->setIcon(attention_icon(plain_icon_));
    // With five waiting, the tooltip says "KUV: 5 findings wait" and lists the fifth, fourth and
    // third.
    QString tip = waiting_.size() == 1
                      ? QStringLiteral("KUV: 1 finding waits\n")
                      : QStringLiteral("KUV: %1 findings wait\n").arg(waiting_.size());
    // The newest first; a tooltip has room for a few.
    for (int i = static_cast<int>(waiting_.size()) - 1, shown = 0; i >= 0 && shown < 3;
         --i, ++shown)
        tip += waiting_[i] + QStringLiteral("\n");
    tray_->setToolTip(tip.trimmed());
}

void DesktopWatch::clear_attention() {
    // Every click on the tray icon leads here, mostly with nothing to reset.
    if (waiting_.isEmpty()) return;
    // Only the mark goes: jobs_ and processes_ keep their entries, so the buttons of open
    // notifications still work.
    waiting_.clear();
    if (!tray_) return;
    tray_->setIcon(plain_icon_);
    tray_->setToolTip(plain_tooltip_);
}

}  // namespace kuv
