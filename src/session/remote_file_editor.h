#pragma once

#include "ssh/sftp_attributes.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class LocalEditWatcher;
class QLockFile;
class SftpClient;

// "Edit locally" for one session's remote files: a file is downloaded into
// a private folder of this editor (0700, one subfolder per file, removed
// with the editor and at the program's end), opened with the desktop's
// application for it, and every save is uploaded back.
//
// An upload goes to a temporary name beside the file and is then renamed
// over it (posix-rename@openssh.com when the server offers it, else
// remove and rename), so the file on the server is always either the old
// or the new one whole; the file's permission bits stay. Before each upload
// the server's size and modification time are compared with those of the
// copy last downloaded or uploaded: a difference means someone changed the
// file meanwhile, and the user is asked (overwrite, take the server's copy
// and reopen it, or leave both as they are).
class RemoteFileEditor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList editedFiles READ editedFiles NOTIFY editedFilesChanged)
public:
    enum class ConflictChoice
    {
        Overwrite,
        KeepServer,
        Cancel,
    };
    // The session's SFTP client as it is now (a reconnect replaces it).
    using SftpSource = std::function<QPointer<SftpClient>()>;
    // Opens a local file with the desktop's application; false when none
    // could be started.
    using Opener = std::function<bool(const QString &localPath)>;
    using ConflictAsk = std::function<QCoro::Task<ConflictChoice>(QString remotePath)>;

    explicit RemoteFileEditor(SftpSource sftp, QObject *parent = nullptr);
    // Removes the private folder with every local copy in it.
    ~RemoteFileEditor() override;

    // The opener of every editor made later (QDesktopServices::openUrl
    // unless set; an empty one restores it).
    static void setDefaultOpener(Opener opener);
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    // Without one, a file changed on the server is never overwritten.
    void setConflictAsk(ConflictAsk ask) { m_ask = std::move(ask); }
    // How long a saved file must stay quiet before it is uploaded.
    void setSettleTime(std::chrono::milliseconds settle);

    // Downloads the file, opens it and watches it. A file edited already is
    // opened again as it stands locally. The error names the file.
    QCoro::Task<SshError> open(QString remotePath);

    // The remote paths being edited, in the order they were opened.
    QStringList editedFiles() const { return m_order; }
    // The local copy of an edited file ("" when not edited).
    QString localPath(const QString &remotePath) const;
    // The private folder ("" until the first file was opened).
    QString folder() const { return m_folder; }

    // Removes the private folders of editors of processes that ended
    // without removing theirs (a crash, a killed program). Folders of a
    // running program stay. Done once before an editor makes its folder.
    static void removeAbandonedFolders(const QString &parent);

    // Names of the temporary upload files start with this, after a ".".
    static constexpr const char *kUploadSuffix = ".kestrun-edit-";

signals:
    void editedFilesChanged();
    void opened(const QString &remotePath);
    void uploaded(const QString &remotePath);
    // The server's copy replaced the local one (the user chose so).
    void reloaded(const QString &remotePath);
    // An upload or reload failed; message names the file and the reason.
    void failed(const QString &remotePath, const QString &message);

private:
    struct Entry
    {
        QString remotePath;
        QString localPath;
        // The server's file as last downloaded or uploaded.
        SftpAttributes remote;
        // The local bytes the server has now (nothing to upload while the
        // local file hashes the same).
        QByteArray syncedHash;
        bool busy = false;
        bool again = false;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    bool ensureFolder(QString *error);
    QCoro::Task<> sync(EntryPtr entry);
    QCoro::Task<SshError> upload(QPointer<SftpClient> sftp, EntryPtr entry);
    void onLocalChanged(const QString &localPath);
    bool openLocal(const QString &localPath, QString *error);
    void removeFolder();

    SftpSource m_sftp;
    Opener m_opener;
    ConflictAsk m_ask;
    LocalEditWatcher *m_watcher;
    QString m_folder;
    // Held while the folder exists: tells a later program that its owner
    // still runs.
    std::unique_ptr<QLockFile> m_lock;
    QHash<QString, EntryPtr> m_entries; // by remote path
    QStringList m_order;
};

// The pieces of an edit that touch only the server or only local files,
// as free coroutines taking everything by value.
namespace RemoteEditOps {

// Stats the file and downloads it into localPath (replacing it in one step:
// a new file is renamed over the old). The server's attributes of what was
// read, and the hash of the bytes written.
struct Downloaded
{
    SftpAttributes attributes;
    QByteArray hash;
};
QCoro::Task<SshResult<Downloaded>> download(QPointer<SftpClient> sftp, QString remotePath,
                                            QString localPath);
// SHA-256 of a local file; empty when it cannot be read.
QByteArray hashFile(const QString &localPath);

} // namespace RemoteEditOps
