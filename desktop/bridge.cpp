/*
 * Relays between one page and the CallPort. What the page calls is checked with accepts_caller_
 * first; commands then pass through dispatch, which answers two itself and sends the others to the
 * port, counted in pending_ until deliver brings the reply. Events for the page go out through
 * post, which queues them while the page rests. A navigation has a separate slot, because a page
 * that has not yet called ready would miss it.
 */
#include "desktop/bridge.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>
#include <QtDebug>
#include <cmath>
#include <utility>

#include "core/commands/command_spec.h"
#include "core/support/json.h"
#include "desktop/folder_dialog.h"
#include "desktop/pages_link.h"

namespace kuv {

namespace {

// One line per command a page calls: QT_LOGGING_RULES="kuv.bridge.debug=true" shows them (the
// end-to-end tests and the idle benchmark count them).
Q_LOGGING_CATEGORY(bridge_log, "kuv.bridge", QtWarningMsg)

// Events waiting for a resting page; past this the page would reload its views anyway.
constexpr qsizetype MAX_WAITING_EVENTS = 64;

const QString kPickFolder = QStringLiteral("shell_pick_folder");
// The command surface as the core describes it, for the fallback console to list.
const QString kCommands = QStringLiteral("shell_commands");

}  // namespace

Bridge::Bridge(CallPort& port, QString window_label, std::function<bool()> accepts_caller,
               QObject* parent)
    : QObject(parent),
      port_(port),
      window_label_(std::move(window_label)),
      accepts_caller_(std::move(accepts_caller)) {}

void Bridge::invoke(const QString& call_id, const QString& name, const QString& args_json) {
    dispatch(call_id, name, args_json, false);
}

void Bridge::invokeTracked(const QString& call_id, const QString& name, const QString& args_json) {
    dispatch(call_id, name, args_json, true);
}

void Bridge::cancel(const QString& call_id) {
    if (!accepts_caller_()) return;
    port_.cancel(window_label_, call_id);
}

void Bridge::dispatch(const QString& call_id, const QString& name, const QString& args_json,
                      bool tracked) {
    if (!accepts_caller_()) {
        // A page of another origin gets nothing back, not even an error that shows a bridge.
        qWarning("kuv: ignored a command call from a page outside the app's origin");
        return;
    }
    qCDebug(bridge_log, "call %s %s", qPrintable(window_label_), qPrintable(name));
    startup_mark("pages: call", window_label_ + QLatin1Char(' ') + name);

    // The folder dialog belongs to the window that asked: it is the one call answered here.
    if (name == kPickFolder) {
        // The dialog answers through a callback; if the bridge is gone by then, the pointer is
        // null and the answer is dropped.
        QPointer<Bridge> self(this);
        pick_folder(args_json, qobject_cast<QWidget*>(parent()),
                    [self, call_id](bool ok, const QString& payload) {
                        if (self) emit self->replied(call_id, ok, payload);
                    });
        return;
    }
    if (name == kCommands) {
        emit replied(call_id, true, QString::fromStdString(dump_compact(command_surface_json())));
        return;
    }
    // Counted before the port is called, so a reply that arrives during the call already finds it.
    // The two commands answered above are not counted and do not lead to settled.
    ++pending_;
    port_.call(window_label_, call_id, name, args_json, tracked);
}

void Bridge::deliver(const QString& call_id, bool ok, const QString& payload) {
    qCDebug(bridge_log, "reply %s %s", qPrintable(window_label_), qPrintable(call_id));
    startup_mark("pages: reply", window_label_);
    emit replied(call_id, ok, payload);
    // With two calls pending, the first reply takes the count to 1 and the second to 0, which
    // emits settled after its replied signal. A delivery at 0 leaves the count alone.
    if (pending_ > 0 && --pending_ == 0) emit settled();
}

void Bridge::deliver_progress(const QString& call_id, const QString& progress_json) {
    emit progressed(call_id, progress_json);
}

// Emits directly instead of using post, so nothing here is queued. The waiting navigation goes
// last, after visibility and scan, and is emptied as it is sent so that a later reload does not
// repeat it.
void Bridge::ready() {
    if (!accepts_caller_()) return;
    startup_mark("pages: page ready", window_label_);
    emit shellEvent(visible_ ? QStringLiteral(R"({"type":"visibility","visible":true})")
                             : QStringLiteral(R"({"type":"visibility","visible":false})"));
    const QString scan = port_.scan_event();
    if (!scan.isEmpty()) emit shellEvent(scan);
    page_ready_ = true;
    if (!waiting_navigation_.isEmpty()) emit shellEvent(std::exchange(waiting_navigation_, {}));
}

void Bridge::watchProcess(double pid) {
    if (!accepts_caller_()) return;
    // The page's number arrives as a double, and converting one outside the 32-bit range would be
    // undefined. Written as a negated range test, this also turns away NaN; 12.5 fails because its
    // floor is 12.
    if (!(pid >= 0 && pid <= 4294967295.0) || std::floor(pid) != pid) return;
    port_.watch_process(static_cast<std::uint32_t>(pid));
}

void Bridge::set_window_visible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    post(visible ? QStringLiteral(R"({"type":"visibility","visible":true})")
                 : QStringLiteral(R"({"type":"visibility","visible":false})"));
}

// Waking hands over the waiting events in the order they came. A discard empties the queue and
// clears page_ready_, so navigations wait until the reloaded page calls ready.
void Bridge::set_resting(bool resting, bool discarded) {
    resting_ = resting;
    if (discarded) {
        waiting_events_.clear();
        page_ready_ = false;
    }
    if (resting_) return;
    // The queue is emptied before the first emit, so a nested call cannot hand over the same
    // events again.
    const QStringList waiting = std::exchange(waiting_events_, {});
    for (const QString& json : waiting)
        emit shellEvent(json);
}

void Bridge::navigate(const QString& view, const QString& path, std::uint32_t pid) {
    Json event = {{"type", "navigate"}, {"view", view.toStdString()}};
    if (!path.isEmpty()) event["path"] = path.toStdString();
    // A pid of 0 stands for no process and is left out of the event.
    if (pid != 0) event["pid"] = pid;
    const QString json = QString::fromStdString(dump_compact(event));
    if (page_ready_) {
        post(json);
    } else {
        // There is one slot: a second navigation before the page is ready replaces the first.
        waiting_navigation_ = json;
    }
}

void Bridge::post(const QString& json) {
    qCDebug(bridge_log, "event %s %s", qPrintable(window_label_), qPrintable(json.left(120)));
    if (!resting_) {
        emit shellEvent(json);
        return;
    }
    // At the limit the oldest event makes room: with 64 waiting, the next one pushes out the
    // first.
    if (waiting_events_.size() >= MAX_WAITING_EVENTS) waiting_events_.removeFirst();
    waiting_events_.append(json);
}

}  // namespace kuv
