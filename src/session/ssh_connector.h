#pragma once

#include "core/ssh_account.h"
#include "ssh/ssh_credentials.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_host_key.h"
#include "ssh/ssh_kbd_request.h"
#include "ssh/ssh_result.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <optional>

class HostStorage;
class SshConnection;
class TerminalModel;

// The way to one host: its jump hosts in turn, each connected over a channel
// of the one before and logged in with its own credentials, the host itself
// last. It writes the short status lines of the way into the terminal, asks
// about a changed host key and, after a refused login, for other
// credentials; both end in reconnectWanted. It owns the connections.
//
// Attempts are numbered: a new one supersedes every earlier one still
// waiting, which then ends without a word.
class SshConnector : public QObject
{
    Q_OBJECT

public:
    // storage gives the jump hosts and the stored keys; the status lines go
    // into terminal.
    SshConnector(SSHAccountPtr account, QString title, HostStorage *storage,
                 TerminalModel *terminal, QObject *parent = nullptr);
    ~SshConnector() override;

    // The time-out of each TCP connect and key exchange (10 s unless set).
    static void setConnectTimeout(std::chrono::milliseconds timeout);
    // The pause between keep-alives of a connection (15 s unless set).
    static void setKeepAliveInterval(std::chrono::milliseconds interval);

    // The keyboard-interactive answers: a prompt containing "Password" is
    // asked for in a dialog, any other gets the empty text.
    static QCoro::Task<std::optional<QStringList>> answerKeyboardInteractive(SshKbdRequest request);
    // A password login's keyboard-interactive questions other than the
    // password (a one-time code), put to the user in one dialog.
    static QCoro::Task<std::optional<QStringList>> askOtherPrompts(SshKbdRequest request);

    // The store setting: ask before remembering the key of a host seen for
    // the first time (off: remember it and show the status line).
    static constexpr const char *kAskNewHostKeyKey = "askNewHostKey";
    // The question about a host key seen for the first time: accept and
    // remember, or cancel (the connection then ends).
    static QCoro::Task<bool> askNewHostKey(SshHostKey key);

    // Named in the diagnostic line of a failure.
    void setTitle(const QString &title);

    // Starts a new attempt and returns its number.
    int newAttempt();
    bool isCurrent(int attempt) const { return attempt == m_attempt; }

    // Connects and logs in through every hop of the current attempt: the
    // host's connection, or nullptr once the attempt failed (told as a
    // "Connect fail: " line and failed()) or was superseded.
    QCoro::Task<SshConnection *> connectChain();
    // The host's connection of the current attempt (nullptr when none).
    SshConnection *client() const;

    // Ends the current attempt with a "Connect fail: " line: drops its
    // connections and, after a refused login, asks for credentials.
    void fail(const SshError &error);
    // Closes every connection, the host's first.
    void drop();

    // The user name the next attempt logs in with: the one entered in the
    // credentials dialog, else the account's.
    QString userName() const;
    // Asks for a user name and password for the host whose login was
    // refused last; reconnectWanted once answered.
    QCoro::Task<> pwdDialog();

signals:
    // Every "Connect fail: " of an attempt, with the error's kind.
    void failed(const SshError &error);
    // The user gave new credentials or trusted a new host key.
    void reconnectWanted();
    // The host's connection of the current attempt closed (the server or
    // the network ended it; not a drop of ours).
    void connectionLost(const SshError &error);
    // The host's connection stopped or started answering keep-alives.
    void serverRespondingChanged(bool responding);

private:
    // Reads everything it needs before its one await (the key parse), so it
    // never touches the connector afterwards.
    QCoro::Task<SshResult<SshCredentials>> credentials(SSHAccountPtr account) const;
    QString userNameFor(const SSHAccount &account) const;
    // A failed connect of one hop ("" names the host itself): the line, and
    // the question about a changed host key.
    void failConnect(SshConnection *client, const SshError &error, const QString &jumpName);
    QCoro::Task<> offerNewHostKey(SshHostKey presented, QString knownHostsFile);
    void writeStatus(const QString &text);

    SSHAccountPtr m_account;
    QString m_title;
    QPointer<HostStorage> m_storage;
    QPointer<TerminalModel> m_terminal;
    int m_attempt = 0;
    QPointer<SshConnection> m_client;
    // The connections to the jump hosts m_client goes through, outermost first.
    QList<QPointer<SshConnection>> m_jumps;
    // Entered after a refused login, by host uuid (the host itself or one
    // of its jump hosts); used by later attempts.
    struct RetryLogin
    {
        QString userName;
        QString password;
    };
    QHash<QString, RetryLogin> m_retryLogins;
    // The host whose login was refused last.
    SSHAccountPtr m_refusedHost;
};
