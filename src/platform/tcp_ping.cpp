/*
 * Times a TCP handshake and reports it as a ping result. The host goes through two loopback checks
 * before a socket exists, and a refusal from either becomes the result's error text. A connection
 * that opens gives a time; one that does not gives a reason and a log line.
 */
#include "platform/tcp_ping.h"

#include "platform/loopback_guard.h"

#include <QCoro/QCoroAbstractSocket>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <memory>

Q_LOGGING_CATEGORY(lcTcpPing, "kestrun.ping.tcp")

QCoro::Task<PingResult> TcpPing::ping(QString host, quint16 port, int timeoutMs)
{
    PingResult result;
    result.viaTcp = true;
    if (QString refused = LoopbackGuard::refusalBeforeLookup(host); !refused.isEmpty()) {
        result.error = refused;
        co_return result;
    }
    if (QString refused = co_await LoopbackGuard::refusalForHost(host); !refused.isEmpty()) {
        result.error = refused;
        co_return result;
    }
    auto socket = std::make_unique<QTcpSocket>();
    QElapsedTimer clock;
    // Started after both checks, so the time they take stays out of the figure.
    clock.start();
    const bool connected =
        co_await qCoro(socket.get())
            .connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol,
                           std::chrono::milliseconds(timeoutMs));
    const qint64 elapsedNs = clock.nsecsElapsed();
    if (connected) {
        // Whole microseconds, rounded down: 1,234,567 ns gives 1234.
        result.roundTripMicros = elapsedNs / 1000;
        // abort() closes at once and drops the socket's buffers, without the wait of an orderly
        // disconnect.
        socket->abort();
    } else {
        // No error of its own means the time-out ended the attempt.
        const QString reason = socket->error() == QAbstractSocket::UnknownSocketError
                                   ? QStringLiteral("timed out")
                                   : socket->errorString();
        result.error = QStringLiteral("TCP connect to port %1 failed: %2").arg(port).arg(reason);
        qCInfo(lcTcpPing) << "tcp ping failed:" << result.error;
    }
    co_return result;
}
