/*
 * Carries JSON messages over an already connected socket. send() writes each one as a compact
 * line; read_lines() parses the lines that arrive and emits received() for each object, whether
 * readyRead or read_waiting() led there. closed_ turns true once and stops later sends.
 */
#include "desktop/pages_link.h"

#include <time.h>

#include <QLocalSocket>
#include <QLoggingCategory>

namespace kuv {

namespace {

Q_LOGGING_CATEGORY(startup_log, "kuv.startup", QtWarningMsg)

}  // namespace

void startup_mark(const char* step, const QString& detail) {
    if (!startup_log().isDebugEnabled()) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345. Widening before the multiplication keeps a 32-bit tv_sec
    // from overflowing.
    const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    qCDebug(startup_log, "%lld %s %s", ms, step, qPrintable(detail));
}

PagesLink::PagesLink(int fd, QObject* parent) : QObject(parent), socket_(new QLocalSocket(this)) {
    socket_->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    connect(socket_, &QLocalSocket::readyRead, this, &PagesLink::read_lines);
    // One hang-up can raise both signals below; closed_ lets closed() out just once.
    const auto gone = [this] {
        if (closed_) return;
        closed_ = true;
        emit closed();
    };
    connect(socket_, &QLocalSocket::disconnected, this, gone);
    connect(socket_, &QLocalSocket::errorOccurred, this,
            [gone](QLocalSocket::LocalSocketError error) {
                // A look for waiting data that found none is no fault of the link.
                if (error != QLocalSocket::SocketTimeoutError) gone();
            });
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

void PagesLink::read_waiting() {
    if (closed_) return;
    // A zero timeout looks once and returns; it is skipped when a whole line is already buffered.
    if (!socket_->canReadLine()) socket_->waitForReadyRead(0);
    read_lines();
}

void PagesLink::read_lines() {
    // A line without its newline stays buffered until the rest arrives.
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
