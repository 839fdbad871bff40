#pragma once

#include "ssh/ssh_connection.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTest>

// The sshd started by scripts/fixtures/sshd.sh describes itself in
// KESTRUN_SSHD_* variables (scripts/test.sh sources sshd.env).
struct SshFixture
{
    QString host;
    quint16 port = 0;
    quint16 altPort = 0;
    // Default session limit; `df` prints without end on one port and never
    // returns on the other.
    quint16 floodPort = 0;
    quint16 hangPort = 0;
    // Keyboard-interactive only; a second question follows the password.
    quint16 otpPort = 0;
    // AllowTcpForwarding no.
    quint16 nofwdPort = 0;
    QString user;
    QString password;
    QString home;
    QString hostKeyPub;
    QString altHostKeyPub;
    QString altLog;
    QString keyRsaPem;
    QString keyRsaOpenSsh;
    QString keyEcdsa;
    QString keyEd25519;
    QString ed25519Passphrase;

    // Empty when complete, otherwise the names of the missing variables.
    static QStringList load(SshFixture &f);

    static QByteArray readFile(const QString &path);

    SshCredentials passwordCredentials(const QString &secret) const;

    // Sockets in <procNet>tcp{,6} (such as /proc/self/net/) by inode: those
    // to the remote port, or from the local port (to otherPort when given).
    static QSet<QString> socketInodes(const QString &procNet, quint16 port, bool remote,
                                      quint16 otherPort = 0);
    // The socket inodes the process holds open ("self" for this one).
    static QSet<QString> socketsHeldBy(const QString &pid);
    // The server-side processes of one TCP connection: whoever holds the
    // socket from serverPort to clientPort.
    static QList<pid_t> processesServing(quint16 serverPort, quint16 clientPort);
};

// Fails the calling test (instead of silently passing) when the fixture is
// not running.
#define REQUIRE_SSH_FIXTURE(f)                                                                     \
    do {                                                                                           \
        const QStringList missing_ = SshFixture::load(f);                                          \
        if (!missing_.isEmpty()) {                                                                 \
            QFAIL(qPrintable(QStringLiteral("sshd fixture not running, missing %1; run "           \
                                            "scripts/test.sh or source the env file written by "   \
                                            "scripts/fixtures/sshd.sh start DIR")                  \
                                 .arg(missing_.join(QStringLiteral(", ")))));                      \
        }                                                                                          \
    } while (false)

// Connects and logs in with the password; a known-hosts file of the test's own.
QCoro::Task<SshError> connectAndLogin(SshConnection &connection, const SshFixture &f,
                                      quint16 port = 0);
