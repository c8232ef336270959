#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace kuv {

/// Where a page's bridge sends what its page asks for: the tray process, which runs every
/// command and keeps the shell's state. Replies, progress and events come back to the bridge
/// through `deliver`, `deliver_progress` and `post`.
class CallPort {
  public:
    virtual ~CallPort() = default;
    virtual void call(const QString& window, const QString& call_id, const QString& name,
                      const QString& args_json, bool tracked) = 0;
    virtual void cancel(const QString& window, const QString& call_id) = 0;
    virtual void watch_process(std::uint32_t pid) = 0;
    /// The event with the last scan, for a page that just (re)loaded.
    virtual QString scan_event() const = 0;
};

/// The one object a page sees through its web channel. A page calls `invoke` with a call id it
/// chose; the outcome comes back as the `replied` signal with the same id. One bridge per page,
/// so a reply never reaches the other window's page.
///
/// The bridge also carries the shell's events to its page (`shellEvent`): whether the window is
/// shown, the last scan, and what each finished command changed. While the page rests (frozen
/// or discarded) events wait and are handed over when it wakes.
class Bridge : public QObject {
    Q_OBJECT
  public:
    /// `accepts_caller` says whether the page currently shown is one the bridge may answer.
    Bridge(CallPort& port, QString window_label, std::function<bool()> accepts_caller,
           QObject* parent = nullptr);

    /// Runs command `name` with `args_json` (a JSON object as text). Called by the page.
    Q_INVOKABLE void invoke(const QString& call_id, const QString& name, const QString& args_json);

    /// As `invoke`, and until the reply the call's progress comes as `progressed` signals and
    /// `cancel` may stop it.
    Q_INVOKABLE void invokeTracked(const QString& call_id, const QString& name,
                                   const QString& args_json);

    /// Asks a tracked call of this page to stop; it then replies with its "cancelled" error.
    Q_INVOKABLE void cancel(const QString& call_id);

    /// The page's script is ready for events: it gets the window's visibility and the last scan.
    Q_INVOKABLE void ready();

    /// The page shows process `pid`: it hears its run state now and when it exits.
    Q_INVOKABLE void watchProcess(double pid);

    /// Commands sent by the page that have not replied yet.
    int pending_calls() const { return pending_; }

    /// The reply to a call this bridge sent: ok with the reply as JSON text, or the error string.
    void deliver(const QString& call_id, bool ok, const QString& payload);

    /// Progress of a tracked call, as JSON text.
    void deliver_progress(const QString& call_id, const QString& progress_json);

    /// One shell event for the page, as JSON text; kept while the page rests.
    void post(const QString& json);

    /// The window was shown or hidden: the page hears it at once.
    void set_window_visible(bool visible);

    /// A resting page keeps no events; a discarded one loses what waited, as it reloads.
    void set_resting(bool resting, bool discarded = false);

    /// Asks the page to show `view` and point at the row of `path` there, or open the process
    /// `pid` (a "navigate" event).
    void navigate(const QString& view, const QString& path, std::uint32_t pid = 0);

  signals:
    /// ok: `payload` is the reply as JSON text; not ok: `payload` is the error string itself.
    void replied(const QString& call_id, bool ok, const QString& payload);
    /// One shell event as JSON text.
    void shellEvent(const QString& json);
    /// The last pending call replied.
    void settled();

    /// What a tracked call is doing: `progress_json` is an object with the keys stage, where,
    /// folders, artifacts, bytes and moved. Only sent when it changed, a few times a second.
    void progressed(const QString& call_id, const QString& progress_json);

  private:
    void dispatch(const QString& call_id, const QString& name, const QString& args_json,
                  bool tracked);

    CallPort& port_;
    QString window_label_;
    std::function<bool()> accepts_caller_;
    bool visible_ = false;
    bool resting_ = false;
    int pending_ = 0;
    QStringList waiting_events_;
    /// Until the page's script says it is ready (first load, reload after a discard), events
    /// it emits are lost: a navigation asked for meanwhile waits here.
    bool page_ready_ = false;
    QString waiting_navigation_;
};

}  // namespace kuv
