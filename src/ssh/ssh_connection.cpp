/*
 * Runs one SSH client connection on Qt's event loop, with libssh in non-blocking mode.
 * connectToHost() obtains a TCP socket, does the handshake and checks the host key; authenticate()
 * comes next, and the coroutines that open channels wait for its outcome first. pump() drives the
 * rest: started by the socket notifiers and timers, it lets libssh read and write, wakes suspended
 * coroutines, hands out channels the server opened, polls the registered channels and notices a
 * closed session. A coroutine must check the object, session and state again after a wait, because
 * teardown() or deletion can happen meanwhile. An object serves one connection, and teardown()
 * releases what it holds in a fixed order.
 */
#include "ssh/ssh_connection.h"

#include "async/one_shot.h"
#include "core/logging.h"
#include "platform/loopback_guard.h"
#include "ssh/known_hosts.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_authenticator.h"
#include "ssh/ssh_exec_channel.h"
#include "ssh/ssh_host_lookup.h"
#include "ssh/ssh_shell_channel.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <unistd.h>

namespace {

// What an opening coroutine hands back once its object's handshake ended:
// the object, or the handshake's error (the object is then dropped), or a
// closed connection when the object went away meanwhile.
template<typename T> SshResult<T *> keepOpened(const QPointer<T> &opened, const SshError &error)
{
    // This test comes first, so a vanished object yields "Connection closed" even when the
    // handshake also reported an error of its own.
    if (!opened)
        return SshError(SshError::Kind::Socket, QStringLiteral("Connection closed"));
    if (error) {
        delete opened.data();
        return error;
    }
    return opened.data();
}

// One pump() call ends after this many rounds or once kPumpSlice has passed, whichever comes
// first.
constexpr int kMaxPumpRounds = 64;
// A bulk transfer always has more to read: past this the pump yields to the
// event loop (and comes back through a zero timer) so the window stays
// responsive.
constexpr std::chrono::milliseconds kPumpSlice(2);

// Taken before and after a pump round; two equal snapshots mean that libssh moved no bytes and no
// packets in between.
struct CounterSnapshot
{
    uint64_t a = 0, b = 0, c = 0, d = 0;
    bool operator==(const CounterSnapshot &) const = default;
};

// Both directions are added together, which is enough because the counters only grow. With 100
// bytes in and 50 out the sum is 150; sending 36 more makes it 186, so the comparison sees traffic
// whichever way it went.
CounterSnapshot snapshot(const ssh_counter_struct *s, const ssh_counter_struct *r)
{
    return {s->in_bytes + s->out_bytes, s->in_packets + s->out_packets, r->in_bytes + r->out_bytes,
            r->in_packets + r->out_packets};
}

// Lets a std::unique_ptr own a QObject that may still be emitting a signal when the pointer goes
// out of scope.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

// The two counters live on the heap and start at zero. libssh gets their addresses in handshake()
// and writes to them as long as the session exists.
SshConnection::SshConnection(QObject *parent)
    : QObject(parent)
    , m_knownHostsFile(KnownHosts::defaultPath())
    , m_socketCounter(new ssh_counter_struct{})
    , m_packetCounter(new ssh_counter_struct{})
{
    m_deadlineTimer.setSingleShot(true);
    // Connected here, before resolveAndConnect() adds its own slots to the same timer. Qt calls
    // direct slots in connection order, so m_timedOut is already true when one of those resumes
    // the coroutine. The pump() call wakes a handshake waiting for activity.
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        pump();
    });
    connect(&m_keepAlive, &SshKeepAlive::serverRespondingChanged, this,
            &SshConnection::serverRespondingChanged);
    m_pumpTimer.setSingleShot(true);
    // With a zero interval the timer fires when control is back in the event loop, so pending
    // events get their turn between two pumps.
    m_pumpTimer.setInterval(0);
    connect(&m_pumpTimer, &QTimer::timeout, this, &SshConnection::pump);
}

SshConnection::~SshConnection()
{
    // Must run before the counters are deleted: disconnecting the session can still send data and
    // update them.
    teardown();
    delete m_socketCounter;
    delete m_packetCounter;
}

// Setting the current state again emits nothing. Handlers run inside this call, so members that
// matter to them must be set before it.
void SshConnection::setState(State state)
{
    if (m_state != state) {
        m_state = state;
        emit stateChanged(state);
    }
}

QString SshConnection::lastErrorText() const
{
    if (!m_session) {
        return QStringLiteral("not connected");
    }
    return QString::fromUtf8(ssh_get_error(m_session));
}

// Builds an error from the given text and libssh's own, as "what: detail". A session that libssh
// reports as closed overrides the caller's kind: a Protocol or HostKey error becomes Socket, which
// lets callers such as listenForward() see that trying again is pointless.
SshError SshConnection::sessionError(SshError::Kind kind, const QString &what) const
{
    const QString detail = lastErrorText();
    if (m_session && (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
        kind = SshError::Kind::Socket;
    }
    return SshError(kind, detail.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, detail));
}

// pump() walks a copy of this list, so a channel registered during a round is first polled in the
// next one.
void SshConnection::registerChannel(SshChannel *channel)
{
    m_channels.append(channel);
}

void SshConnection::unregisterChannel(SshChannel *channel)
{
    m_channels.removeAll(channel);
}

// Still valid after teardown(), because the counter belongs to this object and not to the session.
quint64 SshConnection::socketBytesIn() const
{
    return m_socketCounter->in_bytes;
}

// Asks for a pump from the event loop. Several requests before it runs collapse into one, and
// without a session nothing is scheduled. The flag has to be set before updateNotifiers(), which
// reads it to switch the notifiers off.
void SshConnection::requestPump()
{
    if (m_pumpScheduled || !m_session) {
        return;
    }
    m_pumpScheduled = true;
    m_pumpTimer.start();
    updateNotifiers();
}

// Does rounds of input, output and delivery until a round moves nothing, the time slice is over or
// the round limit is reached. Handlers and resumed coroutines run inside it and may call back into
// this object, close it or delete it.
void SshConnection::pump()
{
    m_pumpScheduled = false;
    m_pumpTimer.stop();
    // A nested call, for example from a handler, returns here; the outer call's loop carries on
    // with the work.
    if (m_inPump) {
        return;
    }
    // Resumed coroutines and signal handlers may delete the connection. After each step that can
    // run them the guard is tested, and on null the function returns without touching a member,
    // m_inPump included.
    QPointer<SshConnection> guard(this);
    // Waiters are woken even without a session, so that they can find out that it is gone or that
    // the deadline has passed.
    if (!m_session) {
        m_waiters.wakeAll();
        return;
    }
    m_inPump = true;
    bool again = false;
    const QDeadlineTimer slice(kPumpSlice, Qt::PreciseTimer);
    for (int round = 0; round < kMaxPumpRounds; ++round) {
        const CounterSnapshot before = snapshot(m_socketCounter, m_packetCounter);
        // There is no event until connectToHost() has finished. During the handshake ssh_connect()
        // does the socket work itself, and the pump's part is to wake the coroutine that calls it.
        if (m_event) {
            ssh_event_dopoll(m_event, 0);
        }
        // Zero timeouts make this a drain: it takes the connections already waiting on forwarded
        // ports and stops at the first null. The originator string belongs to us and is freed once
        // it has been copied into the QString.
        if (m_listeningForwards > 0 && m_state == State::Authenticated) {
            int port = 0;
            int originatorPort = 0;
            char *originator = nullptr;
            while (ssh_channel_struct *accepted = ssh_channel_open_forward_port(
                       m_session, 0, &port, &originator, &originatorPort)) {
                Incoming incoming{Incoming::Kind::Forwarded, new SshChannel(this, accepted),
                                  quint16(port), QString::fromUtf8(originator),
                                  quint16(originatorPort)};
                ssh_string_free_char(originator);
                originator = nullptr;
                m_incoming.append(incoming);
            }
        }
        // Comes after libssh has processed input, so a coroutine waiting for an answer finds it
        // when it retries its call.
        m_waiters.wakeAll();
        if (!guard) {
            return;
        }
        // Channels queued by the libssh callbacks are announced now that ssh_event_dopoll() has
        // returned and libssh can be called again.
        if (!m_incoming.isEmpty()) {
            deliverIncoming();
            if (!guard)
                return;
        }
        bool progress = false;
        // Walks a copy, because handlers run by poll() may open or drop channels and so change
        // m_channels.
        const auto channels = m_channels;
        for (const auto &channel : channels) {
            if (channel) {
                // poll() stands on the left on purpose: with progress first, the short circuit
                // would skip the remaining channels as soon as one of them had made progress.
                progress = channel->poll() || progress;
            }
            if (!guard) {
                return;
            }
        }
        // Checked after the channels were polled, so data that arrived together with the end of
        // the connection is offered to them before closed() is emitted.
        checkClosed();
        if (!guard) {
            return;
        }
        // A handler called teardown(). The loop must stop before the next round would use the
        // freed session.
        if (!m_session) {
            again = false;
            break;
        }
        // Another round is due if a channel moved data or the counters changed. On an idle
        // connection this is false after the first round; during a transfer it stays true until
        // the slice expires, and the rest is left to the zero timer.
        again = progress || !(snapshot(m_socketCounter, m_packetCounter) == before);
        if (!again || slice.hasExpired()) {
            break;
        }
    }
    // Cleared before requestPump(), and reached by the paths on which the object still exists.
    m_inPump = false;
    if (again) {
        requestPump();
    }
    updateNotifiers();
}

// Call this whenever the state, the pump flag or libssh's pending output may have changed; the
// notifiers do not follow those by themselves.
void SshConnection::updateNotifiers()
{
    // While a pump is already due the notifiers add nothing but more pumps,
    // and Qt's loop lets a socket that is always ready push its timers back
    // to idle priority: the window's timers would starve during a transfer.
    const bool alive = m_session && m_state != State::Closed && !m_pumpScheduled;
    if (m_readNotifier) {
        m_readNotifier->setEnabled(alive);
    }
    if (m_writeNotifier) {
        // A socket is writable nearly all the time, so this notifier is on only while libssh has
        // unsent data. Left on, it would fire without end. The session is not touched when alive
        // is false.
        m_writeNotifier->setEnabled(alive && (ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING));
    }
}

// Announces an ending that came from the server or the network. While still connecting it stays
// silent, because handshake() reports its failures through its return value.
void SshConnection::checkClosed()
{
    if (!m_session || m_closedEmitted ||
        (m_state != State::Connected && m_state != State::Authenticated)) {
        return;
    }
    const int status = ssh_get_status(m_session);
    if (!(status & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
        return;
    }
    // Stays empty for an orderly close; only SSH_CLOSED_ERROR fills it with libssh's text.
    SshError error;
    if (status & SSH_CLOSED_ERROR) {
        error = SshError(SshError::Kind::Socket, lastErrorText());
    }
    qCInfo(lcSsh) << "connection to" << m_host << m_port << "closed" << error.message();
    m_keepAlive.stop();
    // Set before the signals, so that a handler which calls disconnectFromHost() does not make
    // teardown() emit closed() a second time. The session itself is kept until teardown().
    m_closedEmitted = true;
    setState(State::Closed);
    updateNotifiers();
    emit closed(error);
}

// Releases everything and may be called repeatedly, since what is freed is also reset. The order
// matters: channels first, then notifiers, event, session and socket, and only then the signals
// and the waiting coroutines, which thus see the final state.
void SshConnection::teardown()
{
    m_deadlineTimer.stop();
    m_keepAlive.stop();
    // Emptying the member first means that an unregisterChannel() call made in here does not alter
    // the list being walked. The channels are detached while the session lives, because ssh_free()
    // also frees the libssh channels belonging to it.
    const auto channels = std::exchange(m_channels, {});
    for (const auto &channel : channels) {
        if (channel) {
            channel->detach();
        }
    }
    // The notifiers watch m_fd and have to go before it is closed, since the system may soon give
    // the same number to another file.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_event) {
        if (m_session) {
            // The event refers to the session, so the two are separated before either is freed.
            ssh_event_remove_session(m_event, m_session);
        }
        ssh_event_free(m_event);
        m_event = nullptr;
    }
    if (m_session) {
        // A socket handed over with SSH_OPTIONS_FD stays ours when libssh
        // disconnects, but libssh closes it itself when the handshake fails:
        // it is still open exactly while libssh still reports it.
        const bool stillOpen = m_fd >= 0 && ssh_get_fd(m_session) == m_fd;
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
        // Forgetting the number keeps the close below from hitting a descriptor that libssh has
        // closed already and that may have been reused.
        if (!stillOpen)
            m_fd = -1;
    }
    // Also covers a socket that never reached a session, such as one given to useSocket() without
    // a connect after it.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // An object that was never connected stays Idle and emits nothing. After a failed connect,
    // closed() carries an empty error here; the reason is what connectToHost() returns.
    if (m_state != State::Idle) {
        setState(State::Closed);
        if (!m_closedEmitted) {
            m_closedEmitted = true;
            emit closed(SshError());
        }
    }
    // Coroutines in waitForActivity() resume and find m_session null.
    m_waiters.wakeAll();
    // A name lookup or TCP connect still waiting ends now; its frame would
    // otherwise never resume and keep its socket open for good.
    if (auto abandonWait = std::exchange(m_abandonWait, nullptr)) {
        abandonWait();
    }
}

// Takes over the descriptor in every case: a second one, or one that comes after connecting began,
// is closed at once. With a given socket connectToHost() skips lookup and TCP connect, while its
// host and port still serve the host key check and the messages.
void SshConnection::useSocket(int fd)
{
    if (m_state != State::Idle || m_fd >= 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_givenSocket = true;
}

// Works synchronously: unless the object is idle or closed() was already sent, that signal is
// emitted before this returns.
void SshConnection::disconnectFromHost()
{
    teardown();
}

// Runs lookup, TCP connect, handshake and host key check in turn and ends in the state Connected,
// or tears everything down and returns the error. Authentication is a separate step.
QCoro::Task<SshError> SshConnection::connectToHost(QString host, quint16 port,
                                                   std::chrono::milliseconds timeout)
{
    if (m_state != State::Idle) {
        co_return SshError(SshError::Kind::Protocol,
                           QStringLiteral("A connection object is used for one connection only"));
    }
    m_host = host;
    m_port = port;
    setState(State::Connecting);
    QPointer<SshConnection> self(this);
    m_timedOut = false;
    // One deadline for the lookup, all addresses and the handshake together, not for each of them.
    m_deadlineTimer.start(timeout);
    SshError error;
    if (!m_givenSocket)
        error = co_await resolveAndConnect(timeout);
    // Both tests are needed: the object may be gone, or still exist but have been closed by
    // disconnectFromHost() during the wait.
    if (!self || m_state == State::Closed) {
        co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection abandoned"));
    }
    if (!error) {
        error = co_await handshake();
    }
    if (!self) {
        co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection abandoned"));
    }
    // Stopped before the host key check, so the time a first-seen hook takes to answer does not
    // count against the timeout.
    m_deadlineTimer.stop();
    if (!error) {
        error = co_await verifyHostKey();
        if (!self) {
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection abandoned"));
        }
    }
    if (error) {
        qCWarning(lcSsh) << "connect to" << host << port << "failed:" << error.message();
        teardown();
        co_return error;
    }
    // From here on pump() does the reading and writing through the event. Created earlier, it
    // would compete with ssh_connect() for the handshake's packets.
    m_event = ssh_event_new();
    ssh_event_add_session(m_event, m_session);
    setState(State::Connected);
    qCInfo(lcSsh) << "connected to" << host << port;
    // Data that libssh has already taken off the socket would not fire the read notifier, so the
    // first pump is requested explicitly.
    requestPump();
    co_return SshError();
}

// Leaves a connected descriptor in m_fd or returns an error. Addresses are tried one after another
// in the order the lookup gave them, and the first that connects wins. Because they share the
// deadline, an address that never answers can use up the time of those behind it.
QCoro::Task<SshError> SshConnection::resolveAndConnect(std::chrono::milliseconds timeout)
{
    const QString target = QStringLiteral("%1:%2").arg(m_host).arg(m_port);
    // The timeout is shown in seconds: 1500 ms becomes "1.5 s".
    const auto timedOut = [&] {
        return SshError(SshError::Kind::Socket,
                        QStringLiteral("Connection to %1 timed out after %2 s")
                            .arg(target)
                            .arg(double(timeout.count()) / 1000.0));
    };
    // Closed (or deleted) while waiting: teardown() woke this frame so that it
    // ends and frees what it holds instead of waiting for ever.
    const auto abandoned = [] {
        return SshError(SshError::Kind::Socket, QStringLiteral("Connection abandoned"));
    };

    QList<QHostAddress> addresses;
    QHostAddress literal;
    // Succeeds for a numeric IPv4 or IPv6 address, which needs no lookup.
    if (literal.setAddress(m_host)) {
        addresses.append(literal);
    } else {
        // libssh's own lookup blocks; Qt's runs off the loop. The answer is
        // delivered through a context that dies with this frame, so a late
        // answer never reaches a frame that is gone.
        if (QString refused = LoopbackGuard::refusalBeforeLookup(m_host); !refused.isEmpty())
            co_return SshError(SshError::Kind::Socket, refused);
        OneShot<QHostInfo> lookup;
        SshHostLookup lookupContext([&lookup](const QHostInfo &info) { lookup.set(info); });
        // Serves both the deadline and teardown(): it ends the wait with a failed result. Which of
        // the two it was is decided afterwards from m_state and m_timedOut, with closing tested
        // first.
        const auto expire = [&lookup] {
            QHostInfo expired;
            expired.setError(QHostInfo::UnknownError);
            lookup.set(expired);
        };
        lookupContext.start(m_host);
        QMetaObject::Connection onTimeout =
            connect(&m_deadlineTimer, &QTimer::timeout, &lookupContext, expire);
        m_abandonWait = expire;
        const QHostInfo info = co_await lookup.wait();
        m_abandonWait = nullptr;
        disconnect(onTimeout);
        // The lookup is left to finish into the dead receiver rather than
        // aborted (an aborted lookup keeps its result object).
        if (m_state == State::Closed)
            co_return abandoned();
        if (m_timedOut)
            co_return timedOut();
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            co_return SshError(SshError::Kind::Socket,
                               QStringLiteral("Host name %1 could not be resolved: %2")
                                   .arg(m_host, info.errorString()));
        }
        addresses = info.addresses();
    }

    QString lastError;
    for (const QHostAddress &address : addresses) {
        // Tested per address, since a name that passed before the lookup can still resolve to a
        // refused address. Such an address is skipped and the others are still tried; if none
        // connects, the last reason ends up in the message.
        if (const QString refused = LoopbackGuard::refusal(address); !refused.isEmpty()) {
            lastError = refused;
            continue;
        }
        // Deleted later: the coroutine resumes inside the socket's own signals.
        std::unique_ptr<QTcpSocket, DeleteLater> socket(new QTcpSocket);
        // Connects directly, whatever proxy is set for the application.
        socket->setProxy(QNetworkProxy::NoProxy);
        OneShot<bool> done;
        // The slots hold done by reference, and done lives for one turn of the loop, while the
        // socket is deleted later than that.
        connect(socket.get(), &QTcpSocket::connected, this, [&done] { done.set(true); });
        connect(socket.get(), &QTcpSocket::errorOccurred, this, [&done] { done.set(false); });
        QMetaObject::Connection onTimeout =
            connect(&m_deadlineTimer, &QTimer::timeout, this, [&done] { done.set(false); });
        m_abandonWait = [&done] { done.set(false); };
        socket->connectToHost(address, m_port);
        const bool connected = co_await done.wait();
        m_abandonWait = nullptr;
        disconnect(onTimeout);
        if (m_state == State::Closed) {
            // Cut off before abort(), so that no later signal from the socket reaches a slot that
            // refers to this frame.
            socket->disconnect(this);
            socket->abort();
            co_return abandoned();
        }
        if (m_timedOut) {
            co_return timedOut();
        }
        if (connected) {
            // libssh must be the only reader of the socket.
            m_localPort = socket->localPort();
            // Close-on-exec, so no program started here (a local shell)
            // inherits the connection.
            m_fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
            // The descriptor was duplicated beforehand: abort() closes the socket's own copy, and
            // the TCP connection lives on in m_fd.
            socket->disconnect(this);
            socket->abort();
            if (m_fd < 0) {
                co_return SshError(SshError::Kind::Socket,
                                   QStringLiteral("Cannot take over the socket to %1").arg(target));
            }
            co_return SshError();
        }
        // Overwritten by the next failure, so the final message gives the reason of the last
        // address tried.
        lastError = socket->errorString();
        socket->disconnect(this);
    }
    co_return SshError(SshError::Kind::Socket,
                       QStringLiteral("Connection to %1 failed: %2").arg(target, lastError));
}

// Needs an open descriptor in m_fd. Sets up the session and calls ssh_connect() again after each
// wake until it stops answering SSH_AGAIN. On failure the session is left for teardown(), which
// connectToHost() calls.
QCoro::Task<SshError> SshConnection::handshake()
{
    m_session = ssh_new();
    if (!m_session) {
        ::close(m_fd);
        m_fd = -1;
        co_return SshError(SshError::Kind::Protocol, QStringLiteral("Out of memory"));
    }
    // Makes libssh calls return SSH_AGAIN instead of blocking the event loop's thread.
    ssh_set_blocking(m_session, 0);
    // libssh takes option values by pointer, hence the named local variables. This one turns off
    // the reading of OpenSSH configuration files, which could otherwise change the settings made
    // here.
    const bool no = false;
    const QByteArray host = m_host.toUtf8();
    const unsigned int port = m_port;
    const QByteArray knownHosts = m_knownHostsFile.toUtf8();
    socket_t fd = m_fd;
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    // libssh orders the host-key algorithms by what this file remembers, so a
    // known server is asked for the key type we can check.
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    // libssh uses this connected socket rather than opening its own; the host and port options do
    // not cause another connect.
    ssh_options_set(m_session, SSH_OPTIONS_FD, &fd);
    // pump() compares these counters to tell whether a round moved anything.
    ssh_set_counters(m_session, m_socketCounter, m_packetCounter);
    // Agent and X11 channels the server opens come through these (libssh
    // has no accept call for agent channels); each is refused unless asked for.
    if (!m_callbacks)
        m_callbacks = std::make_unique<ssh_callbacks_struct>();
    *m_callbacks = {};
    // Records the structure's size, so it has to follow the reset above. libssh keeps the pointer,
    // which is why the structure is a member and not a local.
    ssh_callbacks_init(m_callbacks.get());
    m_callbacks->userdata = this;
    m_callbacks->channel_open_request_auth_agent_function = &SshConnection::onAgentOpen;
    m_callbacks->channel_open_request_x11_function = &SshConnection::onX11Open;
    ssh_set_callbacks(m_session, m_callbacks.get());

    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &SshConnection::pump);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &SshConnection::pump);
    // A new notifier starts enabled; updateNotifiers() turns this one on when output is pending.
    m_writeNotifier->setEnabled(false);

    const QString target = QStringLiteral("%1:%2").arg(m_host).arg(m_port);
    // Closing and timeout are tested on each turn, because both can happen during the wait below
    // and do nothing but wake it.
    for (;;) {
        if (!m_session) {
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection abandoned"));
        }
        if (m_timedOut) {
            co_return SshError(SshError::Kind::Socket,
                               QStringLiteral("Connection to %1 timed out: the server did not "
                                              "complete the SSH handshake")
                                   .arg(target));
        }
        const int rc = ssh_connect(m_session);
        if (rc == SSH_OK) {
            break;
        }
        if (rc != SSH_AGAIN) {
            co_return sessionError(SshError::Kind::Protocol,
                                   QStringLiteral("SSH handshake with %1 failed").arg(target));
        }
        // ssh_connect() may have left output unsent. Without the write notifier the coroutine
        // could then wait for a server that is itself waiting for us.
        updateNotifiers();
        co_await waitForActivity();
    }
    co_return SshError();
}

// Reads the server's key, looks it up in the known-hosts file and decides. A known key passes, a
// revoked or changed one is refused, and an unknown one goes to the hook and is remembered if
// accepted.
QCoro::Task<SshError> SshConnection::verifyHostKey()
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK || !key) {
        co_return sessionError(SshError::Kind::HostKey,
                               QStringLiteral("The server sent no host key"));
    }
    SshHostKey hostKey;
    hostKey.host = m_host;
    hostKey.port = m_port;
    hostKey.type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    char *b64 = nullptr;
    // If the export fails, base64 stays empty and the test further down refuses the key.
    if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64) {
        hostKey.base64 = QString::fromLatin1(b64);
        ssh_string_free_char(b64);
    }
    unsigned char *hash = nullptr;
    size_t hashLen = 0;
    // A fingerprint that cannot be computed just stays empty and does not fail the check.
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen) == 0) {
        char *fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLen);
        if (fp) {
            hostKey.fingerprint = QString::fromLatin1(fp);
            ssh_string_free_char(fp);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    // Stored before the verdict, so the key is also on record when the connection is refused.
    m_hostKey = hostKey;
    if (hostKey.base64.isEmpty() || hostKey.type == QLatin1String("unknown")) {
        co_return SshError(SshError::Kind::HostKey,
                           QStringLiteral("The server's host key could not be read"));
    }

    KnownHosts knownHosts(m_knownHostsFile);
    const QString name = KnownHosts::hostPattern(m_host, m_port);
    m_hostKeyStatus = knownHosts.check(hostKey);
    switch (m_hostKeyStatus) {
    case KnownHosts::Status::Known:
        // The remembered key again: a changed one noted earlier was not the host's.
        knownHosts.clearChanged(m_host, m_port);
        co_return SshError();
    case KnownHosts::Status::Revoked:
        co_return SshError(SshError::Kind::HostKey,
                           QStringLiteral("The host key of %1 (%2 %3) has been revoked")
                               .arg(name, hostKey.type, hostKey.fingerprint));
    case KnownHosts::Status::Changed:
        qCWarning(lcSsh) << "host key of" << name << "changed, now" << hostKey.fingerprint;
        // Kept so the known-hosts page can offer to trust it later.
        knownHosts.noteChanged(hostKey);
        co_return SshError(
            SshError::Kind::HostKey,
            QStringLiteral("The host key of %1 has changed; the server now presents %2 key %3. "
                           "It may be an impostor; refusing to connect")
                .arg(name, hostKey.type, hostKey.fingerprint));
    case KnownHosts::Status::Unknown:
        break;
    }
    // Without a hook, a key from a host not seen before is accepted and remembered.
    bool accepted = true;
    if (m_firstSeenHook) {
        QPointer<SshConnection> self(this);
        accepted = co_await m_firstSeenHook(hostKey);
        // The hook may take long, and the connection can be closed or deleted meanwhile.
        if (!self || !m_session) {
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection abandoned"));
        }
    }
    if (!accepted) {
        co_return SshError(
            SshError::Kind::HostKey,
            QStringLiteral("The host key of %1 (%2 %3) was not accepted; not connecting")
                .arg(name, hostKey.type, hostKey.fingerprint));
    }
    QString writeError;
    // Failing to save is only logged; the connection goes ahead, and hostKeyRemembered() is not
    // emitted.
    if (!knownHosts.add(hostKey, &writeError)) {
        qCWarning(lcSsh) << "could not remember the host key:" << writeError;
    } else {
        qCInfo(lcSsh) << "remembered host key of" << name << hostKey.type << hostKey.fingerprint;
        emit hostKeyRemembered(hostKey);
    }
    co_return SshError();
}

// Needs the state Connected. A failed attempt does not change the state, so this can be called
// again while the server keeps the connection open.
QCoro::Task<SshError> SshConnection::authenticate(QString user, SshCredentials credentials)
{
    if (m_state != State::Connected) {
        co_return SshError(m_state == State::Closed ? SshError::Kind::Socket
                                                    : SshError::Kind::Protocol,
                           QStringLiteral("Not connected"));
    }
    // Makes channel openers wait in waitForAuthentication() instead of failing at once.
    m_authRunning = true;
    QPointer<SshConnection> self(this);
    SshAuthenticator authenticator(this, std::move(user), std::move(credentials));
    SshError error = co_await authenticator.run();
    if (!self) {
        co_return error;
    }
    m_authRunning = false;
    // Kept for openers that were waiting, or that come later, so they report the actual reason.
    m_authError = error;
    if (!error) {
        setState(State::Authenticated);
        qCInfo(lcSsh) << "authenticated on" << m_host << m_port;
        m_keepAlive.start();
        emit authenticated();
    } else {
        qCWarning(lcSsh) << "authentication failed:" << error.message();
    }
    // The pump wakes coroutines in waitForAuthentication(), which then see that m_authRunning is
    // false.
    requestPump();
    co_return error;
}

// Lets callers ask for a channel while authentication is still running. It does not wait for one
// that has not begun: called before authenticate(), it returns "Not authenticated" at once.
QCoro::Task<SshError> SshConnection::waitForAuthentication()
{
    QPointer<SshConnection> self(this);
    while (self && m_authRunning) {
        co_await waitForActivity();
    }
    if (!self || !m_session || m_state == State::Closed) {
        co_return SshError(SshError::Kind::Socket, QStringLiteral("Not connected"));
    }
    if (m_state != State::Authenticated) {
        // The error of the last attempt is preferred over the general text.
        co_return m_authError ? m_authError
                              : SshError(SshError::Kind::Auth, QStringLiteral("Not authenticated"));
    }
    co_return SshError();
}

QCoro::Task<SshResult<SshShellChannel *>>
SshConnection::openShell(SshPtyRequest pty, QList<QPair<QByteArray, QByteArray>> environment)
{
    const SshError authError = co_await waitForAuthentication();
    if (authError) {
        co_return authError;
    }
    // The QPointer notices if the channel is deleted during the open; keepOpened() then returns an
    // error instead of a dangling pointer.
    QPointer<SshShellChannel> channel = new SshShellChannel(this);
    const QString shellCommand;
    const SshError error = co_await channel->open(pty, shellCommand, environment);
    SshResult<SshShellChannel *> opened = keepOpened(channel, error);
    // Early output may already be inside libssh, where it would not fire the read notifier, so a
    // pump is requested.
    if (opened)
        requestPump();
    co_return opened;
}

QCoro::Task<SshResult<SshExecResult>> SshConnection::exec(QString command, SshExecLimits limits)
{
    const SshError authError = co_await waitForAuthentication();
    if (authError) {
        co_return authError;
    }
    QPointer<SshExecChannel> channel = new SshExecChannel(this);
    SshResult<SshExecResult> result = co_await channel->run(command, limits);
    // The channel lasts for one command. If it is already gone the pointer is null, and deleting
    // null does nothing.
    delete channel.data();
    co_return result;
}

QCoro::Task<SshResult<SshChannel *>> SshConnection::openSubsystem(QString name)
{
    const SshError authError = co_await waitForAuthentication();
    if (authError) {
        co_return authError;
    }
    QPointer<SshChannel> channel = new SshChannel(this);
    const SshError error = co_await channel->openSubsystem(name);
    SshResult<SshChannel *> opened = keepOpened(channel, error);
    if (opened)
        requestPump();
    co_return opened;
}

// Works in two stages: openSubsystem() waits for authentication and provides the channel, then the
// client does its own handshake over it. An error in either stage is returned.
QCoro::Task<SshResult<SftpClient *>> SshConnection::openSftp()
{
    const QString subsystem = QStringLiteral("sftp");
    SshResult<SshChannel *> channel = co_await openSubsystem(subsystem);
    if (!channel) {
        co_return channel.error();
    }
    QPointer<SftpClient> client = new SftpClient(*channel, this);
    const SshError error = co_await client->initialize();
    co_return keepOpened(client, error);
}

QCoro::Task<SshResult<SshChannel *>> SshConnection::openForward(QString host, quint16 port)
{
    const SshError authError = co_await waitForAuthentication();
    if (authError) {
        co_return authError;
    }
    QPointer<SshChannel> channel = new SshChannel(this);
    // The test below depends on the wording of the error text. A message with "error (1)" is
    // replaced by the explanation, while one with "error (2)" reaches the caller unchanged.
    SshError error = co_await channel->openForward(host, port);
    // The reason codes of a refused channel (RFC 4254 5.1), as a user can act on them.
    if (error && error.message().contains(QLatin1String("error (1)")))
        error = SshError(SshError::Kind::Channel,
                         QStringLiteral("The server forbids forwarding to %1:%2 (administratively "
                                        "prohibited: AllowTcpForwarding or a permitopen rule)")
                             .arg(host)
                             .arg(port));
    SshResult<SshChannel *> opened = keepOpened(channel, error);
    if (opened)
        requestPump();
    co_return opened;
}

// Called by libssh while it handles a packet, with the connection as userdata. Returning null
// refuses the request; otherwise the same channel goes into the queue and back to libssh, which
// confirms the opening with it.
ssh_channel_struct *SshConnection::onAgentOpen(ssh_session_struct *session, void *self)
{
    auto *connection = static_cast<SshConnection *>(self);
    if (!connection->m_acceptAgent)
        return nullptr;
    ssh_channel_struct *channel = ssh_channel_new(session);
    if (!channel)
        return nullptr;
    // Told once the poll that brought it has returned: libssh is inside its
    // packet handling now.
    connection->m_incoming.append(
        Incoming{Incoming::Kind::Agent, new SshChannel(connection, channel), 0, QString(), 0});
    return channel;
}

ssh_channel_struct *SshConnection::onX11Open(ssh_session_struct *session, const char *originator,
                                             int originatorPort, void *self)
{
    auto *connection = static_cast<SshConnection *>(self);
    if (!connection->m_acceptX11)
        return nullptr;
    ssh_channel_struct *channel = ssh_channel_new(session);
    if (!channel)
        return nullptr;
    // Queued like an agent channel and announced by deliverIncoming() after the poll. The
    // originator can be null and then becomes an empty string.
    connection->m_incoming.append(Incoming{Incoming::Kind::X11, new SshChannel(connection, channel),
                                           0, QString::fromUtf8(originator ? originator : ""),
                                           quint16(originatorPort)});
    return channel;
}

void SshConnection::deliverIncoming()
{
    QPointer<SshConnection> guard(this);
    // The queue is taken out first, because handlers may cause new entries; those stay in
    // m_incoming for a later round.
    const QList<Incoming> incoming = std::exchange(m_incoming, {});
    for (const Incoming &in : incoming) {
        // The handler of the previous entry may have deleted the connection.
        if (!guard)
            return;
        if (!in.channel)
            continue;
        switch (in.kind) {
        case Incoming::Kind::Forwarded:
            emit forwardedChannel(in.channel, in.port, in.originator, in.originatorPort);
            break;
        case Incoming::Kind::Agent:
            emit agentChannel(in.channel);
            break;
        case Incoming::Kind::X11:
            emit x11Channel(in.channel, in.originator, in.originatorPort);
            break;
        }
    }
}

// Repeats a non-blocking libssh call until it has an answer. The request may be called many times
// and must use the same arguments each time, because after SSH_AGAIN the next call continues the
// one already begun.
QCoro::Task<SshError> SshConnection::globalRequest(std::function<int(int *)> request, QString what,
                                                   int *boundPort)
{
    QPointer<SshConnection> self(this);
    // One at a time: libssh would hand a second request the first one's answer.
    while (self && m_globalRequestBusy)
        co_await waitForActivity();
    if (!self || !m_session || m_state != State::Authenticated)
        co_return SshError(SshError::Kind::Socket, QStringLiteral("Not connected"));
    // Taken without a suspension after the test above, so two waiters cannot both get it. It has
    // to be cleared on each way out while the object exists, or later requests would wait for
    // ever.
    m_globalRequestBusy = true;
    // Keep-alives may still be waiting for their answers (always refusals
    // from OpenSSH): a call may collect one of those instead of sending ours.
    // A success is always ours, so only a refusal is tried again, a few
    // times (a fresh connection can have more than one keep-alive out).
    SshError error;
    // Example: with two keep-alive refusals outstanding, rounds 0 and 1 can collect those and
    // round 2 gets our own answer. A request the server really refuses is tried four times before
    // the error is returned.
    for (int round = 0; round < 4; ++round) {
        int rc = SSH_AGAIN;
        for (;;) {
            if (!self || !m_session || m_state != State::Authenticated) {
                if (self)
                    m_globalRequestBusy = false;
                co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection closed"));
            }
            rc = request(boundPort);
            if (rc != SSH_AGAIN)
                break;
            co_await waitForActivity();
        }
        if (rc == SSH_OK) {
            error = SshError();
            break;
        }
        // Overwritten each round, so the last refusal is reported. If the session has closed,
        // sessionError() turns the kind into Socket.
        error = sessionError(SshError::Kind::Channel,
                             QStringLiteral("The server refused %1").arg(what));
    }
    m_globalRequestBusy = false;
    // Wakes the next coroutine waiting for m_globalRequestBusy.
    requestPump();
    co_return error;
}

// Returns the port the server listens on, which for port 0 is the one picked here. Connections to
// it arrive later through forwardedChannel().
QCoro::Task<SshResult<quint16>> SshConnection::listenForward(QString address, quint16 port)
{
    const SshError authError = co_await waitForAuthentication();
    if (authError)
        co_return authError;
    const QByteArray bind = address.toUtf8();
    QPointer<SshConnection> self(this);
    const QString shownAddress = address.isEmpty() ? QStringLiteral("localhost") : address;
    // For port 0 the server names the port it chose in its answer, but
    // libssh reads that from whatever packet it processed last: with shell
    // output in the same read the port is lost and a forward the server set
    // up is reported as refused (and stays open there). So "any port" is a
    // free port picked here, tried again elsewhere when it is taken.
    const bool anyPort = port == 0;
    // A fixed port gets a single attempt, since another number would not be what the caller asked
    // for.
    const int attempts = anyPort ? kAnyPortAttempts : 1;
    SshError error;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // bounded() excludes its upper limit, hence the + 1: bounded(10, 21) gives 10 to 20.
        const int wanted =
            anyPort ? int(QRandomGenerator::global()->bounded(kAnyPortFirst, kAnyPortLast + 1))
                    : int(port);
        // The address and port are captured by value, because the function is moved into another
        // coroutine and called there repeatedly.
        std::function<int(int *)> request = [this, bind, wanted](int *) {
            return ssh_channel_listen_forward(
                m_session, bind.isEmpty() ? nullptr : bind.constData(), wanted, nullptr);
        };
        const QString what = QStringLiteral("to listen on %1:%2").arg(shownAddress).arg(port);
        error = co_await globalRequest(std::move(request), what, nullptr);
        if (!self)
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection closed"));
        if (!error) {
            // While this count is above zero, pump() looks for connections on forwarded ports.
            ++m_listeningForwards;
            co_return quint16(wanted);
        }
        // The connection itself is gone, so another port would not help.
        if (error.kind() == SshError::Kind::Socket)
            break;
    }
    co_return error;
}

// The count drops before the request is sent and whatever its outcome, but never below zero. When
// the last forward goes, pump() stops accepting at once, even while the server's answer is
// pending.
QCoro::Task<SshError> SshConnection::cancelForward(QString address, quint16 port)
{
    QPointer<SshConnection> self(this);
    if (m_listeningForwards > 0)
        --m_listeningForwards;
    const QByteArray bind = address.toUtf8();
    const int listening = port;
    std::function<int(int *)> request = [this, bind, listening](int *) {
        return ssh_channel_cancel_forward(m_session, bind.isEmpty() ? nullptr : bind.constData(),
                                          listening);
    };
    const QString what = QStringLiteral("to stop listening on port %1").arg(port);
    const SshError error = co_await globalRequest(std::move(request), what, nullptr);
    co_return error;
}
