/*
 * Sends notifications over D-Bus without waiting, and learns each one's id only when the reply
 * arrives. From then on two hashes tie topic and id together: one lets a later show replace or
 * close the notification, the other turns an incoming action signal back into its topic. A missing
 * bus or service, or a failed call, leads to the tray icon's message instead.
 */
#include "desktop/notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace kuv {

namespace {

const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

Notifier::Notifier(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus connected_ stays false, and show() takes the fallback.
    if (!bus.isConnected()) return;
    const QString service = QString::fromLatin1(NOTIFICATION_SERVICE);
    connected_ = bus.connect(service, PATH, INTERFACE, QStringLiteral("ActionInvoked"), this,
                             SLOT(on_action_invoked(uint, QString)));
}

void Notifier::show(const QString& topic, const QString& summary, const QString& body,
                    const QList<Action>& actions, bool urgent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(NOTIFICATION_SERVICE);
    if (!connected_ || !bus.interface() || !bus.interface()->isServiceRegistered(service)) {
        show_fallback(topic, summary, body, urgent);
        return;
    }
    QStringList action_list;
    // The service expects one flat list, key and label alternating: "open", "Open", "default",
    // "Show".
    for (const auto& action : actions)
        action_list << action.key << action.label;
    QVariantMap hints;
    // The urgency hint must travel as a D-Bus byte, hence uchar; 2 is critical, 1 normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.halvard.kuv"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, PATH, INTERFACE, QStringLiteral("Notify"));
    // Zero asks the service for a new notification; a known id replaces that one in place.
    const uint replaces = ids_.value(topic, 0);
    call << QStringLiteral("KUV") << replaces << QStringLiteral("com.halvard.kuv") << summary
         << body << action_list << hints << -1;
    // The reply is awaited for up to 5000 ms while the event loop keeps running.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, topic, summary, body, urgent] {
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError()) {
                    show_fallback(topic, summary, body, urgent);
                    return;
                }
                const uint id = reply.value();
                // If the topic had id 7 and the service answers 9, 7 is dropped so that its late
                // actions no longer match.
                if (const uint old = ids_.value(topic, 0); old && old != id) topics_.remove(old);
                ids_.insert(topic, id);
                topics_.insert(id, topic);
            });
}

void Notifier::close(const QString& topic) {
    const uint id = ids_.value(topic, 0);
    if (!id) return;
    QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(QString::fromLatin1(NOTIFICATION_SERVICE), PATH, INTERFACE,
                                       QStringLiteral("CloseNotification"))
        << id);
}

void Notifier::on_action_invoked(uint id, const QString& action) {
    // The signal is broadcast for all applications, so the id decides whether it concerns this
    // one.
    const auto topic = topics_.constFind(id);
    // Another application's notification.
    if (topic == topics_.constEnd()) return;
    emit action_invoked(*topic, action);
}

void Notifier::show_fallback(const QString& topic, const QString& summary, const QString& body,
                             bool urgent) {
    if (!fallback_) return;
    // Still null before the first message, so the click is connected then and not again; a second
    // connection would emit twice per click.
    if (fallback_topic_.isNull()) {
        connect(fallback_, &QSystemTrayIcon::messageClicked, this, [this] {
            if (!fallback_topic_.isEmpty())
                emit action_invoked(fallback_topic_, QStringLiteral("default"));
        });
    }
    fallback_topic_ = topic;
    fallback_->showMessage(summary, body,
                           urgent ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning);
}

}  // namespace kuv
