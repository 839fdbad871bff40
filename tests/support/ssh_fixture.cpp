/*
 * Supplies the ssh tests with the settings of their server, a password login, and a way to find
 * the processes behind a TCP connection. load() fills the fixture from the environment, and
 * connectAndLogin() uses those values. The process search joins two views of /proc by socket
 * inode: socketInodes() reads the connection tables, socketsHeldBy() reads the descriptors of one
 * process, and processesServing() keeps the processes where the two meet.
 */
#include "ssh_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

QStringList SshFixture::load(SshFixture &f)
{
    QStringList missing;
    // Notes an unset or empty variable and carries on, so the result names all the missing ones at
    // once.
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
    // QCoro starts a task at once and this body never suspends, so the captured secret is read
    // during the call, while the closure still exists.
    credentials.password = [secret]() -> QCoro::Task<std::optional<QString>> { co_return secret; };
    return credentials;
}

QCoro::Task<SshError> connectAndLogin(SshConnection &connection, const SshFixture &f, quint16 port)
{
    // An SshError that tests true is a failure, and then no login is tried. Port 0 stands for
    // f.port. Both references must outlive the task.
    if (auto error = co_await connection.connectToHost(f.host, port ? port : f.port)) {
        co_return error;
    }
    co_return co_await connection.authenticate(f.user, f.passwordCredentials(f.password));
}

// Sockets in /proc/<pid>/net/tcp{,6} whose remote (or local) port matches,
// by inode.
QSet<QString> SshFixture::socketInodes(const QString &procNet, quint16 port, bool remote,
                                       quint16 otherPort)
{
    QSet<QString> inodes;
    for (const char *name : {"tcp", "tcp6"}) {
        QFile file(procNet + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // In one read: a machine with tens of thousands of sockets makes the
        // kernel produce the table in pieces, and a line-by-line reader can
        // see its end before the last piece.
        const QList<QByteArray> rows = file.readAll().split('\n');
        // Row 0 holds the column headings.
        for (qsizetype row = 1; row < rows.size(); ++row) {
            const QStringList f = QString::fromLatin1(rows[row]).split(u' ', Qt::SkipEmptyParts);
            if (f.size() < 10)
                continue;
            // Addresses are hexadecimal: 0100007F:0016 gives 0x0016, port 22. Field 1 is the local
            // end, field 2 the remote one and field 9 the inode.
            const quint16 local = quint16(f[1].section(u':', -1).toUInt(nullptr, 16));
            const quint16 peer = quint16(f[2].section(u':', -1).toUInt(nullptr, 16));
            const bool match =
                remote ? peer == port : local == port && (!otherPort || peer == otherPort);
            // Inode 0 marks a connection that no process holds any more, such as one in TIME_WAIT.
            if (match && f[9] != QLatin1String("0"))
                inodes.insert(f[9]);
        }
    }
    return inodes;
}

QSet<QString> SshFixture::socketsHeldBy(const QString &pid)
{
    QSet<QString> held;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // The links name sockets, not existing files, and QDir lists such dangling links only with the
    // System filter.
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        // The link text comes back as a path in the fd folder, hence fileName(): socket:[4711]
        // loses its first 8 characters and the closing bracket, leaving 4711.
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith(QLatin1String("socket:[")))
            held.insert(name.mid(8).chopped(1));
    }
    return held;
}

// The server-side processes of one TCP connection: whoever holds the socket
// from serverPort to clientPort.
QList<pid_t> SshFixture::processesServing(quint16 serverPort, quint16 clientPort)
{
    // Matches the server's end only: the client's own socket has the two ports the other way
    // round.
    const QSet<QString> inodes =
        socketInodes(QStringLiteral("/proc/self/net/"), serverPort, false, clientPort);
    QList<pid_t> pids;
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : all) {
        bool number = false;
        const int value = pid.toInt(&number);
        if (!number || value == int(::getpid()))
            continue;
        // A process whose descriptors may not be read gives an empty set and is left out.
        if (socketsHeldBy(pid).intersects(inodes))
            pids.append(pid_t(value));
    }
    return pids;
}
