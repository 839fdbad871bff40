#pragma once

#include "core/port_forward_rule.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QTcpServer;
class SshChannel;
class SshConnection;
class SshTunnel;

// One port forward running over one SSH connection:
//   local    a listening socket here; each client gets a direct-tcpip
//            channel to host:hostport as the server reaches it
//   dynamic  the same, with the target named by the client's SOCKS4a/5
//            request (a SocksHandshake)
//   remote   the server listens (tcpip-forward); each connection there
//            comes back as a channel joined to host:hostport from here
// Every client connection is an SshTunnel, so each keeps at most a fixed
// buffer each way however fast either side is. A failure to listen (a port
// in use, a refusal by the server) or to reach a target is told in error();
// the connection and the session go on.
class PortForward : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Stopped,
        Starting,
        Listening,
        Failed, // could not listen; error() says why
    };
    Q_ENUM(State)

    explicit PortForward(PortForwardRule rule, QObject *parent = nullptr);
    ~PortForward() override;

    const PortForwardRule &rule() const { return m_rule; }
    State state() const { return m_state; }
    // The last failure: the listen, or the latest client connection that
    // could not be joined (the forward then still listens).
    QString error() const { return m_error; }
    // The port actually listened on (the rule's, or the one picked for 0).
    quint16 listenPort() const { return m_listenPort; }
    int connectionCount() const { return m_connections; }
    int totalConnections() const { return m_totalConnections; }
    // Bytes this machine sent to the server through the forward, and got
    // back from it.
    quint64 bytesSent() const { return m_bytesSent; }
    quint64 bytesReceived() const { return m_bytesReceived; }

    // Starts listening over connection (logged in, or still logging in);
    // stop() first if it runs.
    void start(SshConnection *connection);
    // Stops listening and ends every connection through it.
    void stop();

signals:
    // State, error or the number of connections changed (bytes are read
    // by whoever shows them, when it repaints).
    void changed();

private:
    class Listener;
    class SocksClient;
    QCoro::Task<> startRemote(QPointer<SshConnection> connection, int generation);
    void onIncomingSocket(int fd);
    void onForwardedChannel(SshChannel *channel, quint16 listenPort);
    QCoro::Task<> joinLocalClient(int fd, QString host, quint16 port, int generation);
    QCoro::Task<> joinForwardedChannel(QPointer<SshChannel> channel, int generation);
    void startSocks(int fd);
    void onSocksStep(SocksClient *client);
    QCoro::Task<> joinSocksClient(QPointer<SocksClient> client, int generation);
    void join(SshChannel *channel, int fd);
    void setState(State state, const QString &error = QString());
    void reportError(const QString &error);
    void clientEnded();

    PortForwardRule m_rule;
    QPointer<SshConnection> m_connection;
    std::unique_ptr<Listener> m_listener;
    State m_state = State::Stopped;
    QString m_error;
    quint16 m_listenPort = 0;
    // Bumped by every start and stop: work of an earlier run that resumes
    // later drops what it holds.
    int m_generation = 0;
    bool m_remoteListening = false;
    int m_connections = 0;
    int m_totalConnections = 0;
    quint64 m_bytesSent = 0;
    quint64 m_bytesReceived = 0;
};
