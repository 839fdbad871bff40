/*
 * Runs one forwarding rule over an SSH connection by pairing each client socket with a channel and
 * handing both to a tunnel. Local and dynamic rules accept sockets here and then open a channel; a
 * remote rule receives channels and then opens a socket; the three paths meet in join(). The
 * coroutines that listen or join carry the generation they began with and compare it after their
 * wait, because stop() or destruction can happen while they are suspended. A client is counted in
 * m_connections on arrival and must be taken off once, by clientEnded() or by stop() zeroing the
 * count.
 */
#include "ssh/port_forward.h"

#include "async/start_owned.h"
#include "core/logging.h"
#include "ssh/local_stream.h"
#include "ssh/socks_handshake.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_tunnel.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// join() compares this with a count that already includes the connection being joined, so the
// fourth still gets the wide window and the fifth does not. Wide windows of one forward thus add
// up to at most 4 x 4 MiB = 16 MiB.
constexpr int kWideWindowConnections = 4;
constexpr quint32 kWideWindow = 4 * 1024 * 1024;

// The tcpip-forward is cancelled after the forward let go of it; nothing
// waits for the answer.
QCoro::Task<> cancelRemote(QPointer<SshConnection> connection, QString address, quint16 port)
{
    if (!connection || connection->state() != SshConnection::State::Authenticated)
        co_return;
    // Only the port, a copy in the coroutine's own frame, is used after this wait, so the
    // connection may be gone by then.
    const SshError error = co_await connection->cancelForward(address, port);
    if (error)
        qCInfo(lcSsh) << "cancelling the remote forward of port" << port
                      << "failed:" << error.message();
}

} // namespace

// Hands every accepted socket over as a bare descriptor: the tunnel, not a
// QTcpSocket, reads it.
class PortForward::Listener : public QTcpServer
{
public:
    explicit Listener(std::function<void(int)> onSocket)
        : m_onSocket(std::move(onSocket))
    {}

protected:
    // The base class is not called, so no QTcpSocket is created or queued. Whoever gets the
    // callback owns the descriptor and must close it or pass it on.
    void incomingConnection(qintptr fd) override { m_onSocket(int(fd)); }

private:
    std::function<void(int)> m_onSocket;
};

// A dynamic forward's client while it names its target.
class PortForward::SocksClient : public QObject
{
public:
    SocksClient(int fd, QObject *parent)
        : QObject(parent)
        , m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read, this)
    {}
    ~SocksClient() override
    {
        // After release() the member is -1, so deleting the client leaves a descriptor that went
        // to the tunnel open.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The socket goes to the tunnel.
    int release()
    {
        // The notifier watches the descriptor by number; it must be silent before the tunnel
        // starts reading the same socket.
        m_notifier.setEnabled(false);
        return std::exchange(m_fd, -1);
    }
    bool send(const QByteArray &bytes)
    {
        // A few bytes into an empty socket buffer: they always fit.
        return m_fd >= 0 && ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) ==
                                ssize_t(bytes.size());
    }

    int m_fd;
    QSocketNotifier m_notifier;
    SocksHandshake m_handshake;
    SocksHandshake::Step m_step = SocksHandshake::Step::NeedMore;
};

PortForward::PortForward(PortForwardRule rule, QObject *parent)
    : QObject(parent)
    , m_rule(std::move(rule))
{}

PortForward::~PortForward()
{
    // stop() emits changed(), which must not reach receivers while this object is being destroyed.
    QSignalBlocker quiet(this);
    stop();
}

void PortForward::setState(State state, const QString &error)
{
    m_state = state;
    // Starting and Listening pass an empty error and so clear an older message. Another state
    // given without a text keeps the last reason.
    if (!error.isEmpty() || state == State::Listening || state == State::Starting)
        m_error = error;
    emit changed();
}

void PortForward::reportError(const QString &error)
{
    qCInfo(lcSsh).noquote() << m_rule.optionText() << error;
    m_error = error;
    emit changed();
}

void PortForward::clientEnded()
{
    // stop() zeroes the count, so an end reported after it must not take it below zero.
    if (m_connections > 0)
        --m_connections;
    emit changed();
}

void PortForward::start(SshConnection *connection)
{
    stop();
    const int generation = ++m_generation;
    m_connection = connection;
    if (!connection) {
        setState(State::Failed, QStringLiteral("not connected"));
        return;
    }
    // The reason is stored after stop(), which leaves m_error alone, and a second changed()
    // announces it. The forward ends as Stopped, not Failed.
    connect(connection, &SshConnection::closed, this, [this] {
        stop();
        m_error = QStringLiteral("the connection closed");
        emit changed();
    });
    if (m_rule.kind == PortForwardRule::Kind::Remote) {
        connect(connection, &SshConnection::forwardedChannel, this,
                [this](SshChannel *channel, quint16 port) { onForwardedChannel(channel, port); });
        setState(State::Starting);
        startOwned(this, startRemote(connection, generation), QStringLiteral("remote forward"));
        return;
    }
    const QString bind = m_rule.effectiveBindAddress();
    QHostAddress address;
    // QHostAddress parses numeric addresses only, so this one name is mapped by hand, to the IPv4
    // loopback. Other host names are not looked up and end in Failed.
    if (bind == u"localhost")
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(bind)) {
        setState(State::Failed,
                 QStringLiteral("cannot listen on %1: not an address of this machine").arg(bind));
        return;
    }
    m_listener = std::make_unique<Listener>([this](int fd) { onIncomingSocket(fd); });
    if (!m_listener->listen(address, m_rule.bindPort)) {
        // The text must be copied before reset() destroys the listener that holds it.
        const QString why = m_listener->errorString();
        m_listener.reset();
        setState(
            State::Failed,
            QStringLiteral("cannot listen on %1:%2: %3").arg(bind).arg(m_rule.bindPort).arg(why));
        return;
    }
    m_listenPort = m_listener->serverPort();
    qCInfo(lcSsh).noquote() << m_rule.optionText() << "listening on" << bind << m_listenPort;
    setState(State::Listening);
}

void PortForward::stop()
{
    // Suspended coroutines will now see a foreign generation. They drop their socket and channel
    // without calling clientEnded(), since the count is zeroed below.
    ++m_generation;
    m_listener.reset();
    if (m_connection) {
        disconnect(m_connection, nullptr, this, nullptr);
        // The request is owned by the connection, as this forward may be in its destructor. It
        // names m_listenPort, not the rule's port, because the server picks one when the rule says
        // 0. A listen still unanswered is not covered here; startRemote() cancels it when the
        // answer comes.
        if (m_remoteListening)
            startOwned(m_connection.data(),
                       cancelRemote(m_connection, m_rule.effectiveBindAddress(), m_listenPort),
                       QStringLiteral("cancel remote forward"));
    }
    m_remoteListening = false;
    m_connection = nullptr;
    qDeleteAll(findChildren<SshTunnel *>(Qt::FindDirectChildrenOnly));
    qDeleteAll(findChildren<SocksClient *>(Qt::FindDirectChildrenOnly));
    // Taken before the fields are reset, so stopping an idle forward emits nothing.
    const bool was = m_state != State::Stopped || m_connections != 0;
    m_connections = 0;
    m_state = State::Stopped;
    if (was)
        emit changed();
}

QCoro::Task<> PortForward::startRemote(QPointer<SshConnection> connection, int generation)
{
    QPointer<PortForward> self(this);
    const QString bind = m_rule.effectiveBindAddress();
    const quint16 port = m_rule.bindPort;
    SshResult<quint16> bound = co_await connection->listenForward(bind, port);
    // This test has to come first: m_generation is a member and cannot be read once the object is
    // gone.
    if (!self)
        co_return;
    if (generation != m_generation) {
        // Stopped meanwhile: let go of what the server now listens on.
        if (bound && connection)
            startOwned(connection.data(), cancelRemote(connection, bind, *bound),
                       QStringLiteral("cancel remote forward"));
        co_return;
    }
    if (!bound) {
        qCWarning(lcSsh).noquote()
            << m_rule.optionText() << "the server does not listen:" << bound.error().message();
        setState(State::Failed, bound.error().message());
        co_return;
    }
    // Port and flag are set with no wait between them. From here onForwardedChannel() accepts
    // channels and stop() has something to cancel.
    m_listenPort = *bound;
    m_remoteListening = true;
    qCInfo(lcSsh).noquote() << m_rule.optionText() << "server listens on" << bind << m_listenPort;
    setState(State::Listening);
}

void PortForward::onIncomingSocket(int fd)
{
    if (m_state != State::Listening || !m_connection) {
        ::close(fd);
        return;
    }
    // Counted before the channel is open, so clients still waiting for one also weigh in join()'s
    // window choice.
    ++m_connections;
    ++m_totalConnections;
    emit changed();
    if (m_rule.kind == PortForwardRule::Kind::Dynamic) {
        startSocks(fd);
        return;
    }
    startOwned(this, joinLocalClient(fd, m_rule.host, m_rule.hostPort, m_generation),
               QStringLiteral("local forward"));
}

QCoro::Task<> PortForward::joinLocalClient(int fd, QString host, quint16 port, int generation)
{
    QPointer<PortForward> self(this);
    QPointer<SshConnection> connection = m_connection;
    if (!connection) {
        ::close(fd);
        clientEnded();
        co_return;
    }
    // A plain declaration: GCC 12 destroys the temporaries of a co_await
    // inside a conditional expression twice.
    SshResult<SshChannel *> channel = co_await connection->openForward(host, port);
    // A run that ended meanwhile: the socket is still ours to close, and a channel that opened too
    // late has no tunnel to own it.
    if (!self || generation != m_generation) {
        ::close(fd);
        if (channel && connection)
            delete *channel;
        co_return;
    }
    if (!channel) {
        ::close(fd);
        reportError(channel.error().message());
        clientEnded();
        co_return;
    }
    join(*channel, fd);
}

void PortForward::startSocks(int fd)
{
    auto *client = new SocksClient(fd, this);
    connect(&client->m_notifier, &QSocketNotifier::activated, client, [this, client] {
        char block[2048];
        const ssize_t n = ::recv(client->m_fd, block, sizeof block, 0);
        // Nothing to read yet or an interrupted call is no end; the notifier fires again when data
        // is there. Zero bytes, the peer's orderly close, falls through to the next test.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            delete client;
            clientEnded();
            return;
        }
        QByteArray reply;
        // A request may arrive in several pieces; the handshake keeps its state between calls. Its
        // reply is sent before the step is acted on, so a refusal goes out before the socket is
        // closed.
        client->m_step = client->m_handshake.feed(QByteArray(block, qsizetype(n)), &reply);
        if (!reply.isEmpty())
            client->send(reply);
        onSocksStep(client);
    });
}

void PortForward::onSocksStep(SocksClient *client)
{
    switch (client->m_step) {
    case SocksHandshake::Step::NeedMore:
        return;
    case SocksHandshake::Step::Failed:
        reportError(QStringLiteral("SOCKS client refused: %1").arg(client->m_handshake.error()));
        delete client;
        clientEnded();
        return;
    case SocksHandshake::Step::Connect:
        // While the channel opens, further bytes stay in the socket's buffer for the tunnel
        // instead of being fed to a finished handshake.
        client->m_notifier.setEnabled(false);
        startOwned(this, joinSocksClient(client, m_generation), QStringLiteral("dynamic forward"));
        return;
    }
}

QCoro::Task<> PortForward::joinSocksClient(QPointer<SocksClient> client, int generation)
{
    QPointer<PortForward> self(this);
    QPointer<SshConnection> connection = m_connection;
    // Copied now, because the client can be deleted during the wait below.
    const QString host = client->m_handshake.host();
    const quint16 port = client->m_handshake.port();
    if (!connection) {
        delete client.data();
        clientEnded();
        co_return;
    }
    SshResult<SshChannel *> channel = co_await connection->openForward(host, port);
    // No close() is needed here: the descriptor belongs to the client object, whose destructor
    // closes it.
    if (!self || generation != m_generation || !client) {
        if (channel && connection)
            delete *channel;
        co_return;
    }
    if (!channel) {
        client->send(client->m_handshake.failureReply());
        reportError(channel.error().message());
        delete client.data();
        clientEnded();
        co_return;
    }
    client->send(client->m_handshake.successReply());
    // What the client sent right after its request is already for the target.
    const QByteArray early = client->m_handshake.leftover();
    // Written before the tunnel is attached, so these bytes precede whatever it reads from the
    // socket. The tunnel never sees them, hence the count by hand.
    if (!early.isEmpty()) {
        (*channel)->write(early);
        m_bytesSent += quint64(early.size());
    }
    const int fd = client->release();
    delete client.data();
    join(*channel, fd);
}

void PortForward::onForwardedChannel(SshChannel *channel, quint16 listenPort)
{
    // The signal reaches each remote forward on this connection; the port tells whose channel it
    // is.
    if (!m_remoteListening || listenPort != m_listenPort)
        return; // another forward's port
    // Nothing may be read before the local end is there to take it.
    channel->setReadPaused(true);
    ++m_connections;
    ++m_totalConnections;
    emit changed();
    startOwned(this, joinForwardedChannel(channel, m_generation),
               QStringLiteral("remote forward connection"));
}

QCoro::Task<> PortForward::joinForwardedChannel(QPointer<SshChannel> channel, int generation)
{
    QPointer<PortForward> self(this);
    const QString host = m_rule.host;
    const quint16 port = m_rule.hostPort;
    const LocalStream::Connected local = co_await LocalStream::connectTcp(host, port);
    // Either side may have survived alone, so socket and channel are each released if present.
    if (!self || generation != m_generation || !channel) {
        if (local.fd >= 0)
            ::close(local.fd);
        if (channel)
            delete channel.data();
        co_return;
    }
    if (local.fd < 0) {
        delete channel.data();
        reportError(local.error);
        clientEnded();
        co_return;
    }
    join(channel, local.fd);
}

void PortForward::join(SshChannel *channel, int fd)
{
    // libssh's own window (1.25 MB, refilled only when half read) stalls a
    // bulk download on every refill; a larger one lets a few connections run
    // at full speed, while many keep libssh's so that all of them together
    // stay within bounded memory even when their clients stop reading.
    if (m_connections <= kWideWindowConnections)
        channel->setReceiveWindow(kWideWindow);
    auto *tunnel = new SshTunnel(channel, this);
    // Bytes written to the local socket came from the server and count as received; the others
    // count as sent.
    connect(tunnel, &SshTunnel::transferred, this, [this](qint64 bytes, bool toSocket) {
        (toSocket ? m_bytesReceived : m_bytesSent) += quint64(bytes);
    });
    connect(tunnel, &SshTunnel::finished, this, [this, tunnel] {
        // The tunnel is still inside its own signal, so its deletion waits for the event loop.
        tunnel->deleteLater();
        clientEnded();
    });
    QString error;
    if (!tunnel->attach(fd, &error)) {
        delete tunnel;
        reportError(error);
        clientEnded();
        return;
    }
    // Lifts the pause set by onForwardedChannel(), and only once attach() has given the data a
    // socket to go to.
    channel->setReadPaused(false);
}
