/*
 * Opens a client connection to a Unix socket path, an abstract Unix socket or a TCP host and hands
 * it over as a bare file descriptor. The caller owns that descriptor and has to close it; on
 * failure it is -1 and a text gives the reason. The two Unix functions differ only in the address
 * they build and share connectAddress. connectTcp lets a QTcpSocket look up the host and connect,
 * then takes the connection away from it.
 */
#include "ssh/local_stream.h"

#include "platform/loopback_guard.h"

#include <QCoroAbstractSocket>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int connectAddress(const sockaddr_un &address, socklen_t length, const QString &name,
                   QString *error)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QStringLiteral("cannot create a socket: %1").arg(qt_error_string(errno));
        return -1;
    }
    // The socket is non-blocking, so EINPROGRESS means the connection is still being made and
    // counts as success; a later failure shows up on the descriptor.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 &&
        errno != EINPROGRESS) {
        *error = QStringLiteral("cannot connect to %1: %2").arg(name, qt_error_string(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

namespace LocalStream {

int connectUnix(const QString &path, QString *error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = path.toLocal8Bit();
    // Using >= leaves room for the ending NUL: where sun_path has 108 bytes, the longest path is
    // 107.
    if (encoded.isEmpty() || encoded.size() >= qsizetype(sizeof address.sun_path)) {
        *error = QStringLiteral("bad socket path %1").arg(path);
        return -1;
    }
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    return connectAddress(address, socklen_t(sizeof address), path, error);
}

int connectAbstract(const QByteArray &name, QString *error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() + 1 >= qsizetype(sizeof address.sun_path)) {
        *error = QStringLiteral("bad socket name");
        return -1;
    }
    // A leading NUL names the abstract socket; its length is exact.
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    // Zero bytes after the name would count as part of it, so the full structure size must not be
    // passed. On Linux "bus" gives 2 + 1 + 3 = 6.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    return connectAddress(address, length, QString::fromLocal8Bit(name), error);
}

QCoro::Task<Connected> connectTcp(QString host, quint16 port)
{
    const QString target = QStringLiteral("%1:%2").arg(host).arg(port);
    if (const QString refused = co_await LoopbackGuard::refusalForHost(host); !refused.isEmpty())
        co_return Connected{-1, refused};
    // Deleted later: the coroutine may resume inside the socket's own signals.
    std::unique_ptr<QTcpSocket, void (*)(QTcpSocket *)> socket(
        new QTcpSocket, [](QTcpSocket *s) { s->deleteLater(); });
    // The connection goes straight to the host even when the application has a default proxy set.
    socket->setProxy(QNetworkProxy::NoProxy);
    const bool connected =
        co_await qCoro(socket.get())
            .connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol,
                           std::chrono::seconds(10));
    if (!connected)
        co_return Connected{
            -1, QStringLiteral("cannot connect to %1: %2").arg(target, socket->errorString())};
    // Only the tunnel reads the socket from now on.
    const int fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    // Closes only Qt's own descriptor; the duplicate keeps the connection open.
    socket->abort();
    if (fd < 0)
        co_return Connected{-1, QStringLiteral("cannot take over the socket to %1").arg(target)};
    co_return Connected{fd, QString()};
}

} // namespace LocalStream
