#pragma once

#include "ssh/ssh_connection.h"

#include <QCoroTask>
#include <QFile>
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
    static QStringList load(SshFixture &f)
    {
        QStringList missing;
        const auto get = [&missing](const char *name) {
            const QString value = qEnvironmentVariable(name);
            if (value.isEmpty()) {
                missing << QString::fromLatin1(name);
            }
            return value;
        };
        f.host = get("KESTRUN_SSHD_HOST");
        f.port = quint16(get("KESTRUN_SSHD_PORT").toUInt());
        f.altPort = quint16(get("KESTRUN_SSHD_ALT_PORT").toUInt());
        f.floodPort = quint16(get("KESTRUN_SSHD_FLOOD_PORT").toUInt());
        f.hangPort = quint16(get("KESTRUN_SSHD_HANG_PORT").toUInt());
        f.otpPort = quint16(get("KESTRUN_SSHD_OTP_PORT").toUInt());
        f.user = get("KESTRUN_SSHD_USER");
        f.password = get("KESTRUN_SSHD_PASSWORD");
        f.home = get("KESTRUN_SSHD_HOME");
        f.hostKeyPub = get("KESTRUN_SSHD_HOST_KEY_PUB");
        f.altHostKeyPub = get("KESTRUN_SSHD_ALT_HOST_KEY_PUB");
        f.altLog = get("KESTRUN_SSHD_ALT_LOG");
        f.keyRsaPem = get("KESTRUN_SSHD_KEY_RSA_PEM");
        f.keyRsaOpenSsh = get("KESTRUN_SSHD_KEY_RSA_OPENSSH");
        f.keyEcdsa = get("KESTRUN_SSHD_KEY_ECDSA");
        f.keyEd25519 = get("KESTRUN_SSHD_KEY_ED25519");
        f.ed25519Passphrase = get("KESTRUN_SSHD_KEY_ED25519_PASSPHRASE");
        return missing;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    SshCredentials passwordCredentials(const QString &secret) const
    {
        SshCredentials credentials;
        credentials.password = [secret]() -> QCoro::Task<std::optional<QString>> {
            co_return secret;
        };
        return credentials;
    }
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
inline QCoro::Task<SshError> connectAndLogin(SshConnection &connection, const SshFixture &f,
                                             quint16 port = 0)
{
    if (auto error = co_await connection.connectToHost(f.host, port ? port : f.port)) {
        co_return error;
    }
    co_return co_await connection.authenticate(f.user, f.passwordCredentials(f.password));
}
