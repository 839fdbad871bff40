#pragma once

#include "async/wait_queue.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_credentials.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_exec_limits.h"
#include "ssh/ssh_exec_result.h"
#include "ssh/ssh_host_key.h"
#include "ssh/ssh_keep_alive.h"
#include "ssh/ssh_pty_request.h"
#include "ssh/ssh_result.h"
#include "ssh/ssh_shell_forwarding.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
class SftpClient;
class SshChannel;
class SshShellChannel;
struct ssh_session_struct;
struct ssh_event_struct;
struct ssh_counter_struct;
struct ssh_callbacks_struct;
struct ssh_channel_struct;

// One SSH connection driven by the Qt event loop: libssh in non-blocking
// mode, a socket notifier that wakes a pump, and every operation a coroutine
// that parks until the pump says something moved. Nothing here blocks, starts
// a thread or runs a nested event loop.
//
// connectToHost -> authenticate -> openShell / exec / openSftp.
class SshConnection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum class State
    {
        Idle,
        Connecting,
        Connected,
        Authenticated,
        Closed
    };
    Q_ENUM(State)

    // Asked about a host key seen for the first time; true keeps it.
    using HostKeyHook = std::function<QCoro::Task<bool>(const SshHostKey &)>;

    explicit SshConnection(QObject *parent = nullptr);
    ~SshConnection() override;

    State state() const { return m_state; }
    SshHostKey hostKey() const { return m_hostKey; }
    // How the host key compared with the remembered ones (Unknown until seen;
    // Unknown also after a first-seen key was accepted and remembered).
    KnownHosts::Status hostKeyStatus() const { return m_hostKeyStatus; }
    // Our end of the TCP connection, as the server logs it.
    quint16 localPort() const { return m_localPort; }

    // Where remembered host keys live; KnownHosts::defaultPath() unless set.
    void setKnownHostsFile(const QString &path) { m_knownHostsFile = path; }
    QString knownHostsFile() const { return m_knownHostsFile; }
    // Default: accept and remember a first-seen key.
    void setFirstSeenHostKeyHook(HostKeyHook hook) { m_firstSeenHook = std::move(hook); }

    // Once logged in, a keep-alive asks the server for an answer every
    // interval (15 s unless set; zero turns them off). After
    // kKeepAliveCountMax intervals without a byte from the server it counts
    // as not responding until it sends something again.
    static constexpr int kKeepAliveCountMax = SshKeepAlive::kCountMax;
    // A remote forward on "any port" (0) listens on a free port of this
    // range, trying up to kAnyPortAttempts. It lies below the ephemeral ports
    // (32768 up on Linux), which the server's own outgoing connections use: a
    // port taken there on one address family would leave "localhost"
    // listening on the other only.
    static constexpr int kAnyPortFirst = 20000;
    static constexpr int kAnyPortLast = 32767;
    static constexpr int kAnyPortAttempts = 8;
    void setKeepAliveInterval(std::chrono::milliseconds interval)
    {
        m_keepAlive.setInterval(interval);
    }
    bool serverResponding() const { return m_keepAlive.serverResponding(); }

    // Runs the connection over a stream socket already joined to the server
    // (one end of a tunnel through another connection) instead of a TCP
    // connection of its own; the connection owns it from now on. Call before
    // connectToHost, whose host and port then only name the server (its
    // remembered host key).
    void useSocket(int fd);

    // Name lookup, TCP connect, key exchange and host-key check, all bounded
    // by the one time-out.
    QCoro::Task<SshError>
    connectToHost(QString host, quint16 port,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Kind Auth when every offered method was refused.
    QCoro::Task<SshError> authenticate(QString user, SshCredentials credentials);

    // These wait for a running authentication to finish first.
    QCoro::Task<SshResult<SshShellChannel *>>
    openShell(SshPtyRequest pty = {}, QList<QPair<QByteArray, QByteArray>> environment = {});
    // Fails when the command outgrows the limits; its channel is closed then.
    QCoro::Task<SshResult<SshExecResult>> exec(QString command, SshExecLimits limits = {});
    QCoro::Task<SshResult<SshChannel *>> openSubsystem(QString name);
    QCoro::Task<SshResult<SftpClient *>> openSftp();
    // A channel to host:port as the server reaches it (direct-tcpip).
    QCoro::Task<SshResult<SshChannel *>> openForward(QString host, quint16 port);

    // Asks the server to listen on address:port (port 0: any free port of
    // kAnyPortFirst..kAnyPortLast) and to open a channel to us for every connection there
    // (tcpip-forward); returns the port it listens on. Each connection then
    // arrives as forwardedChannel.
    QCoro::Task<SshResult<quint16>> listenForward(QString address, quint16 port);
    QCoro::Task<SshError> cancelForward(QString address, quint16 port);
    // Whether a global request (forward, keep-alive answer) is in flight:
    // libssh tracks one at a time, so everything else waits for it.
    bool globalRequestBusy() const { return m_globalRequestBusy; }

    // What shell channels opened from now on ask the server to forward.
    void setShellForwarding(const SshShellForwarding &forwarding)
    {
        m_shellForwarding = forwarding;
    }
    SshShellForwarding shellForwarding() const { return m_shellForwarding; }
    // Whether agent and X11 channels the server opens are taken (and
    // reported as agentChannel / x11Channel) or refused.
    void setAcceptAgentChannels(bool accept) { m_acceptAgent = accept; }
    void setAcceptX11Channels(bool accept) { m_acceptX11 = accept; }

    void disconnectFromHost();

    // The server as connectToHost named it.
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

    // For channels, the SFTP client, the login and the keep-alive.
    ssh_session_struct *session() const { return m_session; }
    WaitQueue::Awaiter waitForActivity() { return m_waiters.wait(); }
    void requestPump();
    // Raw bytes read from the socket so far: lets a reader tell "nothing
    // arrived" from "a packet is still incomplete".
    quint64 socketBytesIn() const;
    SshError sessionError(SshError::Kind kind, const QString &what) const;
    QString lastErrorText() const;
    void registerChannel(SshChannel *channel);
    void unregisterChannel(SshChannel *channel);

signals:
    void stateChanged(SshConnection::State state);
    void authenticated();
    // The connection ended; error is set when it ended unexpectedly.
    void closed(const SshError &error);
    // A host key seen for the first time was accepted and written down.
    void hostKeyRemembered(const SshHostKey &key);
    void serverRespondingChanged(bool responding);
    // A connection to one of our listenForward ports (listenPort), from
    // originator as the server saw it. The receiver takes the channel.
    void forwardedChannel(SshChannel *channel, quint16 listenPort, const QString &originator,
                          quint16 originatorPort);
    // The server's programs reach the forwarded agent or X display; the
    // receiver takes the channel (nobody taking it: it stays open unused).
    void agentChannel(SshChannel *channel);
    void x11Channel(SshChannel *channel, const QString &originator, quint16 originatorPort);
    // A shell channel's forwarding request (agent, X11) was refused.
    void forwardingRefused(const QString &what, const QString &message);

private:
    struct Incoming
    {
        enum class Kind
        {
            Forwarded,
            Agent,
            X11
        } kind;
        QPointer<SshChannel> channel;
        quint16 port = 0;
        QString originator;
        quint16 originatorPort = 0;
    };
    static ssh_channel_struct *onAgentOpen(struct ssh_session_struct *session, void *self);
    static ssh_channel_struct *onX11Open(struct ssh_session_struct *session, const char *originator,
                                         int originatorPort, void *self);
    // Takes the channels the server opened during the last poll and tells
    // their receivers.
    void deliverIncoming();
    QCoro::Task<SshError> globalRequest(std::function<int(int *)> request, QString what,
                                        int *boundPort);

    QCoro::Task<SshError> resolveAndConnect(std::chrono::milliseconds timeout);
    QCoro::Task<SshError> handshake();
    QCoro::Task<SshError> verifyHostKey();
    QCoro::Task<SshError> waitForAuthentication();
    void pump();
    void updateNotifiers();
    void checkClosed();
    void setState(State state);
    void teardown();

    State m_state = State::Idle;
    QString m_host;
    quint16 m_port = 22;
    quint16 m_localPort = 0;
    QString m_knownHostsFile;
    HostKeyHook m_firstSeenHook;
    SshHostKey m_hostKey;
    KnownHosts::Status m_hostKeyStatus = KnownHosts::Status::Unknown;

    ssh_session_struct *m_session = nullptr;
    ssh_event_struct *m_event = nullptr;
    int m_fd = -1;
    bool m_givenSocket = false;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    ssh_counter_struct *m_socketCounter = nullptr;
    ssh_counter_struct *m_packetCounter = nullptr;
    WaitQueue m_waiters;
    QList<QPointer<SshChannel>> m_channels;
    QTimer m_deadlineTimer;
    // Ends the connect-phase wait in progress (name lookup, TCP connect).
    std::function<void()> m_abandonWait;
    bool m_timedOut = false;
    bool m_inPump = false;
    bool m_pumpScheduled = false;
    // A zero timer rather than a posted call: Qt delivers calls posted while
    // it delivers posted events in the same pass, so a pump that keeps asking
    // for another would starve every timer of the window.
    QTimer m_pumpTimer;
    bool m_authRunning = false;
    SshError m_authError;
    bool m_closedEmitted = false;
    SshKeepAlive m_keepAlive{this};
    std::unique_ptr<ssh_callbacks_struct> m_callbacks;
    SshShellForwarding m_shellForwarding;
    bool m_acceptAgent = false;
    bool m_acceptX11 = false;
    bool m_globalRequestBusy = false;
    // Remote forwards listening: while any is, every pump looks for new
    // forwarded-tcpip channels.
    int m_listeningForwards = 0;
    QList<Incoming> m_incoming;
};
