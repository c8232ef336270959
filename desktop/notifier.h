#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

namespace kuv {

/// Desktop notifications through the freedesktop notification service on the session bus,
/// one per topic (a job file, a process): showing a topic again replaces its notification.
/// Without a service, the tray icon's own message stands in, its click meaning "default".
/// GUI thread only.
class Notifier : public QObject {
    Q_OBJECT
  public:
    struct Action {
        QString key;
        QString label;
    };

    explicit Notifier(QObject* parent = nullptr);

    /// The icon whose message stands in when no service answers; may be null.
    void set_fallback(QSystemTrayIcon* icon) { fallback_ = icon; }

    /// Shows, or replaces, the topic's notification.
    void show(const QString& topic, const QString& summary, const QString& body,
              const QList<Action>& actions, bool urgent);

    /// Closes the topic's notification, if it is shown.
    void close(const QString& topic);

  signals:
    /// The person chose `action` ("default" for the notification itself) on the topic's
    /// notification.
    void action_invoked(const QString& topic, const QString& action);

  private slots:
    void on_action_invoked(uint id, const QString& action);

  private:
    void show_fallback(const QString& topic, const QString& summary, const QString& body,
                       bool urgent);

    QPointer<QSystemTrayIcon> fallback_;
    QHash<QString, uint> ids_;     // topic → the service's id of its notification
    QHash<uint, QString> topics_;  // and back
    QString fallback_topic_;       // what the tray message shown last is about
    bool connected_ = false;
};

/// The freedesktop notification service's bus name.
inline constexpr const char* NOTIFICATION_SERVICE = "org.freedesktop.Notifications";

}  // namespace kuv
