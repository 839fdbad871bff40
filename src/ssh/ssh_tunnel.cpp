#include "ssh/ssh_tunnel.h"

#include "core/logging.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// kMaxBuffered: enough for a full SSH packet and a bit, little enough to
// keep memory flat with a hundred connections.
constexpr qsizetype kReadBlock = 64 * 1024;
} // namespace

SshTunnel::SshTunnel(SshChannel *channel, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
{
    connect(channel, &SshChannel::dataReceived, this, &SshTunnel::onChannelData);
    connect(channel, &SshChannel::bytesWritten, this, &SshTunnel::onChannelWritten);
    connect(channel, &SshChannel::eofReceived, this, &SshTunnel::onChannelEnd);
    connect(channel, &SshChannel::closed, this, &SshTunnel::onChannelEnd);
}

SshTunnel::~SshTunnel()
{
    closeSocket();
    if (m_channel)
        m_channel->deleteLater();
}

qint64 SshTunnel::bytesToChannel() const
{
    return m_channel ? m_channel->bytesToWrite() : 0;
}

int SshTunnel::start(QString *error)
{
    int fds[2];
    if (!m_channel || !m_channel->isOpen()) {
        *error = QStringLiteral("the forwarded channel is closed");
        return -1;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        *error = QStringLiteral("cannot create a socket pair: %1").arg(qt_error_string(errno));
        return -1;
    }
    if (!attach(fds[0], error)) {
        ::close(fds[1]);
        return -1;
    }
    return fds[1];
}

bool SshTunnel::attach(int fd, QString *error)
{
    if (!m_channel || !m_channel->isOpen() || m_fd >= 0) {
        ::close(fd);
        *error = QStringLiteral("the forwarded channel is closed");
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        *error = QStringLiteral("cannot set up the socket: %1").arg(qt_error_string(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &SshTunnel::readSocket);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &SshTunnel::writeSocket);
    return true;
}

void SshTunnel::readSocket()
{
    if (m_fd < 0 || !m_channel)
        return;
    // The channel still holds as much as the server's window will take for
    // now: the socket waits until it drains.
    if (m_channel->bytesToWrite() >= kMaxBuffered) {
        m_readNotifier->setEnabled(false);
        return;
    }
    QByteArray block(kReadBlock, Qt::Uninitialized);
    const ssize_t n = ::recv(m_fd, block.data(), size_t(block.size()), 0);
    if (n > 0) {
        block.truncate(qsizetype(n));
        m_channel->write(block);
        m_totalToChannel += quint64(n);
        emit transferred(n, false);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // The connection inside has let go of its end (or it failed): the
    // server gets the end of the stream once everything queued before it
    // has gone out (closing now would drop what the window still holds
    // back), and the other direction goes on until the server ends it.
    m_socketEnded = true;
    m_readNotifier->setEnabled(false);
    m_channel->sendEof();
    finishWhenDone();
}

void SshTunnel::onChannelWritten()
{
    if (m_socketEnded) {
        finishWhenDone();
        return;
    }
    if (m_fd >= 0 && m_channel && m_channel->bytesToWrite() < kMaxBuffered)
        m_readNotifier->setEnabled(true);
}

void SshTunnel::finishWhenDone()
{
    // Both ends ended, nothing waits either way (or the channel can take
    // nothing more).
    const bool channelDrained =
        !m_channel || !m_channel->isOpen() || m_channel->bytesToWrite() == 0;
    if (m_socketEnded && m_channelEnded && channelDrained && m_toSocketPos == m_toSocket.size())
        finish();
}

void SshTunnel::onChannelData(const QByteArray &data)
{
    if (m_fd < 0)
        return;
    if (m_toSocketPos == m_toSocket.size()) {
        m_toSocket = data;
        m_toSocketPos = 0;
    } else {
        m_toSocket.append(data);
    }
    writeSocket();
}

void SshTunnel::writeSocket()
{
    if (m_fd < 0)
        return;
    while (m_toSocketPos < m_toSocket.size()) {
        // MSG_NOSIGNAL: an end closed under us is an error here, not SIGPIPE.
        const ssize_t n = ::send(m_fd, m_toSocket.constData() + m_toSocketPos,
                                 size_t(m_toSocket.size() - m_toSocketPos), MSG_NOSIGNAL);
        if (n > 0) {
            m_toSocketPos += qsizetype(n);
            m_totalToSocket += quint64(n);
            emit transferred(n, true);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        qCInfo(lcSsh) << "tunnel socket closed while writing";
        finish();
        return;
    }
    const qsizetype waiting = m_toSocket.size() - m_toSocketPos;
    if (waiting == 0) {
        m_toSocket.clear();
        m_toSocketPos = 0;
    }
    m_writeNotifier->setEnabled(waiting > 0);
    if (m_channel)
        m_channel->setReadPaused(waiting >= kMaxBuffered);
    if (waiting == 0 && m_channelEnded) {
        if (!m_channel || !m_channel->isOpen())
            finish();
        else if (m_socketEnded)
            finishWhenDone();
        else
            ::shutdown(m_fd, SHUT_WR);
    }
}

void SshTunnel::onChannelEnd()
{
    m_channelEnded = true;
    // What the channel delivered before its end still reaches the socket.
    writeSocket();
}

void SshTunnel::closeSocket()
{
    // Often inside one of the notifiers' own signals: they go later.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void SshTunnel::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    closeSocket();
    if (m_channel) {
        disconnect(m_channel, nullptr, this, nullptr);
        m_channel->close();
        // Possibly inside one of the channel's own signals.
        m_channel->deleteLater();
        m_channel = nullptr;
    }
    emit finished();
}
