/*
 * Moves bytes between Qt signals and a libssh channel without blocking. Opening and requests are
 * coroutines that repeat a libssh call until it stops answering SSH_AGAIN; after that the
 * connection's pump drives everything through poll(), which flushes queued writes, reads, and then
 * reports end and close. Writes share one queue, drained by flushPending() from write(), sendEof()
 * and poll(). Slots may delete the channel or give it up during a signal, so a QPointer guard is
 * tested after emitting before members are used again. The endings seen by poll(), detach() and
 * abandon() all meet in finish().
 */
#include "ssh/ssh_channel.h"

#include "core/logging.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>

namespace {
// Bounds one poll so a fast stream cannot starve the other channels and the
// event loop; the pump comes back for the rest.
constexpr qsizetype kMaxReadPerPoll = 256 * 1024;
// Size of an ordinary read, used when the receive window is not being topped up.
constexpr qsizetype kReadBlock = 64 * 1024;
// Upper limit for a single ssh_channel_write() call; longer data goes out in several turns of the
// loop in flushPending().
constexpr qsizetype kMaxWriteBlock = 64 * 1024;
} // namespace

SshChannel::SshChannel(SshConnection *connection)
    : QObject(connection)
    , m_connection(connection)
{}

// The libssh channel is already open, so it is registered at once. m_open is set directly, without
// openChanged, as nobody can have connected to the signal during construction.
SshChannel::SshChannel(SshConnection *connection, ssh_channel_struct *accepted)
    : QObject(connection)
    , m_connection(connection)
    , m_channel(accepted)
{
    connection->registerChannel(this);
    m_open = true;
}

SshChannel::~SshChannel()
{
    // Done before the channel is freed, so the connection does not keep a pointer to an object
    // that is going away.
    if (m_connection) {
        m_connection->unregisterChannel(this);
    }
    if (m_channel) {
        // Frees at once; libssh sends the close message on its own.
        ssh_channel_free(m_channel);
        m_channel = nullptr;
        if (m_connection) {
            m_connection->requestPump();
        }
    }
}

// Both pointers are cleared before finish() emits, so slots that call back in find no channel and
// nothing here frees the handle, which belongs to the connection by then.
void SshChannel::detach()
{
    m_channel = nullptr;
    m_connection = nullptr;
    finish();
}

void SshChannel::abandon()
{
    if (m_channel) {
        // libssh sends the close and drops whatever still arrives for it.
        ssh_channel_free(m_channel);
        // A coroutine waiting in openWith() or runRequest() sees the null pointer when it resumes
        // and ends with "Connection closed" instead of using freed memory.
        m_channel = nullptr;
        if (m_connection) {
            m_connection->requestPump();
        }
    }
    finish();
}

void SshChannel::setReceiveWindow(quint32 bytes)
{
    m_receiveWindow = bytes;
    m_readSinceGrow = bytes; // top up on the next read
}

void SshChannel::setOpen(bool open)
{
    if (m_open != open) {
        m_open = open;
        emit openChanged(open);
    }
}

QCoro::Task<SshError> SshChannel::openSession()
{
    return openWith([](ssh_channel_struct *ch) { return ssh_channel_open_session(ch); },
                    QStringLiteral("The server refused a channel"));
}

// Allocates the libssh channel, registers this object and then repeats the open call, parking
// between tries. The same steps serve sessions and forwards; they differ in the callable and in
// the text for a refusal.
QCoro::Task<SshError> SshChannel::openWith(std::function<int(ssh_channel_struct *)> open,
                                           QString refusal)
{
    // A local copy, because m_connection is itself a member and cannot be read once this object
    // has been deleted during a wait.
    QPointer<SshConnection> connection = m_connection;
    if (!connection || !connection->session()) {
        co_return SshError(SshError::Kind::Socket, QStringLiteral("Not connected"));
    }
    m_channel = ssh_channel_new(connection->session());
    if (!m_channel) {
        co_return connection->sessionError(SshError::Kind::Channel,
                                           QStringLiteral("Cannot create a channel"));
    }
    connection->registerChannel(this);
    // The channel may be deleted while it waits for the server.
    QPointer<SshChannel> self(this);
    for (;;) {
        // The order of the tests matters: m_channel may be read after self has proved that the
        // object still exists.
        if (!self || !m_channel || !connection) {
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection closed"));
        }
        const int rc = open(m_channel);
        if (rc == SSH_OK) {
            break;
        }
        if (rc != SSH_AGAIN) {
            co_return connection->sessionError(SshError::Kind::Channel, refusal);
        }
        co_await connection->waitForActivity();
    }
    setOpen(true);
    co_return SshError();
}

// Same waiting pattern as openWith(), for requests on a channel that is already open. A refusal
// comes back as an error and leaves the channel as it is.
QCoro::Task<SshError> SshChannel::runRequest(std::function<int(ssh_channel_struct *)> request,
                                             QString what)
{
    QPointer<SshConnection> connection = m_connection;
    QPointer<SshChannel> self(this);
    for (;;) {
        if (!self || !m_channel || !connection) {
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection closed"));
        }
        const int rc = request(m_channel);
        if (rc == SSH_OK) {
            co_return SshError();
        }
        if (rc != SSH_AGAIN) {
            qCWarning(lcSsh) << "channel request refused:" << what;
            co_return connection->sessionError(SshError::Kind::Channel,
                                               QStringLiteral("The server refused %1").arg(what));
        }
        co_await connection->waitForActivity();
    }
}

QCoro::Task<SshError> SshChannel::openSubsystem(const QString &name)
{
    SshError error = co_await openSession();
    if (error) {
        co_return error;
    }
    // Captured by value below, so the bytes stay valid however often the request is repeated.
    const QByteArray subsystem = name.toUtf8();
    std::function<int(ssh_channel_struct *)> request = [subsystem](ssh_channel_struct *ch) {
        return ssh_channel_request_subsystem(ch, subsystem.constData());
    };
    const QString what = QStringLiteral("the %1 subsystem").arg(name);
    error = co_await runRequest(std::move(request), what);
    co_return error;
}

// Not a coroutine itself: it returns the task of openWith(), so the lambda has to own its copy of
// the host name after this function has returned.
QCoro::Task<SshError> SshChannel::openForward(const QString &host, quint16 port)
{
    const QByteArray target = host.toUtf8();
    // The originator address is only informative; OpenSSH logs it.
    return openWith(
        [target, port](ssh_channel_struct *ch) {
            return ssh_channel_open_forward(ch, target.constData(), int(port), "127.0.0.1", 0);
        },
        QStringLiteral("The server could not reach %1:%2").arg(host).arg(port));
}

void SshChannel::setReadPaused(bool paused)
{
    if (m_readPaused == paused)
        return;
    m_readPaused = paused;
    // Data may already lie in libssh's buffers, in which case no new socket activity would wake
    // the pump, so reading is restarted explicitly.
    if (!paused && m_connection)
        m_connection->requestPump();
}

// True means the bytes were accepted into the queue, not that they were sent; bytesWritten reports
// that later. After sendEof() nothing more is accepted.
bool SshChannel::write(const QByteArray &data)
{
    if (!m_channel || !m_open || m_eofRequested) {
        return false;
    }
    if (!data.isEmpty()) {
        m_pending.push_back(data);
        m_pendingBytes += data.size();
    }
    flushPending();
    if (m_connection) {
        m_connection->requestPump();
    }
    return true;
}

void SshChannel::sendEof()
{
    // From here on write() refuses data, so the queue can only shrink and the end marker follows
    // the last byte.
    m_eofRequested = true;
    flushPending();
    if (m_connection) {
        m_connection->requestPump();
    }
}

// Tells the peer, but leaves m_open set: closed() is emitted once poll() sees the channel closed
// and calls finish().
void SshChannel::close()
{
    if (m_channel && m_open) {
        ssh_channel_close(m_channel);
        if (m_connection) {
            m_connection->requestPump();
        }
    }
}

// Sends from the front of the queue until it is empty, the window is used up or libssh takes
// nothing. Returns whether any bytes left.
bool SshChannel::flushPending()
{
    if (!m_channel || !m_open) {
        return false;
    }
    qint64 written = 0;
    while (!m_pending.empty()) {
        const QByteArray &front = m_pending.front();
        const qsizetype window = qsizetype(ssh_channel_window_size(m_channel));
        if (window == 0) {
            break;
        }
        // With 100000 bytes queued and a window of 80000, the first write asks for 65536. If it is
        // taken whole, the next asks for the 14464 the window has left, and the remaining 20000
        // wait for a later poll.
        const qsizetype len = std::min({front.size() - m_pendingPos, window, kMaxWriteBlock});
        const int n = ssh_channel_write(m_channel, front.constData() + m_pendingPos, uint32_t(len));
        // After an error the queue is dropped and its counters reset together, so bytesToWrite()
        // does not report data that will not leave.
        if (n == SSH_ERROR) {
            qCWarning(lcSsh) << "channel write failed:"
                             << (m_connection ? m_connection->lastErrorText() : QString());
            m_pending.clear();
            m_pendingPos = 0;
            m_pendingBytes = 0;
            break;
        }
        if (n <= 0) {
            break;
        }
        m_pendingPos += n;
        m_pendingBytes -= n;
        written += n;
        if (m_pendingPos == front.size()) {
            m_pending.pop_front();
            m_pendingPos = 0;
        }
    }
    // Sent when the queue has drained, and m_eofSent keeps later polls from sending it again.
    if (m_pending.empty() && m_eofRequested && !m_eofSent) {
        m_eofSent = true;
        ssh_channel_send_eof(m_channel);
    }
    if (written > 0) {
        // One signal covers the whole run of writes, and it comes last because a slot may delete
        // this object.
        QPointer<SshChannel> guard(this);
        emit bytesWritten(written);
        if (!guard) {
            return true;
        }
    }
    return written > 0;
}

bool SshChannel::poll()
{
    if (!m_channel || !m_open || m_finished) {
        return false;
    }
    QPointer<SshChannel> guard(this);
    bool progress = flushPending();
    // A slot of bytesWritten may have deleted or detached the channel. True is returned since
    // bytes did move.
    if (!guard || !m_channel) {
        return true;
    }
    if (m_readPaused) {
        return progress; // end and close are seen once reading goes on
    }

    QByteArray chunk;
    bool lost = false;
    // libssh reads the socket a few KiB at a time, so a read that returns
    // nothing may only mean the packet is not complete yet: keep going while
    // the socket still gives bytes.
    quint64 socketBytes = m_connection ? m_connection->socketBytesIn() : 0;
    // The limit is tested before each read, so a chunk can exceed it by one read: with 250000
    // bytes held, another 65536 may still be added.
    while (chunk.size() < kMaxReadPerPoll) {
        const qsizetype old = chunk.size();
        // libssh grows the window only when a read asks for more than it
        // holds plus what the window still allows, and sends one adjust per
        // such read: so ask for the whole window once half of it was read.
        const bool grow = m_receiveWindow > 0 && m_readSinceGrow >= m_receiveWindow / 2 &&
                          ssh_channel_is_open(m_channel);
        const qsizetype ask = grow ? qsizetype(m_receiveWindow) : kReadBlock;
        chunk.resize(old + ask);
        const int n =
            grow ? ssh_channel_read_timeout(m_channel, chunk.data() + old, uint32_t(ask), 0, 0)
                 : ssh_channel_read_nonblocking(m_channel, chunk.data() + old, uint32_t(ask), 0);
        // Cuts the buffer back to what was really read; negative codes count as zero.
        chunk.resize(old + std::max(n, 0));
        if (grow && n >= 0) {
            m_readSinceGrow = quint64(n);
        } else if (n > 0) {
            m_readSinceGrow += quint64(n);
        }
        if (n == SSH_ERROR) {
            lost = true;
            break;
        }
        // Remembering the new count means the loop repeats just while the socket keeps delivering,
        // and ends at the first empty read without fresh bytes.
        if (n == 0 && m_connection && m_connection->socketBytesIn() != socketBytes) {
            socketBytes = m_connection->socketBytesIn();
            continue;
        }
        if (n <= 0) {
            break;
        }
    }
    // Standard error is not shown anywhere, but must be read so the window
    // keeps opening.
    char discard[4096];
    // Bounded like the main read: 64 blocks of 4096 bytes are at most 256 KiB for each poll.
    for (int i = 0; i < 64; ++i) {
        if (ssh_channel_read_nonblocking(m_channel, discard, sizeof discard, 1) <= 0) {
            break;
        }
    }
    if (!chunk.isEmpty()) {
        progress = true;
        emit dataReceived(chunk);
        if (!guard || !m_channel) {
            return true;
        }
    }
    if (chunk.size() >= kMaxReadPerPoll) {
        return true; // more may be waiting; ends and closes come after it
    }
    // Comes after dataReceived, so a receiver has this poll's data before it learns of the end;
    // m_eofEmitted keeps the signal to one.
    if (!m_eofEmitted && ssh_channel_is_eof(m_channel)) {
        m_eofEmitted = true;
        progress = true;
        emit eofReceived();
        if (!guard || !m_channel) {
            return true;
        }
    }
    const bool connectionGone =
        !m_connection || m_connection->state() == SshConnection::State::Closed;
    if (lost || connectionGone || ssh_channel_is_closed(m_channel)) {
        // Concerns a regular close by the server. After a read error or with the connection gone,
        // waiting for the rest would serve nothing, so the channel finishes at once.
        if (ssh_channel_poll(m_channel, 0) > 0 && !lost && !connectionGone) {
            return true; // data still buffered: deliver it first
        }
        // Read before finish(), so exitStatus() is already valid in slots connected to closed().
        m_exitStatus = ssh_channel_get_exit_status(m_channel);
        finish();
        progress = true;
    }
    return progress;
}

// Emits eofReceived if it is still due, then openChanged if the channel was open, then closed. The
// flag is set first, so a slot that leads back here does not repeat them, and poll() does nothing
// from then on.
void SshChannel::finish()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    QPointer<SshChannel> guard(this);
    if (!m_eofEmitted) {
        m_eofEmitted = true;
        emit eofReceived();
        if (!guard) {
            return;
        }
    }
    setOpen(false);
    if (!guard) {
        return;
    }
    emit closed();
}
