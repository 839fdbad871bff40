#pragma once

#include "ssh/ssh_error.h"
#include "ssh/ssh_result.h"
#include "ui/files/file_transfer_actions.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>

class BusySpinner;
struct FileModel;
class FileExplorerState;
class FileListModel;
class FileListView;
class LocalEditStrip;
class MyTerm;
class PathBar;
class QMenu;
class QTemporaryDir;
class QStackedWidget;
class QTimer;
class QToolButton;
class SftpClient;

// The "文件" panel beside an SSH terminal: one remote folder listed over the
// session's SFTP channel, with navigation (into a folder, up, a typed path)
// and actions on the selected entries (open, rename, delete with the content
// of folders, download, permissions, copy path) and on the folder (upload,
// new folder, new file). Local files dropped onto it are uploaded; rows
// dragged out arrive as local copies. It starts listing once the session
// knows the shell's folder, and follows the shell through
// performSomeAction().
//
// Every action that changes the remote folder lists it again; a failed
// action or listing keeps the rows and tells the user in an alert that
// names the path and the whole reason.
class FileExplorer : public QWidget
{
    Q_OBJECT
public:
    // The session must outlive the browser (the terminal view owns both).
    // A local shell (port 0) never lists anything.
    explicit FileExplorer(MyTerm *term, QWidget *parent = nullptr);
    ~FileExplorer() override;

    void setTransferActions(FileTransferActions actions);
    const FileTransferActions &transferActions() const { return m_actions; }

    FileExplorerState *state() const { return m_state; }
    FileListModel *model() const { return m_model; }
    FileListView *listView() const { return m_list; }
    PathBar *pathBar() const { return m_pathBar; }
    // Whether the start-up timer still waits for the session.
    bool startupTimerActive() const;

    // Lists a folder; on success it becomes currentDirectory.
    void loadFiles(const QString &path);
    // Into the row's folder.
    void navigateTo(const QString &name);
    // To a typed path, exactly as typed.
    void navigateToPath(const QString &path);
    // To the parent folder; nothing at "/".
    void backNavigate();
    // Lists the shell's folder as the session tracks it (after a cd).
    void performSomeAction();

    // The row actions, by entry name.
    void renames(const QString &name);
    void removes(const QString &name, bool isFolder);
    void download(const QString &name, bool isFolder);
    // A file row opened (Enter, double-click, the menu's "打开"): edit it
    // locally.
    void openFile(const FileModel &entry);
    void openFile(const QString &name);
    // A row opened: a folder is listed, anything else goes to openFile.
    void openEntry(const FileModel &entry);

    // The selected rows (the current row when none is selected).
    QList<FileModel> selectedEntries() const;
    // The actions on several entries of the folder shown. Deleting asks
    // once, naming how many files and folders lie inside the folders; it
    // removes each folder's content first.
    void removeEntries(const QList<FileModel> &entries);
    void downloadEntries(const QList<FileModel> &entries);
    // Asks for a local folder and copies the entries (folders whole) into it.
    void downloadEntriesTo(const QList<FileModel> &entries);
    // The permissions dialog, applied to every entry.
    void changePermissions(const QList<FileModel> &entries);
    // The entries' full paths on the clipboard, one a line.
    void copyPaths(const QList<FileModel> &entries);
    void createFile();
    // Local files and folders to upload into the folder shown.
    void uploadLocalPaths(const QStringList &paths);
    LocalEditStrip *localEdit() const { return m_localEdit; }
    // The toolbar actions.
    void upload();
    // Asks for a local folder and uploads it whole into the folder shown.
    void uploadFolder();
    void createFolder();
    // Shows or hides the names starting with "." (shown unless set).
    void setShowHidden(bool show);
    bool showHidden() const { return m_showHidden; }
    // Lists the folder again.
    void refresh();
    // A command line was confirmed in the shell: its folder is listed again
    // a moment later when it is the folder shown (a `touch`, an `rm`).
    void refreshAfterCommand();

    // The start-up timer's period (1 s unless set; tests shorten it).
    static void setStartupTickInterval(std::chrono::milliseconds interval);
    static constexpr int kMaxStartupTicks = 11;

signals:
    // A listing ended; ok false when it failed and the rows were kept.
    void loadFinished(const QString &path, bool ok);
    // A row or toolbar action ended, whatever its outcome (cancelled,
    // nothing to do, failed, or done and listed again).
    void actionFinished();
    // A drag out of the list is about to start with these local copies.
    void dragOutReady(const QStringList &localPaths);

private:
    void buildUi();
    void startUp();
    void onStartupTick();
    // Who asked for a listing decides how loudly its failure is told.
    enum class ListingCause
    {
        User,
        Shell,
    };
    void listFolder(const QString &path, ListingCause cause);
    void onListed(const QString &path, const SshResult<QList<FileModel>> &result,
                  ListingCause cause);
    void showRowMenu(int row, const QPoint &globalPos);
    void onDragOut();
    void startDragOut(const QStringList &localPaths);
    QString pathOf(const QString &name) const;
    void onRowClicked(int row);
    void afterChange(const SshError &error, const QString &failTitle);
    // Asks for a name, then makes the entry in the folder shown when asked.
    void askNameAndCreate(const QString &title, const QString &messageOfFolder, const QString &hint,
                          QCoro::Task<SshError> (*make)(QPointer<SftpClient>, QString),
                          const QString &failTitle);
    void showRows();
    QPointer<SftpClient> sftp() const;

    QPointer<MyTerm> m_term;
    FileExplorerState *m_state;
    FileListModel *m_model;
    PathBar *m_pathBar;
    QToolButton *m_back;
    QToolButton *m_upload;
    QToolButton *m_uploadFolder;
    QToolButton *m_newFolder;
    QToolButton *m_hidden;
    QToolButton *m_refresh;
    QTimer *m_afterCommand = nullptr;
    // The last listing whole, hidden names included.
    QList<FileModel> m_listed;
    bool m_showHidden = true;
    QStackedWidget *m_stack;
    BusySpinner *m_spinner;
    FileListView *m_list;
    LocalEditStrip *m_localEdit;
    QElapsedTimer m_rowsShown;
    QPointer<QMenu> m_menu;
    QTimer *m_startupTimer = nullptr;
    FileTransferActions m_actions;
    int m_listingsInFlight = 0;
    // The local copies of the last rows dragged out; a drop target copies
    // them from here, so they stay until the next drag or the browser goes.
    std::unique_ptr<QTemporaryDir> m_dragCopies;
    // What m_dragCopies holds (folder, names, sizes and times), so the same
    // rows dragged again start at once.
    QString m_dragKey;
    QStringList m_dragPaths;
    bool m_fetchingDrag = false;
    bool m_everListed = false;
};
