#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "core/support/json.h"

class QLocalSocket;

namespace kuv {

/// One end of the private line between the tray process and the pages process: a socket pair
/// made for that one child, its end inherited as a descriptor, so no other process can reach
/// either side. Messages are JSON objects, one per line, with their kind in "t".
class PagesLink : public QObject {
    Q_OBJECT
  public:
    /// Takes over `fd`, one end of a connected AF_UNIX stream socket pair.
    explicit PagesLink(int fd, QObject* parent = nullptr);

    void send(const Json& message);

    /// Writes what is buffered now; used before the process ends.
    void flush();

    bool is_open() const;

    /// Hands on, now, every message that has already arrived, without waiting for the event
    /// loop.
    void read_waiting();

  signals:
    void received(const kuv::Json& message);
    /// The other side is gone.
    void closed();

  private:
    void read_lines();

    QLocalSocket* socket_ = nullptr;
    bool closed_ = false;
};

/// QT_LOGGING_RULES="kuv.startup.debug=true" logs each step of bringing a window up, with the
/// system's monotonic clock in milliseconds, so the steps of both processes line up in one log.
void startup_mark(const char* step, const QString& detail = {});

}  // namespace kuv
