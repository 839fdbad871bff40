#pragma once

#include "ssh/ssh_credentials.h"
#include "ssh/ssh_error.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <functional>

class SshConnection;
struct ssh_session_struct;

// One login on a connected SshConnection. The methods are a table walked in
// one order: "none" (some servers let anyone in), keyboard-interactive (first
// when there is an answerer for it, or when a password login meets a server
// that runs passwords only that way), the agent's keys, the stored keys, the
// password. A method is tried only while the server still offers it and the
// credentials hold something for it; after a refusal the server's list is
// read again. Every libssh call goes through one helper that parks on the
// connection's pump while libssh answers SSH_AUTH_AGAIN.
//
// The connection owns the login's outcome (its state, signals, keep-alive);
// this class only talks to the server.
class SshAuthenticator
{
public:
    SshAuthenticator(SshConnection *connection, QString user, SshCredentials credentials);

    // No error once the server let us in. Kind Auth when every method tried
    // was refused, Cancelled when an answerer was, Socket when the connection
    // went away meanwhile.
    QCoro::Task<SshError> run();

    // The methods put to the server so far, in order, as a refusal names
    // them ("none" is never listed; neither is an agent holding no key).
    QStringList tried() const { return m_tried; }

private:
    // What one method came to: libssh's last answer (SSH_AUTH_SUCCESS,
    // _DENIED, _PARTIAL, _ERROR), or an error that ends the login at once,
    // or nothing offered at all.
    struct Attempt
    {
        static Attempt answered(int rc);
        static Attempt failed(SshError error);
        static Attempt notOffered();

        int rc = 0;
        SshError error;
        bool offered = true;
    };
    struct Method
    {
        // As a refusal lists it; empty for one that is never listed.
        QString name;
        bool (SshAuthenticator::*applicable)() const;
        QCoro::Task<Attempt> (SshAuthenticator::*attempt)();
        // When libssh itself fails the method.
        QString failure;
    };

    bool gone() const;
    QCoro::Task<int> untilAnswered(std::function<int(ssh_session_struct *)> call);

    bool always() const { return true; }
    bool keyboardInteractiveApplies() const;
    bool agentApplies() const;
    bool keysApply() const;
    bool passwordApplies() const;

    QCoro::Task<Attempt> tryNone();
    QCoro::Task<Attempt> tryKeyboardInteractive();
    QCoro::Task<Attempt> tryAgent();
    QCoro::Task<Attempt> tryKeys();
    QCoro::Task<Attempt> tryPassword();

    QPointer<SshConnection> m_connection;
    QString m_user;
    SshCredentials m_credentials;
    // What the server accepts now, as ssh_userauth_list reports it.
    int m_methods = 0;
    QStringList m_tried;
};
