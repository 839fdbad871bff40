/*
 * Adds one public key to an account's authorized_keys file over SFTP unless that key is listed
 * already. install checks the line before it contacts the server, settles the home folder, makes
 * sure .ssh exists, reads the present file through readWhole and asks holds about it, and only
 * then opens the file for appending. A missing folder or file is no error on this path, since
 * either gets created.
 */
#include "ssh/authorized_key_installer.h"

#include "core/logging.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_packet.h"

#include <QStringList>

namespace {

// "type base64" of a public key line, options and comment left out.
QString keyOf(const QString &line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '));
    // Options may stand before the type, so it is searched for word by word: "no-pty ssh-ed25519
    // AAAA me" gives "ssh-ed25519 AAAA". The loop ends one word early because a type with nothing
    // after it is no key.
    for (int i = 0; i + 1 < words.size(); ++i) {
        if (words.at(i).startsWith(QLatin1String("ssh-")) ||
            words.at(i).startsWith(QLatin1String("ecdsa-")) ||
            words.at(i).startsWith(QLatin1String("sk-")))
            return words.at(i) + QLatin1Char(' ') + words.at(i + 1);
    }
    return {};
}

QCoro::Task<SshResult<QByteArray>> readWhole(SftpClient *sftp, QString path)
{
    const SshResult<QByteArray> handle = co_await sftp->open(path, SftpPacket::OpenRead);
    if (!handle)
        co_return handle.error();
    QByteArray text;
    for (;;) {
        // The offset is the number of bytes read so far, so a short chunk is simply followed by
        // the next read; an empty chunk marks the end of the file.
        const SshResult<QByteArray> chunk =
            co_await sftp->read(*handle, quint64(text.size()), 32768);
        if (!chunk) {
            co_await sftp->close(*handle);
            co_return chunk.error();
        }
        if (chunk->isEmpty() || text.size() > 4 * 1024 * 1024)
            break;
        text += *chunk;
    }
    co_await sftp->close(*handle);
    co_return text;
}

} // namespace

bool AuthorizedKeyInstaller::holds(const QByteArray &text, const QString &line)
{
    const QString key = keyOf(line);
    if (key.isEmpty())
        return false;
    for (const QByteArray &existing : text.split('\n')) {
        if (keyOf(QString::fromUtf8(existing)) == key)
            return true;
    }
    return false;
}

QCoro::Task<SshResult<AuthorizedKeyInstaller::Outcome>>
AuthorizedKeyInstaller::install(SftpClient *sftp, QString publicLine, QString home)
{
    if (keyOf(publicLine).isEmpty())
        co_return SshError(SshError::Kind::Key, QStringLiteral("Not a public key line"));
    if (home.isEmpty()) {
        const SshResult<QString> here = co_await sftp->realPath(QStringLiteral("."));
        if (!here)
            co_return here.error();
        home = *here;
    }
    const QString folder = home + QStringLiteral("/.ssh");
    const QString file = folder + QStringLiteral("/authorized_keys");
    const SshResult<SftpAttributes> folderAttributes = co_await sftp->stat(folder);
    if (!folderAttributes) {
        // Only a missing folder leads on to creating it. After another error its state is unknown,
        // so the task ends here.
        if (folderAttributes.error().sftpStatus() != SftpPacket::NoSuchFile)
            co_return folderAttributes.error();
        // sshd refuses keys under a folder others may write to.
        const SshError made = co_await sftp->makeDirectory(folder, 0700);
        if (made)
            co_return made;
    } else if (!folderAttributes->isDirectory()) {
        co_return SshError(SshError::Kind::Sftp, QStringLiteral("%1 is not a folder").arg(folder));
    }
    QByteArray existing;
    // A missing file leaves existing empty and is created further down. Another read error ends
    // the task, since a key already listed could not be ruled out.
    const SshResult<QByteArray> read = co_await readWhole(sftp, file);
    if (read) {
        existing = *read;
    } else if (read.error().sftpStatus() != SftpPacket::NoSuchFile) {
        co_return read.error();
    }
    if (holds(existing, publicLine))
        co_return Outcome::AlreadyThere;

    SftpAttributes mode;
    mode.flags = SftpAttributes::Permissions;
    mode.permissions = 0600;
    const SshResult<QByteArray> handle = co_await sftp->open(
        file, SftpPacket::OpenWrite | SftpPacket::OpenCreate | SftpPacket::OpenAppend, mode);
    if (!handle)
        co_return handle.error();
    QByteArray line = publicLine.trimmed().toUtf8() + '\n';
    // Without this newline the new key would run on from an unfinished last line and neither would
    // be readable as a key of its own.
    if (!existing.isEmpty() && !existing.endsWith('\n'))
        line.prepend('\n');
    // With append, the offset is the server's end of file.
    const SshError written = co_await sftp->write(*handle, quint64(existing.size()), line);
    // The handle is closed even when the write failed; the write error is then the one reported.
    const SshError closed = co_await sftp->close(*handle);
    if (written)
        co_return written;
    if (closed)
        co_return closed;
    qCInfo(lcSsh) << "public key added to" << file;
    co_return Outcome::Added;
}
