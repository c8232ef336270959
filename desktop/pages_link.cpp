#include "desktop/pages_link.h"

#include <QLocalSocket>

namespace kuv {

PagesLink::PagesLink(int fd, QObject* parent) : QObject(parent), socket_(new QLocalSocket(this)) {
    socket_->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    connect(socket_, &QLocalSocket::readyRead, this, &PagesLink::read_lines);
    const auto gone = [this] {
        if (closed_) return;
        closed_ = true;
        emit closed();
    };
    connect(socket_, &QLocalSocket::disconnected, this, gone);
    connect(socket_, &QLocalSocket::errorOccurred, this, gone);
}

void PagesLink::send(const Json& message) {
    if (closed_) return;
    QByteArray line = QByteArray::fromStdString(dump_compact(message));
    line.append('\n');
    socket_->write(line);
}

void PagesLink::flush() {
    if (!closed_) socket_->flush();
}

bool PagesLink::is_open() const {
    return !closed_;
}

void PagesLink::read_lines() {
    while (socket_->canReadLine()) {
        const QByteArray line = socket_->readLine();
        auto message = parse_json_input(line.toStdString());
        if (!message || !message->is_object()) {
            qWarning("kuv: a malformed message on the pages link was dropped");
            continue;
        }
        emit received(*message);
    }
}

}  // namespace kuv
