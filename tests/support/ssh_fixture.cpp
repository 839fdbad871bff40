#include "ssh_fixture.h"

#include <QFile>

QStringList SshFixture::load(SshFixture &f)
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
    f.nofwdPort = quint16(get("KESTRUN_SSHD_NOFWD_PORT").toUInt());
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

QByteArray SshFixture::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

SshCredentials SshFixture::passwordCredentials(const QString &secret) const
{
    SshCredentials credentials;
    credentials.password = [secret]() -> QCoro::Task<std::optional<QString>> { co_return secret; };
    return credentials;
}

QCoro::Task<SshError> connectAndLogin(SshConnection &connection, const SshFixture &f, quint16 port)
{
    if (auto error = co_await connection.connectToHost(f.host, port ? port : f.port)) {
        co_return error;
    }
    co_return co_await connection.authenticate(f.user, f.passwordCredentials(f.password));
}
