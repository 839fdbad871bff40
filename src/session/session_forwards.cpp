/*
 * Ties one session's port forwards, agent forwarding and X11 forwarding to whichever SSH
 * connection is current. The list of forwards and the list of wanted ones outlive a connection,
 * while signal hookups, agent and X11 tunnels and their counters belong to one connection and are
 * dropped by detach(). attach() prepares the shell's agent and X11 requests, then starts the
 * wanted forwards. Channels the server opens later arrive as signals: an agent channel is joined
 * to the local agent socket at once, an X11 channel only after its first message has been checked
 * and a real cookie fetched. Failures on the way end up in the two status lines.
 */
#include "session/session_forwards.h"

#include "async/start_owned.h"
#include "core/logging.h"
#include "ssh/local_stream.h"
#include "ssh/port_forward.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_tunnel.h"
#include "ssh/x11_setup.h"
#include "ssh/x_authority.h"

#include <QCoroProcess>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTemporaryDir>
#include <memory>
#include <unistd.h>

namespace {

// One name serves the xauth request, the lookup in the file it writes and the protocol offered to
// the server, so the three cannot drift apart.
const QByteArray kCookieName = QByteArrayLiteral("MIT-MAGIC-COOKIE-1");

// A cookie the X server never sees: 16 random bytes, as xauth makes them.
QByteArray madeUpCookie()
{
    // Left uninitialised because the loop below fills every byte.
    QByteArray cookie(16, Qt::Uninitialized);
    // bounded(256) excludes its upper end, so each byte is drawn from 0 to 255, here from the
    // system's random source.
    for (char &c : cookie)
        c = char(QRandomGenerator::system()->bounded(256));
    return cookie;
}

// An untrusted cookie from the local X server (its SECURITY extension), as
// `ssh -X` gets one: programs using it cannot read other windows or
// inject input elsewhere. Empty and the reason in *error on failure.
QCoro::Task<QByteArray> generateUntrustedCookie(QString display, int number, QString *error)
{
    // The cookie file lives in a folder of its own, which is removed with its contents when the
    // coroutine ends, on failure too. `error` is written after suspension points, so the caller's
    // string must outlive the await; joinX11 keeps it in its own frame.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder for xauth");
        co_return QByteArray();
    }
    const QString file = dir.filePath(QStringLiteral("xauth"));
    QProcess process;
    // With error output merged in, the readAll() below picks up xauth's complaint as well.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Valid for a minute unless used: each X11 connection gets its own.
    const QStringList arguments{QStringLiteral("-f"),
                                file,
                                QStringLiteral("generate"),
                                display,
                                QString::fromLatin1(kCookieName),
                                QStringLiteral("untrusted"),
                                QStringLiteral("timeout"),
                                QStringLiteral("60")};
    co_await qCoro(process).start(QStringLiteral("xauth"), arguments);
    co_await qCoro(process).waitForFinished(std::chrono::seconds(10));
    // A process that is not yet NotRunning here has outlasted the ten second wait, so it counts as
    // failed like a crash or a non-zero exit code.
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // Read before the kill; when xauth printed nothing, the process error text stands in.
        const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
        process.kill();
        *error = QStringLiteral("xauth could not make an untrusted cookie (%1)")
                     .arg(output.isEmpty() ? process.errorString() : output);
        co_return QByteArray();
    }
    QFile written(file);
    const QByteArray bytes = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    const auto entries = XAuthority::parse(bytes);
    // An entry has to match both the protocol and the display number, which the file holds as
    // decimal text: display 10 is compared as "10".
    for (const XAuthority::Entry &entry : entries) {
        if (entry.name == kCookieName && entry.number == QByteArray::number(number))
            co_return entry.data;
    }
    *error = QStringLiteral("xauth wrote no cookie");
    co_return QByteArray();
}

} // namespace

SessionForwards::SessionForwards(SSHAccountPtr account, QObject *parent)
    : QObject(parent)
    , m_account(std::move(account))
{
    // Without an account there are no saved rules; attach() checks the pointer again before it
    // looks at agent and X11 forwarding.
    if (!m_account)
        return;
    QStringList errors;
    const QList<PortForwardRule> saved = PortForwardRule::parseList(m_account->forwards, &errors);
    for (const QString &error : std::as_const(errors))
        qCWarning(lcSession).noquote() << "saved port forward skipped:" << error;
    // Every parsed rule is listed, but only those with autoStart become wanted. Nothing starts
    // here, as there is no connection before attach().
    for (const PortForwardRule &rule : saved)
        append(rule, rule.autoStart);
}

SessionForwards::~SessionForwards()
{
    // detach() stops the forwards, which can make them report changes; with signals blocked, no
    // listener hears from a half-destroyed object.
    QSignalBlocker quiet(this);
    detach();
}

PortForward *SessionForwards::append(const PortForwardRule &rule, bool wanted)
{
    auto *forward = new PortForward(rule, this);
    connect(forward, &PortForward::changed, this,
            [this, forward] { emit forwardChanged(forward); });
    m_forwards.append(forward);
    // Recorded before forwardAdded goes out, so a listener that calls isWanted() gets the right
    // answer.
    if (wanted)
        m_wanted.append(forward);
    emit forwardAdded(forward);
    return forward;
}

PortForward *SessionForwards::add(const PortForwardRule &rule)
{
    // Wanted from the start: without a connection the forward simply waits for the next attach().
    PortForward *forward = append(rule, true);
    if (m_connection)
        forward->start(m_connection);
    return forward;
}

void SessionForwards::remove(PortForward *forward)
{
    if (!m_forwards.contains(forward))
        return;
    // Listeners are told while the forward is still listed and alive. Both lists drop it before
    // the delete, so neither holds a dangling pointer.
    emit forwardAboutToBeRemoved(forward);
    m_forwards.removeAll(forward);
    m_wanted.removeAll(forward);
    delete forward;
}

void SessionForwards::start(PortForward *forward)
{
    if (!m_wanted.contains(forward))
        m_wanted.append(forward);
    if (m_connection)
        forward->start(m_connection);
}

void SessionForwards::stop(PortForward *forward)
{
    // Taking it off the wanted list keeps the next attach() from starting it again. detach() stops
    // forwards without touching that list, which is how they come back after a reconnect.
    m_wanted.removeAll(forward);
    forward->stop();
}

SshConnection *SessionForwards::connection() const
{
    return m_connection;
}

bool SessionForwards::isWanted(const PortForward *forward) const
{
    return m_wanted.contains(forward);
}

void SessionForwards::attach(SshConnection *connection)
{
    // Clears what the previous connection left, even when the same one is attached again. A null
    // connection therefore amounts to a plain detach.
    detach();
    m_connection = connection;
    if (!connection)
        return;
    connect(connection, &SshConnection::forwardingRefused, this,
            [this](const QString &what, const QString &message) {
                qCWarning(lcSession).noquote() << what << "refused:" << message;
                const QString line = QStringLiteral("the server refused %1").arg(what);
                // The first letter of the refused item picks the status line: 'a' means the
                // agent's, anything else the X11 one.
                if (what.startsWith(u'a'))
                    setAgentStatus(line);
                else
                    setX11Status(line);
            });
    // A connection to a port no forward listens on any more (one stopped
    // while its cancel was on the way) is closed rather than left open.
    connect(connection, &SshConnection::forwardedChannel, this,
            [this](SshChannel *channel, quint16 port) {
                // Kind, state and port must all match. A local forward on 8080 does not claim a
                // channel for port 8080; a remote one listening there does.
                const bool claimed =
                    std::any_of(m_forwards.cbegin(), m_forwards.cend(), [port](PortForward *f) {
                        return f->rule().kind == PortForwardRule::Kind::Remote &&
                               f->state() == PortForward::State::Listening &&
                               f->listenPort() == port;
                    });
                if (!claimed)
                    channel->deleteLater();
            });
    if (m_account && m_account->agentForwarding)
        setUpAgent(connection);
    if (m_account && m_account->x11Forwarding)
        setUpX11(connection);
    for (PortForward *forward : std::as_const(m_forwards)) {
        if (m_wanted.contains(forward))
            forward->start(connection);
    }
}

void SessionForwards::detach()
{
    for (PortForward *forward : std::as_const(m_forwards))
        forward->stop();
    // Without this, late signals of the old connection would still arrive here, and attaching the
    // same connection twice would run each handler twice.
    if (m_connection)
        disconnect(m_connection, nullptr, this, nullptr);
    m_connection = nullptr;
    // Agent and X11 tunnels are direct children of this object; tunnels nested deeper are not
    // touched.
    qDeleteAll(findChildren<SshTunnel *>(Qt::FindDirectChildrenOnly));
    m_agentRequests = 0;
    m_x11Connections = 0;
}

void SessionForwards::setAgentStatus(const QString &status)
{
    if (m_agentStatus == status)
        return;
    m_agentStatus = status;
    emit statusChanged();
}

void SessionForwards::setX11Status(const QString &status)
{
    if (m_x11Status == status)
        return;
    m_x11Status = status;
    emit statusChanged();
}

void SessionForwards::setUpAgent(SshConnection *connection)
{
    m_agentSocket = qEnvironmentVariable("SSH_AUTH_SOCK");
    if (m_agentSocket.isEmpty()) {
        setAgentStatus(QStringLiteral("no local agent (SSH_AUTH_SOCK is not set)"));
        return;
    }
    // Changes a copy of the current settings rather than a fresh value, because setUpX11() adds
    // its part to the same structure.
    SshShellForwarding forwarding = connection->shellForwarding();
    forwarding.agent = true;
    connection->setShellForwarding(forwarding);
    connection->setAcceptAgentChannels(true);
    connect(connection, &SshConnection::agentChannel, this, &SessionForwards::onAgentChannel);
    setAgentStatus(QStringLiteral("forwarded"));
}

void SessionForwards::onAgentChannel(SshChannel *channel)
{
    QString error;
    // Each agent channel gets its own connection to the local socket.
    const int fd = LocalStream::connectUnix(m_agentSocket, &error);
    if (fd < 0) {
        delete channel;
        setAgentStatus(QStringLiteral("the local agent cannot be reached: %1").arg(error));
        return;
    }
    auto *tunnel = new SshTunnel(channel, this);
    connect(tunnel, &SshTunnel::finished, tunnel, &QObject::deleteLater);
    if (!tunnel->attach(fd, &error)) {
        delete tunnel;
        setAgentStatus(error);
        return;
    }
    ++m_agentRequests;
    setAgentStatus(QStringLiteral("forwarded, %1 use(s)").arg(m_agentRequests));
}

void SessionForwards::setUpX11(SshConnection *connection)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    m_display = X11Display::parse(display);
    // Leaving here means X11 channels are never accepted, so joinX11() can rely on m_display being
    // set.
    if (!m_display) {
        setX11Status(display.isEmpty() ? QStringLiteral("no local display (DISPLAY is not set)")
                                       : QStringLiteral("cannot use DISPLAY %1").arg(display));
        return;
    }
    m_fakeCookie = madeUpCookie();
    SshShellForwarding forwarding = connection->shellForwarding();
    forwarding.x11 = true;
    forwarding.x11Protocol = kCookieName;
    // The 16 raw bytes go out as 32 hex digits; the raw form stays in m_fakeCookie for comparison
    // with what clients send.
    forwarding.x11FakeCookieHex = m_fakeCookie.toHex();
    forwarding.x11Screen = m_display->screen;
    connection->setShellForwarding(forwarding);
    connection->setAcceptX11Channels(true);
    connect(connection, &SshConnection::x11Channel, this,
            [this](SshChannel *channel) { onX11Channel(channel); });
    setX11Status(QStringLiteral("forwarded to %1 (untrusted)").arg(display));
}

void SessionForwards::onX11Channel(SshChannel *channel)
{
    // The client's first message carries the made-up cookie: it is read off
    // the channel, checked and rewritten before anything reaches the X server.
    auto buffer = std::make_shared<QByteArray>();
    QPointer<SshChannel> guard(channel);
    connect(
        channel, &SshChannel::dataReceived, this, [this, channel, buffer](const QByteArray &data) {
            // The first message may arrive in pieces, so they are collected until the check has
            // enough to decide.
            buffer->append(data);
            QByteArray checked;
            QString error;
            // The made-up cookie is given as its own replacement, so this pass only checks. No
            // real cookie exists yet, and joinX11() gets the collected bytes, not `checked`.
            const X11Setup::Result result = X11Setup::rewrite(
                *buffer, kCookieName, m_fakeCookie, kCookieName, m_fakeCookie, &checked, &error);
            if (result == X11Setup::Result::NeedMore)
                return;
            disconnect(channel, &SshChannel::dataReceived, this, nullptr);
            if (result == X11Setup::Result::Refused) {
                qCWarning(lcSession).noquote() << "X11 channel refused:" << error;
                channel->deleteLater();
                return;
            }
            // Fetching the cookie and connecting take time; reading stays paused until joinX11()
            // has a tunnel to take further data.
            channel->setReadPaused(true);
            startOwned(this, joinX11(channel, *buffer), QStringLiteral("X11 channel"));
        });
    connect(channel, &SshChannel::closed, this, [guard] {
        if (guard)
            guard->deleteLater();
    });
}

QCoro::Task<> SessionForwards::joinX11(QPointer<SshChannel> channel, QByteArray setup)
{
    QPointer<SessionForwards> self(this);
    // Copied because a new attach() may replace m_display while this coroutine is suspended.
    const X11Display display = *m_display;
    const QString displayName = qEnvironmentVariable("DISPLAY");
    QString error;
    const QByteArray cookie = co_await generateUntrustedCookie(displayName, display.number, &error);
    // The session's forwards or the channel may have been destroyed during the await, so both are
    // checked before any member is used.
    if (!self || !channel)
        co_return;
    if (cookie.isEmpty()) {
        setX11Status(error);
        delete channel.data();
        co_return;
    }
    QByteArray rewritten;
    // Same message as checked before, this time with the real cookie put in place of the made-up
    // one.
    X11Setup::rewrite(setup, kCookieName, m_fakeCookie, kCookieName, cookie, &rewritten, &error);
    int fd = -1;
    if (display.isUnix()) {
        // The socket file is tried first, then the abstract socket of the same name.
        fd = LocalStream::connectUnix(display.socketPath(), &error);
        if (fd < 0)
            fd = LocalStream::connectAbstract(display.socketPath().toLocal8Bit(), &error);
    } else {
        const LocalStream::Connected tcp =
            co_await LocalStream::connectTcp(display.host, display.tcpPort());
        // The connect was another await. A descriptor opened meanwhile has no owner yet, so it is
        // closed here.
        if (!self || !channel) {
            if (tcp.fd >= 0)
                ::close(tcp.fd);
            co_return;
        }
        fd = tcp.fd;
        error = tcp.error;
    }
    if (fd < 0) {
        setX11Status(QStringLiteral("the local X server cannot be reached: %1").arg(error));
        delete channel.data();
        co_return;
    }
    auto *tunnel = new SshTunnel(channel, this);
    connect(tunnel, &SshTunnel::finished, tunnel, &QObject::deleteLater);
    if (!tunnel->attach(fd, &error)) {
        delete tunnel;
        setX11Status(error);
        co_return;
    }
    // The setup message has to be the first thing the X server reads, so it is sent before channel
    // reading resumes.
    tunnel->sendToSocket(rewritten);
    channel->setReadPaused(false);
    ++m_x11Connections;
    setX11Status(QStringLiteral("forwarded to %1 (untrusted), %2 window connection(s)")
                     .arg(displayName)
                     .arg(m_x11Connections));
}
