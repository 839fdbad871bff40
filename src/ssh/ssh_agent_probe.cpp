/*
 * Connects to an agent's local socket, sends one list request and reads until the whole answer is
 * there. A single deadline covers the connection and the reads together. Failures return -1, which
 * keeps them apart from 0, an agent without keys.
 */
#include "ssh/ssh_agent_probe.h"

#include "core/logging.h"

#include <QCoroLocalSocket>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QtEndian>

namespace {

// The agent protocol's request and answer codes for listing keys.
constexpr char kRequestIdentities = 11;
constexpr char kIdentitiesAnswer = 12;
// A listing of a few hundred keys fits easily.
constexpr quint32 kMaxAnswer = 256 * 1024;

// Clamped because a negative wait would mean no limit.
std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

} // namespace

QCoro::Task<int> SshAgentProbe::countIdentities(QString socketPath,
                                                std::chrono::milliseconds timeout)
{
    if (socketPath.isEmpty())
        co_return -1;
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.setServerName(socketPath);
    if (!co_await qCoro(socket).connectToServer(QIODevice::ReadWrite, remaining(deadline))) {
        qCInfo(lcSsh) << "no SSH agent at the socket:" << socket.errorString();
        co_return -1;
    }
    // The explicit size is needed because the literal starts with zero bytes. The length of 1
    // covers just the request code.
    socket.write(QByteArray("\0\0\0\1", 4) + kRequestIdentities);
    QByteArray answer;
    for (;;) {
        if (answer.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(answer.constData());
            // The type byte and the 4-byte key count need at least 5 bytes.
            if (length < 5 || length > kMaxAnswer)
                break;
            if (answer.size() >= qsizetype(4 + length)) {
                if (answer.at(4) != kIdentitiesAnswer)
                    break;
                // The count follows 4 length bytes and the type byte; 00 00 00 03 there returns 3.
                co_return int(qFromBigEndian<quint32>(answer.constData() + 5));
            }
        }
        if (deadline.hasExpired() || !co_await qCoro(socket).waitForReadyRead(remaining(deadline)))
            break;
        answer += socket.readAll();
    }
    qCInfo(lcSsh) << "the SSH agent did not list its keys in time";
    co_return -1;
}
