#pragma once

#include "core/port_forward_rule.h"
#include "core/ssh_account.h"
#include "ssh/x11_display.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

class PortForward;
class SshChannel;
class SshConnection;

// The tunnels of one session: the host's saved port forwards, the ones the
// user adds by hand for this session, and agent and X11 forwarding when the
// host asks for them. Forwards survive reconnects: each attach starts every
// forward that is wanted (the saved ones that start with the session, and
// whatever the user started by hand) over the new connection.
class SessionForwards : public QObject
{
    Q_OBJECT

public:
    explicit SessionForwards(SSHAccountPtr account, QObject *parent = nullptr);
    ~SessionForwards() override;

    const QList<PortForward *> &forwards() const { return m_forwards; }
    // Added for this session only (the host's saved list is its form's).
    PortForward *add(const PortForwardRule &rule);
    void remove(PortForward *forward);
    // Over the current connection; remembered for the next one.
    void start(PortForward *forward);
    void stop(PortForward *forward);
    bool isWanted(const PortForward *forward) const;

    // The session's connection is logged in and its shell not open yet:
    // the shell's agent and X11 requests are set and the wanted forwards
    // start.
    void attach(SshConnection *connection);
    // The connection is going away.
    void detach();
    SshConnection *connection() const;

    // One line each for the panel; empty when the host does not ask for it.
    QString agentStatus() const { return m_agentStatus; }
    QString x11Status() const { return m_x11Status; }

signals:
    void forwardAdded(PortForward *forward);
    void forwardAboutToBeRemoved(PortForward *forward);
    // A forward's state, error or number of connections changed.
    void forwardChanged(PortForward *forward);
    void statusChanged();

private:
    PortForward *append(const PortForwardRule &rule, bool wanted);
    void setUpAgent(SshConnection *connection);
    void setUpX11(SshConnection *connection);
    void onAgentChannel(SshChannel *channel);
    void onX11Channel(SshChannel *channel);
    QCoro::Task<> joinX11(QPointer<SshChannel> channel, QByteArray setup);
    void setAgentStatus(const QString &status);
    void setX11Status(const QString &status);

    SSHAccountPtr m_account;
    QList<PortForward *> m_forwards;
    QList<const PortForward *> m_wanted;
    QPointer<SshConnection> m_connection;
    QString m_agentSocket;
    int m_agentRequests = 0;
    QString m_agentStatus;
    // X11: the made-up cookie the server's programs get; each connection
    // gets a real untrusted one of its own from the X server.
    std::optional<X11Display> m_display;
    QByteArray m_fakeCookie;
    int m_x11Connections = 0;
    QString m_x11Status;
};
