#include "session/remote_file_editor.h"

#include "async/start_owned.h"
#include "core/logging.h"
#include "platform/private_folder.h"
#include "session/local_edit_watcher.h"
#include "session/transfer_names.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_packet.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QUrl>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

RemoteFileEditor::Opener &defaultOpener()
{
    static RemoteFileEditor::Opener opener;
    return opener;
}

bool desktopOpen(const QString &localPath)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(localPath));
}

SshError notConnected()
{
    return SshError(SshError::Kind::Socket, QStringLiteral("the SFTP channel is not open"));
}

// The message names the file once, whichever step failed.
QString describe(const QString &remotePath, const SshError &error)
{
    const QString message = error.message();
    return message.startsWith(remotePath) ? message : remotePath + QStringLiteral(": ") + message;
}

bool sameOnServer(const SftpAttributes &a, const SftpAttributes &b)
{
    return a.size == b.size && a.mtime == b.mtime;
}

QString tempNameBeside(const QString &remotePath)
{
    const auto [parent, name] = TransferNames::getParentDirAndFolderName(remotePath);
    const QString tag =
        QString::number(QRandomGenerator::global()->generate64(), 36).rightJustified(8, u'0');
    return TransferNames::remoteChild(
        parent, QLatin1Char('.') + name + QLatin1String(RemoteFileEditor::kUploadSuffix) + tag);
}

} // namespace

namespace RemoteEditOps {

QByteArray hashFile(const QString &localPath)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

QCoro::Task<SshResult<Downloaded>> download(QPointer<SftpClient> sftp, QString remotePath,
                                            QString localPath)
{
    if (!sftp)
        co_return notConnected();
    SshResult<QByteArray> handle = co_await sftp->open(remotePath, SftpPacket::OpenRead);
    if (!handle)
        co_return handle.error();
    if (!sftp)
        co_return notConnected();
    SshResult<SftpAttributes> attributes = co_await sftp->fstat(*handle);
    if (!sftp)
        co_return notConnected();
    if (!attributes) {
        (void)co_await sftp->close(*handle);
        co_return attributes.error();
    }
    // The editor may hold the old copy open: it must see the new one whole
    // or not at all.
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly)) {
        (void)co_await sftp->close(*handle);
        co_return SshError(
            SshError::Kind::Local,
            QStringLiteral("cannot write %1: %2").arg(localPath, file.errorString()));
    }
    const qint64 size = attributes->hasSize() ? qint64(attributes->size) : -1;
    SshError error = co_await sftp->readFile(*handle, &file, {}, size);
    if (!sftp)
        co_return notConnected();
    SshError closeError = co_await sftp->close(*handle);
    if (error || closeError)
        co_return error ? error : closeError;
    if (!file.commit())
        co_return SshError(
            SshError::Kind::Local,
            QStringLiteral("cannot write %1: %2").arg(localPath, file.errorString()));
    co_return Downloaded{*attributes, hashFile(localPath)};
}

} // namespace RemoteEditOps

RemoteFileEditor::RemoteFileEditor(SftpSource sftp, QObject *parent)
    : QObject(parent)
    , m_sftp(std::move(sftp))
    , m_opener(defaultOpener() ? defaultOpener() : Opener(&desktopOpen))
    , m_watcher(new LocalEditWatcher(this))
{
    connect(m_watcher, &LocalEditWatcher::changed, this, &RemoteFileEditor::onLocalChanged);
    // The tab may still be open when the program ends.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &RemoteFileEditor::removeFolder);
}

RemoteFileEditor::~RemoteFileEditor()
{
    // No signal from here: the owner may be half destroyed already.
    const QSignalBlocker quiet(this);
    removeFolder();
}

void RemoteFileEditor::removeAbandonedFolders(const QString &parent)
{
    const QString prefix = QStringLiteral("kestrun-edit-");
    const QFileInfoList folders = QDir(parent).entryInfoList(
        {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        if (folder.isSymLink())
            continue;
#ifdef Q_OS_UNIX
        // Only our own: the parent is shared by every user.
        if (folder.ownerId() != ::getuid())
            continue;
#endif
        QLockFile lock(folder.absoluteFilePath() + QStringLiteral("/.lock"));
        // A lock whose process is gone is stale and taken over at once; a
        // folder without one is left alone (it may be a moment old).
        if (!QFileInfo::exists(folder.absoluteFilePath() + QStringLiteral("/.lock")) ||
            !lock.tryLock(0))
            continue;
        lock.unlock();
        qCInfo(lcSession) << "removing an abandoned local edit folder" << folder.fileName();
        QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

void RemoteFileEditor::setDefaultOpener(Opener opener)
{
    defaultOpener() = std::move(opener);
}

void RemoteFileEditor::setSettleTime(std::chrono::milliseconds settle)
{
    m_watcher->setSettleTime(settle);
}

QString RemoteFileEditor::localPath(const QString &remotePath) const
{
    const EntryPtr entry = m_entries.value(remotePath);
    return entry ? entry->localPath : QString();
}

void RemoteFileEditor::removeFolder()
{
    if (m_folder.isEmpty())
        return;
    for (const EntryPtr &entry : std::as_const(m_entries))
        m_watcher->unwatch(entry->localPath);
    m_lock.reset();
    if (!QDir(m_folder).removeRecursively())
        qCWarning(lcSession) << "could not remove the local edit folder" << m_folder;
    m_folder.clear();
    m_entries.clear();
    m_order.clear();
    emit editedFilesChanged();
}

bool RemoteFileEditor::ensureFolder(QString *error)
{
    if (!m_folder.isEmpty() && QFileInfo(m_folder).isDir())
        return true;
    static bool swept = false;
    if (!std::exchange(swept, true))
        removeAbandonedFolders(QDir::tempPath());
    m_folder =
        PrivateFolder::createUnique(QDir::tempPath(), QStringLiteral("kestrun-edit-"), error);
    if (m_folder.isEmpty())
        return false;
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/.lock"));
    if (!m_lock->tryLock(0))
        qCWarning(lcSession) << "could not lock the local edit folder" << m_folder;
    return true;
}

bool RemoteFileEditor::openLocal(const QString &localPath, QString *error)
{
    if (m_opener && m_opener(localPath))
        return true;
    *error = QStringLiteral("no application could open %1").arg(localPath);
    return false;
}

QCoro::Task<SshError> RemoteFileEditor::open(QString remotePath)
{
    QPointer<RemoteFileEditor> self(this);
    QPointer<SftpClient> sftp = m_sftp ? m_sftp() : nullptr;
    if (!sftp)
        co_return SshError(SshError::Kind::Socket, describe(remotePath, notConnected()));
    // A link is edited where it points: an upload renamed over the link
    // itself would replace it with a plain file.
    SshResult<QString> real = co_await sftp->realPath(remotePath);
    if (!self || !sftp)
        co_return notConnected();
    if (!real)
        co_return SshError(real.error().kind(), describe(remotePath, real.error()));
    const QString path = *real;
    QString error;
    if (const EntryPtr entry = m_entries.value(path)) {
        if (!openLocal(entry->localPath, &error))
            co_return SshError(SshError::Kind::Local,
                               describe(path, SshError(SshError::Kind::Local, error)));
        emit opened(path);
        co_return SshError();
    }
    SshResult<SftpAttributes> attributes = co_await sftp->stat(path);
    if (!self || !sftp)
        co_return notConnected();
    if (!attributes)
        co_return SshError(attributes.error().kind(), describe(path, attributes.error()));
    if (!attributes->isRegularFile())
        co_return SshError(SshError::Kind::Local,
                           QStringLiteral("%1: not a regular file").arg(path));
    QString subfolder;
    if (ensureFolder(&error))
        subfolder = PrivateFolder::createUnique(m_folder, QStringLiteral("f"), &error);
    if (subfolder.isEmpty())
        co_return SshError(SshError::Kind::Local,
                           describe(path, SshError(SshError::Kind::Local, error)));
    const QString name = TransferNames::getParentDirAndFolderName(path).second;
    const QString local = subfolder + QLatin1Char('/') + TransferNames::sanitizeFileName(name);
    SshResult<RemoteEditOps::Downloaded> got = co_await RemoteEditOps::download(sftp, path, local);
    if (!self)
        co_return notConnected();
    if (!got) {
        QDir(subfolder).removeRecursively();
        co_return SshError(got.error().kind(), describe(path, got.error()));
    }
    // Watched before the editor starts: a quick one saves at once.
    m_watcher->watch(local);
    if (!openLocal(local, &error)) {
        m_watcher->unwatch(local);
        QDir(subfolder).removeRecursively();
        co_return SshError(SshError::Kind::Local,
                           describe(path, SshError(SshError::Kind::Local, error)));
    }
    auto entry = std::make_shared<Entry>();
    entry->remotePath = path;
    entry->localPath = local;
    entry->remote = got->attributes;
    entry->syncedHash = got->hash;
    m_entries.insert(path, entry);
    m_order.append(path);
    qCInfo(lcSession) << "editing locally" << path;
    emit editedFilesChanged();
    emit opened(path);
    co_return SshError();
}

void RemoteFileEditor::onLocalChanged(const QString &localPath)
{
    for (const EntryPtr &entry : std::as_const(m_entries)) {
        if (entry->localPath == localPath) {
            startOwned(
                this, sync(entry), [] {}, QStringLiteral("RemoteFileEditor::sync"));
            return;
        }
    }
}

QCoro::Task<> RemoteFileEditor::sync(EntryPtr entry)
{
    if (entry->busy) {
        // One upload of a file at a time; the save that came meanwhile goes
        // up after it.
        entry->again = true;
        co_return;
    }
    entry->busy = true;
    QPointer<RemoteFileEditor> self(this);
    do {
        entry->again = false;
        const QByteArray hash = RemoteEditOps::hashFile(entry->localPath);
        // Missing: an editor between writing its new file and renaming it
        // over; the rename is a change of its own.
        if (hash.isEmpty() || hash == entry->syncedHash)
            continue;
        QPointer<SftpClient> sftp = m_sftp ? m_sftp() : nullptr;
        if (!sftp) {
            emit failed(entry->remotePath, describe(entry->remotePath, notConnected()));
            break;
        }
        SshResult<SftpAttributes> now = co_await sftp->stat(entry->remotePath);
        if (!self)
            co_return;
        bool changed = false;
        if (now) {
            changed = !sameOnServer(*now, entry->remote);
        } else if (now.error().kind() == SshError::Kind::Sftp &&
                   now.error().sftpStatus() == SftpPacket::NoSuchFile) {
            changed = true; // removed on the server meanwhile
        } else {
            emit failed(entry->remotePath, describe(entry->remotePath, now.error()));
            break;
        }
        if (changed) {
            qCInfo(lcSession) << "changed on the server meanwhile:" << entry->remotePath;
            ConflictChoice choice = ConflictChoice::Cancel;
            if (m_ask) {
                QCoro::Task<ConflictChoice> asked = m_ask(entry->remotePath);
                choice = co_await std::move(asked);
                if (!self)
                    co_return;
            }
            if (choice == ConflictChoice::Cancel)
                break;
            if (choice == ConflictChoice::KeepServer) {
                sftp = m_sftp ? m_sftp() : nullptr;
                SshResult<RemoteEditOps::Downloaded> got =
                    co_await RemoteEditOps::download(sftp, entry->remotePath, entry->localPath);
                if (!self)
                    co_return;
                if (!got) {
                    emit failed(entry->remotePath, describe(entry->remotePath, got.error()));
                    break;
                }
                entry->remote = got->attributes;
                entry->syncedHash = got->hash;
                QString error;
                if (!openLocal(entry->localPath, &error))
                    emit failed(
                        entry->remotePath,
                        describe(entry->remotePath, SshError(SshError::Kind::Local, error)));
                emit reloaded(entry->remotePath);
                continue;
            }
        }
        SshError error = co_await upload(sftp, entry);
        if (!self)
            co_return;
        if (error) {
            qCWarning(lcSession) << "upload after a local edit failed:" << error.message();
            emit failed(entry->remotePath, describe(entry->remotePath, error));
            break;
        }
        qCInfo(lcSession) << "uploaded a local edit of" << entry->remotePath;
        emit uploaded(entry->remotePath);
    } while (entry->again);
    entry->busy = false;
}

QCoro::Task<SshError> RemoteFileEditor::upload(QPointer<SftpClient> sftp, EntryPtr entry)
{
    if (!sftp)
        co_return notConnected();
    const QString target = entry->remotePath;
    const QByteArray hash = RemoteEditOps::hashFile(entry->localPath);
    QFile source(entry->localPath);
    if (!source.open(QIODevice::ReadOnly))
        co_return SshError(
            SshError::Kind::Local,
            QStringLiteral("cannot read %1: %2").arg(entry->localPath, source.errorString()));
    SftpAttributes mode;
    mode.flags = SftpAttributes::Permissions;
    mode.permissions = entry->remote.hasPermissions() ? (entry->remote.permissions & 07777) : 0644;
    const QString temp = tempNameBeside(target);
    SshResult<QByteArray> handle = co_await sftp->open(
        temp, SftpPacket::OpenWrite | SftpPacket::OpenCreate | SftpPacket::OpenExclusive, mode);
    if (!sftp)
        co_return notConnected();
    if (!handle)
        co_return handle.error();
    SshError error = co_await sftp->writeFile(*handle, &source);
    if (!sftp)
        co_return notConnected();
    // The mode given to open passed through the server's umask.
    if (!error)
        error = co_await sftp->fsetStat(*handle, mode);
    if (!sftp)
        co_return notConnected();
    SshError closeError = co_await sftp->close(*handle);
    if (!sftp)
        co_return notConnected();
    if (!error)
        error = closeError;
    if (!error) {
        if (sftp->hasExtension("posix-rename@openssh.com")) {
            error = co_await sftp->posixRename(temp, target);
        } else {
            // Not atomic, but a v3 rename refuses an existing target.
            SshError removed = co_await sftp->remove(target);
            if (!sftp)
                co_return notConnected();
            if (removed && removed.sftpStatus() != SftpPacket::NoSuchFile)
                error = removed;
            else
                error = co_await sftp->rename(temp, target);
        }
        if (!sftp)
            co_return notConnected();
    }
    if (error) {
        (void)co_await sftp->remove(temp);
        co_return error;
    }
    SshResult<SftpAttributes> now = co_await sftp->stat(target);
    if (!sftp)
        co_return notConnected();
    if (!now)
        co_return now.error();
    entry->remote = *now;
    entry->syncedHash = hash;
    co_return SshError();
}
