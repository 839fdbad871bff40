#pragma once

#include <QString>

// The outcome of an SSH or SFTP operation: no error, or a kind the caller
// branches on (socket failures and refused logins get their own handling in
// the session) plus a message fit for the "Connect fail: " line or a toast.
class SshError
{
public:
    enum class Kind
    {
        None,
        Socket,    // refused, unreachable, name not resolved, time-out, connection lost
        HostKey,   // the server's host key changed or was not trusted
        Auth,      // every offered login method was refused
        Key,       // private key text unreadable or wrong pass phrase
        Cancelled, // an answerer (dialog) was cancelled
        Channel,   // the server refused a channel, pseudo-terminal, shell, command or subsystem
        Sftp,      // an SFTP status reply; sftpStatus() holds its code
        Protocol,  // the peer broke the protocol
        Local,     // a local file could not be read or written
    };

    SshError() = default;
    SshError(Kind kind, QString message, int sftpStatus = 0);

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    int sftpStatus() const { return m_sftpStatus; }

    bool isError() const { return m_kind != Kind::None; }
    explicit operator bool() const { return isError(); }
    bool isSocketError() const { return m_kind == Kind::Socket; }
    bool isAuthFailure() const { return m_kind == Kind::Auth; }

    static QString kindName(Kind kind);

private:
    Kind m_kind = Kind::None;
    QString m_message;
    int m_sftpStatus = 0;
};
