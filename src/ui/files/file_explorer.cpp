/*
 * Browses a session's remote folder over SFTP and runs file actions on it: open, rename, delete,
 * permissions, upload, download and dragging out. Listings go through listFolder() to onListed(),
 * which alone moves the current directory and refills the rows. The panel follows the shell at
 * startup and after commands, and the user's navigation otherwise. Actions resolve their paths
 * before they ask or await anything, then run as coroutines whose results come back to the panel;
 * changes to remote entries end in afterChange(), which lists the folder again on success.
 */
#include "ui/files/file_explorer.h"

#include "async/start_owned.h"
#include "core/folder_pick_prompt.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/text_input_prompt.h"
#include "core/translator.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "session/transfer_names.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/svg_icon.h"
#include "ui/dialogs/message_box.h"
#include "ui/files/file_explorer_state.h"
#include "ui/files/file_list_model.h"
#include "ui/files/file_list_view.h"
#include "ui/files/local_edit_strip.h"
#include "ui/files/path_bar.h"
#include "ui/files/permissions_dialog.h"
#include "ui/files/remote_file_ops.h"
#include "ui/files/remote_path.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Shared by all explorers and read in startUp(), so a new interval affects panels that start
// afterwards, not a timer already running.
std::chrono::milliseconds &startupTickInterval()
{
    static std::chrono::milliseconds interval{1000};
    return interval;
}

QToolButton *toolButton(const QString &icon, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(SvgIcon::icon(icon, 18, QColor(255, 255, 255, 190)));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

FileExplorer::FileExplorer(MyTerm *term, QWidget *parent)
    : QWidget(parent)
    , m_term(term)
    , m_state(new FileExplorerState(this))
    , m_model(new FileListModel(this))
{
    setObjectName(QStringLiteral("fileExplorer"));
    buildUi();
    // Start once the panel has been laid out, as its first frame goes up.
    QTimer::singleShot(0, this, &FileExplorer::startUp);
}

FileExplorer::~FileExplorer() = default;

// Resolves against the folder shown at the moment of the call. Actions that wait for a dialog or
// the server have to call it beforehand and keep the result.
QString FileExplorer::pathOf(const QString &name) const
{
    return RemotePath::join(m_state->currentDirectory(), name);
}

void FileExplorer::setStartupTickInterval(std::chrono::milliseconds interval)
{
    startupTickInterval() = interval;
}

void FileExplorer::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(4);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(2);
    m_back = toolButton(QStringLiteral("arrow_back"), QStringLiteral("backButton"), this);
    m_pathBar = new PathBar(this);
    // The panel's texts are shown as they stand, not translated.
    m_upload = toolButton(QStringLiteral("upload"), QStringLiteral("uploadButton"), this);
    m_upload->setToolTip(i18n(QStringLiteral("上传文件")));
    m_uploadFolder =
        toolButton(QStringLiteral("upload_folder"), QStringLiteral("uploadFolderButton"), this);
    m_uploadFolder->setToolTip(i18n(QStringLiteral("上传文件夹")));
    m_newFolder =
        toolButton(QStringLiteral("create_new_folder"), QStringLiteral("newFolderButton"), this);
    m_newFolder->setToolTip(i18n(QStringLiteral("创建文件夹")));
    m_hidden = toolButton(QStringLiteral("visibility"), QStringLiteral("hiddenButton"), this);
    m_hidden->setCheckable(true);
    m_hidden->setChecked(m_showHidden);
    m_hidden->setToolTip(i18n(QStringLiteral("显示隐藏文件")));
    m_refresh = toolButton(QStringLiteral("refresh"), QStringLiteral("refreshButton"), this);
    m_refresh->setToolTip(i18n(QStringLiteral("刷新")));
    toolbar->addWidget(m_back);
    toolbar->addWidget(m_pathBar, 1);
    toolbar->addWidget(m_hidden);
    toolbar->addWidget(m_refresh);
    toolbar->addWidget(m_upload);
    toolbar->addWidget(m_uploadFolder);
    toolbar->addWidget(m_newFolder);
    layout->addLayout(toolbar);

    m_stack = new QStackedWidget(this);
    m_list = new FileListView(m_model, m_stack);
    auto *spinnerPage = new QWidget(m_stack);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    m_spinner = new BusySpinner(spinnerPage);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    m_spinner->setFixedSize(32, 32);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_list);
    m_stack->addWidget(spinnerPage);
    layout->addWidget(m_stack, 1);
    // Passed as a function rather than a pointer: the SFTP channel is usually not open yet when
    // the panel is built, so it has to be looked up at the time of use.
    m_localEdit = new LocalEditStrip([this] { return sftp(); }, this);
    layout->addWidget(m_localEdit);

    connect(m_back, &QToolButton::clicked, this, &FileExplorer::backNavigate);
    connect(m_upload, &QToolButton::clicked, this, &FileExplorer::upload);
    connect(m_uploadFolder, &QToolButton::clicked, this, &FileExplorer::uploadFolder);
    connect(m_newFolder, &QToolButton::clicked, this, &FileExplorer::createFolder);
    connect(m_hidden, &QToolButton::toggled, this, &FileExplorer::setShowHidden);
    connect(m_refresh, &QToolButton::clicked, this, &FileExplorer::refresh);
    connect(m_pathBar, &PathBar::pathEntered, this, &FileExplorer::navigateToPath);
    connect(m_list, &FileListView::rowClicked, this, &FileExplorer::onRowClicked);
    connect(m_list, &FileListView::menuRequested, this, &FileExplorer::showRowMenu);
    // Row numbers from the view index the model's rows, not m_listed, which also holds the hidden
    // entries and is therefore numbered differently.
    connect(m_list, &FileListView::openRequested, this,
            [this](int row) { openEntry(m_model->files().at(row)); });
    connect(m_list, &FileListView::upRequested, this, &FileExplorer::backNavigate);
    connect(m_list, &FileListView::deleteRequested, this,
            [this] { removeEntries(selectedEntries()); });
    connect(m_list, &FileListView::renameRequested, this,
            [this](int row) { renames(m_model->files().at(row).name); });
    connect(m_list, &FileListView::refreshRequested, this, &FileExplorer::refresh);
    connect(m_list, &FileListView::localPathsDropped, this, &FileExplorer::uploadLocalPaths);
    connect(m_list, &FileListView::dragOutRequested, this, &FileExplorer::onDragOut);
    connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex &index) {
        // The second click of a double-click that opened a folder may land
        // on a file of the folder just listed.
        const QList<FileModel> &files = m_model->files();
        // showRows() restarts this clock. With a double-click interval of 400 ms, an activation
        // 150 ms after new rows appeared is dropped, while one after 500 ms opens the file.
        if (m_rowsShown.isValid() && m_rowsShown.elapsed() < QApplication::doubleClickInterval())
            return;
        // Folders are left out because the single click in onRowClicked() already opens them. The
        // row is checked against the present list, which may have become shorter.
        if (index.row() >= 0 && index.row() < files.size() && !files.at(index.row()).isFolder())
            openFile(files.at(index.row()).name);
    });
    connect(m_state, &FileExplorerState::loadingChanged, this, [this, spinnerPage](bool loading) {
        m_stack->setCurrentWidget(loading ? spinnerPage : static_cast<QWidget *>(m_list));
    });
    connect(m_state, &FileExplorerState::currentDirectoryChanged, m_pathBar,
            &PathBar::setDirectory);
}

// Any of the actions may be left unset; each one is tested where it is used.
void FileExplorer::setTransferActions(FileTransferActions actions)
{
    m_actions = std::move(actions);
}

bool FileExplorer::startupTimerActive() const
{
    return m_startupTimer && m_startupTimer->isActive();
}

// Looked up anew for each operation instead of being stored, since the channel appears some time
// after login. The result is null without a session.
QPointer<SftpClient> FileExplorer::sftp() const
{
    return m_term ? m_term->sshFtp() : nullptr;
}

// Shows the spinner and polls until the session has both an SFTP channel and a known folder.
// Without a session, or with port 0, neither the spinner nor the timer is started.
void FileExplorer::startUp()
{
    if (!m_term || m_term->account()->port == 0)
        return;
    m_state->setLoading(true);
    m_startupTimer = new QTimer(this);
    m_startupTimer->setInterval(startupTickInterval());
    connect(m_startupTimer, &QTimer::timeout, this, &FileExplorer::onStartupTick);
    m_startupTimer->start();
    // A login that outlasts the timer (a slow server, a credentials dialog
    // left open) would otherwise leave the spinner up until the user
    // navigates: the first folder the session learns starts the browser
    // whenever it comes, if nothing has been listed by then.
    connect(m_term->termInfo(), &TermInfo::currentDirectoryChanged, this, [this] {
        // While the timer runs, its ticks do this job, and a listing in flight will settle the
        // matter itself; without these tests the first folder could be listed twice.
        if (!m_everListed && !startupTimerActive() && m_listingsInFlight == 0)
            performSomeAction();
    });
}

void FileExplorer::onStartupTick()
{
    m_state->setInitTicks(m_state->initTicks() + 1);
    // Stopped before the checks below, not after them, so the last permitted tick can still find
    // the channel open and start the listing.
    if (m_state->initTicks() >= kMaxStartupTicks)
        m_startupTimer->stop(); // this tick still runs
    if (!sftp()) {
        qCInfo(lcUi) << "Failed to initialize SSH FTP: "
                     << "the session's SFTP channel is not open yet";
        return;
    }
    TermInfo *info = m_term->termInfo();
    // Both are needed: a channel alone does not say which folder to show. If either is missing,
    // the next tick tries again.
    if (info->present() && !info->currentDirectory().isEmpty()) {
        m_startupTimer->stop();
        performSomeAction();
    }
}

// The entry for listings the user caused, including those after an upload or a change; a failure
// is therefore shown as an alert.
void FileExplorer::loadFiles(const QString &path)
{
    listFolder(path, ListingCause::User);
}

// Starts one listing and counts it. The directory stays as it was until onListed() has a result,
// so a refused folder leaves the browser where it is. The callback captures plain this, which
// relies on startOwned dropping it once the panel is gone.
void FileExplorer::listFolder(const QString &path, ListingCause cause)
{
    // Raised here and lowered once in onListed(), on success and failure alike; a path that
    // skipped the decrement would leave the spinner up for good.
    ++m_listingsInFlight;
    m_state->setLoading(true);
    // Overlapping listings are not serialised: the last to finish decides.
    startOwned(
        this, RemoteFileOps::list(sftp(), path),
        [this, path, cause](SshResult<QList<FileModel>> result) { onListed(path, result, cause); },
        QStringLiteral("FileExplorer::loadFiles"));
}

// Takes over the path and rows on success; on failure it keeps the old ones and reports the
// reason. The path comes from the request, not from the current state, because another listing may
// have finished in between.
void FileExplorer::onListed(const QString &path, const SshResult<QList<FileModel>> &result,
                            ListingCause cause)
{
    if (result) {
        m_everListed = true;
        m_state->setCurrentDirectory(path);
        m_pathBar->setText(path);
        // The bar also listens to currentDirectoryChanged, but a refresh of the same folder does
        // not change the directory, so the bar is set directly as well.
        m_pathBar->setDirectory(path);
        // The complete listing is kept, hidden entries included, so that showing or hiding them
        // needs no new request to the server.
        m_listed = *result;
        showRows();
    } else {
        qCWarning(lcUi) << "Failed to load files: " << result.error().message();
        // A folder the user asked for gets the whole reason in an alert; one
        // the browser lists on its own (following the shell, after a
        // command) only a toast, so a session without SFTP, or a shell in a
        // folder the server will not list, never stops the typing with a
        // dialog after every cd.
        if (cause == ListingCause::User)
            Notices::showAlert(i18n(QStringLiteral("读取目录失败")), result.error().message());
        else
            Notices::showToastFail(i18n(QStringLiteral("读取目录失败")), result.error().message());
        // The field may show a typed path that was refused: show the listed
        // folder again.
        m_pathBar->setDirectory(m_state->currentDirectory());
    }
    // With two overlapping listings the count goes from 2 to 1 at the first result, and the
    // spinner stays; the second result brings it to 0 and shows the list.
    if (--m_listingsInFlight == 0)
        m_state->setLoading(false);
    // Emitted last, so that listeners find the directory, the rows and the loading state already
    // settled.
    emit loadFinished(path, result.ok());
}

// Refills the model from m_listed and replaces its rows, so row numbers taken before the call may
// point to other entries afterwards.
void FileExplorer::showRows()
{
    // Starts the clock that makes the activated handler ignore the tail of a double-click.
    m_rowsShown.start();
    if (m_showHidden) {
        m_model->setFiles(m_listed);
        return;
    }
    QList<FileModel> shown;
    // Hidden is judged by the name alone: ".bashrc" is left out, "notes.txt" stays.
    for (const FileModel &row : std::as_const(m_listed))
        if (!row.name.startsWith(QLatin1Char('.')))
            shown.append(row);
    m_model->setFiles(shown);
}

void FileExplorer::setShowHidden(bool show)
{
    // Also ends a loop: setChecked() below emits toggled, which calls this method again. By then
    // m_showHidden already holds the new value, so the nested call returns here; the assignment
    // has to stay ahead of setChecked().
    if (show == m_showHidden)
        return;
    m_showHidden = show;
    m_hidden->setChecked(show);
    showRows();
}

void FileExplorer::refresh()
{
    // Before the first successful listing there is no folder to list again, and the startup path
    // is still responsible.
    if (m_everListed)
        loadFiles(m_state->currentDirectory());
}

// Schedules a quiet listing of the shell's folder. Each call restarts the single-shot timer, so a
// burst is merged: commands at 0 ms and 500 ms give one listing at 1200 ms.
void FileExplorer::refreshAfterCommand()
{
    if (!m_afterCommand) {
        m_afterCommand = new QTimer(this);
        m_afterCommand->setSingleShot(true);
        // After the shell's folder was read again (its own quick look), so a
        // cd that comes with the command is listed once, not twice.
        m_afterCommand->setInterval(700);
        connect(m_afterCommand, &QTimer::timeout, this, [this] {
            // Tested when the timer fires, not when it was started: the user may have browsed
            // elsewhere by then, and a command in the shell must not refresh a folder it did not
            // run in. A listing already in flight makes another one unnecessary.
            if (m_term && m_everListed && m_listingsInFlight == 0 &&
                m_state->currentDirectory() == m_term->termInfo()->currentDirectory())
                listFolder(m_state->currentDirectory(), ListingCause::Shell);
        });
    }
    m_afterCommand->start();
}

// Only requests the listing; the current directory changes when the server has answered, so two
// quick calls both resolve against the same folder.
void FileExplorer::navigateTo(const QString &name)
{
    qCInfo(lcUi) << "Navigating to " << name;
    loadFiles(RemotePath::join(m_state->currentDirectory(), name));
}

void FileExplorer::navigateToPath(const QString &path)
{
    qCInfo(lcUi) << "Navigating to full path: " << path;
    loadFiles(path);
}

void FileExplorer::backNavigate()
{
    // The root has no parent, so going up from there makes no request.
    if (m_state->currentDirectory() == QLatin1String("/"))
        return;
    loadFiles(RemotePath::parent(m_state->currentDirectory()));
}

// Lists the folder the shell is in. It counts as the browser's own listing, so a failure gives a
// toast instead of an alert. With no session or no known folder it does nothing.
void FileExplorer::performSomeAction()
{
    if (!m_term)
        return;
    const QString path = m_term->termInfo()->currentDirectory();
    if (path.isEmpty())
        return;
    listFolder(path, ListingCause::Shell);
}

// A single click opens a folder; on a file it only leaves the selection to the view, and opening
// waits for the activation.
void FileExplorer::onRowClicked(int row)
{
    const FileModel &file = m_model->files().at(row);
    if (file.isFolder())
        navigateTo(file.name);
}

void FileExplorer::openEntry(const FileModel &entry)
{
    if (entry.isFolder())
        navigateTo(entry.name);
    else
        openFile(entry);
}

void FileExplorer::openFile(const FileModel &entry)
{
    openFile(entry.name);
}

// Returns copies of the selected rows, or the current row when nothing is selected, as after
// moving by keyboard. The result is empty only if there is no current row either. Being copies,
// the entries stay valid when a later listing replaces the model's rows.
QList<FileModel> FileExplorer::selectedEntries() const
{
    QList<FileModel> entries;
    const QList<FileModel> &files = m_model->files();
    for (const int row : m_list->selectedRows())
        entries.append(files.at(row));
    const QModelIndex current = m_list->currentIndex();
    if (entries.isEmpty() && current.isValid())
        entries.append(files.at(current.row()));
    return entries;
}

// Builds the menu for a row, or for the empty area when row is negative; then only the actions on
// the folder itself are offered. A click on a row acts on the whole selection, not just on that
// row.
void FileExplorer::showRowMenu(int row, const QPoint &globalPos)
{
    if (m_menu)
        m_menu->close();
    // The entries are taken now: a listing while the menu is open must not
    // change what its actions apply to.
    const QList<FileModel> entries = row < 0 ? QList<FileModel>() : selectedEntries();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("fileRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Gives each action an object name, so it can be found independently of its translated text.
    // The slots capture the entries by value, since this function returns while the menu is still
    // open.
    const auto add = [this, menu](const QString &text, const char *objectName, auto slot) {
        QAction *action = menu->addAction(text, this, slot);
        action->setObjectName(QLatin1String(objectName));
        return action;
    };
    // The menu's texts follow the interface language, the panel's first
    // three with the rest, so one menu never mixes two languages.
    if (!entries.isEmpty()) {
        // Open and rename make sense for a single entry; the actions below take any number.
        if (entries.size() == 1) {
            const FileModel file = entries.first();
            add(i18n(QStringLiteral("打开")), "openAction", [this, file] { openEntry(file); });
            add(i18n(QStringLiteral("重命名")), "renameAction",
                [this, file] { renames(file.name); });
        }
        add(i18n(QStringLiteral("删除")), "deleteAction",
            [this, entries] { removeEntries(entries); });
        add(i18n(QStringLiteral("下载")), "downloadAction",
            [this, entries] { downloadEntries(entries); });
        add(i18n(QStringLiteral("下载到…")), "downloadToAction",
            [this, entries] { downloadEntriesTo(entries); });
        add(i18n(QStringLiteral("权限…")), "permissionsAction",
            [this, entries] { changePermissions(entries); });
        add(i18n(QStringLiteral("复制路径")), "copyPathAction",
            [this, entries] { copyPaths(entries); });
        menu->addSeparator();
    }
    add(i18n(QStringLiteral("新建文件夹")), "newFolderAction", [this] { createFolder(); });
    add(i18n(QStringLiteral("新建文件")), "newFileAction", [this] { createFile(); });
    add(i18n(QStringLiteral("刷新")), "refreshAction", [this] { refresh(); });
    m_menu = menu;
    menu->popup(globalPos);
}

// Hands the entries over one by one. download() signals for each of them, so three entries produce
// three actionFinished signals.
void FileExplorer::downloadEntries(const QList<FileModel> &entries)
{
    for (const FileModel &entry : entries)
        download(entry.name, entry.isFolder());
}

void FileExplorer::copyPaths(const QList<FileModel> &entries)
{
    QStringList paths;
    for (const FileModel &entry : entries)
        paths.append(pathOf(entry.name));
    // With no entries the path of the shown folder is copied, so the clipboard does not end up
    // empty.
    if (paths.isEmpty())
        paths.append(m_state->currentDirectory());
    QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
    emit actionFinished();
}

// Deletes after one question for the whole selection. A first coroutine counts what the folders
// contain, its result words the question, and a second coroutine removes the entries once the user
// agrees. The paths are fixed at the start and passed through all three stages, so browsing
// elsewhere in the meantime does not change what is deleted.
void FileExplorer::removeEntries(const QList<FileModel> &entries)
{
    if (entries.isEmpty())
        return;
    // A lone file contains nothing to count, so it takes the shorter way with its own wording.
    if (entries.size() == 1 && !entries.first().isFolder()) {
        removes(entries.first().name, false);
        return;
    }
    // Parallel lists: folders.at(i) tells whether paths.at(i) is a folder, so both have to grow
    // together.
    QStringList paths;
    QList<bool> folders;
    for (const FileModel &entry : entries) {
        paths.append(pathOf(entry.name));
        folders.append(entry.isFolder());
    }
    QPointer<FileExplorer> self(this);
    // The count comes first, so the one question names what goes.
    startOwned(
        this,
        [](QPointer<SftpClient> sftp, QStringList paths,
           QList<bool> folders) -> QCoro::Task<SshResult<int>> {
            // The lambda takes its values as parameters, not captures: parameters are copied into
            // the coroutine's frame, while captures would disappear with the temporary lambda at
            // the first suspension.
            int inside = 0;
            for (qsizetype i = 0; i < paths.size(); ++i) {
                if (!folders.at(i))
                    continue;
                SshResult<int> count = co_await RemoteFileOps::countTree(sftp, paths.at(i));
                if (!count)
                    co_return count.error();
                inside += *count;
            }
            co_return inside;
        }(sftp(), paths, folders),
        [this, paths, folders](SshResult<int> inside) {
            // If the contents cannot be counted, no question is asked and nothing is deleted,
            // since the question could not say how much would go.
            if (!inside) {
                afterChange(inside.error(), QStringLiteral("删除失败"));
                return;
            }
            // The wording depends on the number of entries and on what they contain. One folder
            // holding 12 entries names its path and the 12; two files and a folder holding 5 give
            // "3 items" with 5 inside; three plain files give just the 3.
            QString message;
            if (paths.size() == 1 && *inside == 0) {
                message = i18n(QStringLiteral("该操作将删除目录:%1,是否确定？")).arg(paths.first());
            } else if (paths.size() == 1) {
                message = i18n(QStringLiteral(
                                   "该操作将删除目录:%1（其中共 %2 个文件和文件夹）,是否确定？"))
                              .arg(paths.first())
                              .arg(*inside);
            } else if (*inside == 0) {
                message = i18n(QStringLiteral("该操作将删除 %1 项,是否确定？")).arg(paths.size());
            } else {
                message = i18n(QStringLiteral(
                                   "该操作将删除 %1 项（其中共 %2 个文件和文件夹）,是否确定？"))
                              .arg(paths.size())
                              .arg(*inside);
            }
            QPointer<FileExplorer> self(this);
            MessageBox::confirm(this, i18n(QStringLiteral("删除")), message,
                                i18n(QStringLiteral("取消")), i18n(QStringLiteral("确定")),
                                [self, paths, folders](MessageBox::Answer answer) {
                                    // The answer arrives through the message box's callback, which
                                    // is not tied to this panel, so the panel may be gone by then.
                                    if (!self)
                                        return;
                                    if (answer != MessageBox::Ok) {
                                        emit self->actionFinished();
                                        return;
                                    }
                                    startOwned(
                                        self.data(),
                                        [](QPointer<SftpClient> sftp, QStringList paths,
                                           QList<bool> folders) -> QCoro::Task<SshError> {
                                            // Entries are removed one after another and the first
                                            // error ends the run; those removed before it stay
                                            // removed.
                                            for (qsizetype i = 0; i < paths.size(); ++i) {
                                                SshError error = co_await RemoteFileOps::removeTree(
                                                    sftp, paths.at(i), folders.at(i));
                                                if (error)
                                                    co_return error;
                                            }
                                            co_return SshError();
                                        }(self->sftp(), paths, folders),
                                        [self](SshError error) {
                                            self->afterChange(error, QStringLiteral("删除失败"));
                                        },
                                        QStringLiteral("FileExplorer::removeEntries"));
                                });
        },
        QStringLiteral("FileExplorer::removeEntries"));
}

// Copies the entries into a local folder chosen by the user. Remote paths are resolved before the
// picker opens; the local ones can only be built after it, from the names kept here.
void FileExplorer::downloadEntriesTo(const QList<FileModel> &entries)
{
    if (entries.isEmpty())
        return;
    QStringList remotes;
    QList<bool> folders;
    QStringList names;
    for (const FileModel &entry : entries) {
        remotes.append(pathOf(entry.name));
        folders.append(entry.isFolder());
        // The names come from the server and become part of a local path, so they are passed
        // through sanitizeFileName first. The remote path keeps the original name.
        names.append(TransferNames::sanitizeFileName(entry.name));
    }
    startOwned(
        this, FolderPickPrompt::pickFolder(i18n(QStringLiteral("选择下载位置"))),
        [this, remotes, folders, names](QString local) {
            // An empty path means that the picker was cancelled. The action still counts as
            // finished, so listeners get their signal.
            if (local.isEmpty()) {
                emit actionFinished();
                return;
            }
            startOwned(
                this,
                [](QPointer<SftpClient> sftp, QStringList remotes, QList<bool> folders,
                   QStringList locals) -> QCoro::Task<SshError> {
                    // Fetched in sequence up to the first error. The copies completed before it
                    // are left in the chosen folder.
                    for (qsizetype i = 0; i < remotes.size(); ++i) {
                        SshError error = co_await RemoteFileOps::fetchTree(
                            sftp, remotes.at(i), locals.at(i), folders.at(i));
                        if (error)
                            co_return error;
                    }
                    co_return SshError();
                }(sftp(), remotes, folders,
                                       [&] {
                                           // Built in the order of names, so that locals.at(i) is
                                           // the target of remotes.at(i).
                                           QStringList locals;
                                           for (const QString &name : names)
                                               locals.append(QDir(local).filePath(name));
                                           return locals;
                                       }()),
                [this, local](SshError error) {
                    if (error) {
                        qCWarning(lcUi) << "download to a folder failed:" << error.message();
                        Notices::showAlert(i18n(QStringLiteral("下载失败")), error.message());
                    } else {
                        Notices::showToastSuccess(i18n(QStringLiteral("下载完成")), local);
                    }
                    emit actionFinished();
                },
                QStringLiteral("FileExplorer::downloadEntriesTo"));
        },
        QStringLiteral("FileExplorer::downloadEntriesTo"));
}

// Sets one mode on all the entries. The dialog starts from a single mode, so accepting it gives
// entries that differed before the same permissions.
void FileExplorer::changePermissions(const QList<FileModel> &entries)
{
    if (entries.isEmpty())
        return;
    QStringList paths;
    for (const FileModel &entry : entries)
        paths.append(pathOf(entry.name));
    const QString what =
        entries.size() == 1 ? paths.first() : i18n(QStringLiteral("%1 项")).arg(entries.size());
    // The first entry supplies the starting mode; if the server sent none for it, the dialog
    // starts at octal 0644, that is rw-r--r--.
    auto *dialog =
        new PermissionsDialog(entries.first().hasMode ? entries.first().mode : 0644, what, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog, paths](int result) {
        if (result != QDialog::Accepted) {
            emit actionFinished();
            return;
        }
        // Read here, while the dialog still exists: it deletes itself after closing, and the
        // coroutine below outlasts it.
        const quint32 mode = dialog->mode();
        startOwned(
            this,
            [](QPointer<SftpClient> sftp, QStringList paths,
               quint32 mode) -> QCoro::Task<SshError> {
                for (const QString &path : std::as_const(paths)) {
                    SshError error = co_await RemoteFileOps::setPermissions(sftp, path, mode);
                    if (error)
                        co_return error;
                }
                co_return SshError();
            }(sftp(), paths, mode),
            [this](SshError error) { afterChange(error, QStringLiteral("修改权限失败")); },
            QStringLiteral("FileExplorer::changePermissions"));
    });
    dialog->open();
}

// The title, message and hint are passed translated, but the failure title as a key, because
// afterChange() translates it after logging it as it is.
void FileExplorer::createFile()
{
    askNameAndCreate(
        i18n(QStringLiteral("新建文件")), i18n(QStringLiteral("将在当前目录:%1新建文件")),
        i18n(QStringLiteral("文件名称")), &RemoteFileOps::makeFile, QStringLiteral("新建文件失败"));
}

// Shared by new file and new folder, which differ in their texts and in make, the function that
// creates the entry. messageOfFolder has to contain %1, where the folder is filled in.
void FileExplorer::askNameAndCreate(const QString &title, const QString &messageOfFolder,
                                    const QString &hint,
                                    QCoro::Task<SshError> (*make)(QPointer<SftpClient>, QString),
                                    const QString &failTitle)
{
    // The folder is taken now: a cd while the dialog is open must not move
    // where the new entry lands.
    const QString dir = m_state->currentDirectory();
    const QList<TextInputPrompt::Field> fields{{QString(), hint, false}};
    startOwned(
        this, TextInputPrompt::ask(title, messageOfFolder.arg(dir), fields),
        [this, dir, make, failTitle](std::optional<QStringList> answer) {
            // A cancelled dialog, an answer without values and an empty name all come out as an
            // empty string here, and all count as giving up.
            const QString name = answer && !answer->isEmpty() ? answer->first() : QString();
            if (name.isEmpty()) {
                emit actionFinished();
                return;
            }
            startOwned(
                this, make(sftp(), RemotePath::join(dir, name)),
                [this, failTitle](SshError error) { afterChange(error, failTitle); },
                QStringLiteral("FileExplorer::askNameAndCreate"));
        },
        QStringLiteral("FileExplorer::askNameAndCreate"));
}

// Splits dropped paths into files and folders. The files go up in one call, while each folder gets
// its own: two files and two folders make three uploads, running independently, and the panel is
// listed again after each. The target folder is fixed at the drop.
void FileExplorer::uploadLocalPaths(const QStringList &paths)
{
    const QString dir = m_state->currentDirectory();
    QStringList files;
    QStringList folders;
    for (const QString &path : paths)
        (QFileInfo(path).isDir() ? folders : files).append(path);
    QPointer<FileExplorer> self(this);
    // Each upload lists the folder again when it ends, as the toolbar's does.
    const auto listAgain = [self] {
        if (!self)
            return;
        // Lists the folder shown when the upload ends, which need not be the one uploaded to: a
        // finished upload does not pull the user back.
        self->loadFiles(self->m_state->currentDirectory());
        emit self->actionFinished();
    };
    if (!files.isEmpty()) {
        if (m_actions.uploadFiles)
            startOwned(this, m_actions.uploadFiles(dir, files), listAgain,
                       QStringLiteral("FileExplorer::uploadLocalPaths"));
        else
            qCWarning(lcUi) << "no upload action for dropped files";
    }
    for (const QString &folder : std::as_const(folders)) {
        if (m_actions.uploadFolder) {
            startOwned(this, m_actions.uploadFolder(folder, dir), listAgain,
                       QStringLiteral("FileExplorer::uploadLocalPaths"));
        } else {
            Notices::showAlert(i18n(QStringLiteral("上传失败")),
                               i18n(QStringLiteral("%1: 暂不支持上传文件夹")).arg(folder));
            emit actionFinished();
        }
    }
}

// Drags remote entries out as local files, which takes copies on disk. If copies of exactly these
// rows exist, the drag starts at once. Otherwise they are fetched into a temporary folder first,
// and the drag starts afterwards if the left button is still held.
void FileExplorer::onDragOut()
{
    const QList<FileModel> entries = selectedEntries();
    // One fetch at a time: a second drag would replace the temporary folder while files are still
    // being written into it.
    if (entries.isEmpty() || m_fetchingDrag)
        return;
    // Identifies the copies by folder and by each row's name, size and modification time. If a
    // listing shows that a file has grown from 10 to 12 bytes, the key differs and the file is
    // fetched again.
    QString key = m_state->currentDirectory();
    for (const FileModel &entry : entries)
        key += QStringLiteral("\n%1\t%2\t%3").arg(entry.name).arg(entry.size).arg(entry.modified);
    if (m_dragCopies && key == m_dragKey) {
        startDragOut(m_dragPaths);
        return;
    }
    // Replacing the old QTemporaryDir deletes its folder with the earlier copies, so just the
    // latest set takes up disk space.
    m_dragCopies =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrun-drag-XXXXXX"));
    // Stays empty until a fetch has succeeded. Otherwise a failed or partial copy could match the
    // key and be dragged out as if it were complete.
    m_dragKey.clear();
    if (!m_dragCopies->isValid()) {
        Notices::showAlert(i18n(QStringLiteral("下载失败")), m_dragCopies->errorString());
        return;
    }
    QStringList remotes;
    QList<bool> folders;
    QStringList locals;
    for (const FileModel &entry : entries) {
        remotes.append(pathOf(entry.name));
        folders.append(entry.isFolder());
        locals.append(m_dragCopies->filePath(TransferNames::sanitizeFileName(entry.name)));
    }
    m_fetchingDrag = true;
    startOwned(
        this,
        [](QPointer<SftpClient> sftp, QStringList remotes, QList<bool> folders,
           QStringList locals) -> QCoro::Task<SshError> {
            for (qsizetype i = 0; i < remotes.size(); ++i) {
                SshError error = co_await RemoteFileOps::fetchTree(sftp, remotes.at(i),
                                                                   locals.at(i), folders.at(i));
                if (error)
                    co_return error;
            }
            co_return SshError();
        }(sftp(), remotes, folders, locals),
        [this, key, locals](SshError error) {
            // Cleared before the error is looked at, so that a failed fetch does not block later
            // drags.
            m_fetchingDrag = false;
            if (error) {
                Notices::showAlert(i18n(QStringLiteral("下载失败")), error.message());
                return;
            }
            m_dragKey = key;
            m_dragPaths = locals;
            // The drag follows the held button; one let go while the copies
            // came has nothing to carry: the next drag of these rows starts
            // at once from the copies.
            if (QGuiApplication::mouseButtons() & Qt::LeftButton) {
                // QDrag::exec runs its own event loop: never from inside the
                // SFTP reply that ended the copy, which would then be read
                // again from within itself.
                QTimer::singleShot(0, this, [this, locals] {
                    // Tested again because the button may have been released between scheduling
                    // this call and running it.
                    if (QGuiApplication::mouseButtons() & Qt::LeftButton)
                        startDragOut(locals);
                });
            } else
                Notices::showToastSuccess(i18n(QStringLiteral("文件已准备好")),
                                          i18n(QStringLiteral("请再次拖动")));
        },
        QStringLiteral("FileExplorer::onDragOut"));
}

// Starts the system drag with the local copies as file URLs. It blocks in exec() until the drop,
// which is why dragOutReady is emitted before it.
void FileExplorer::startDragOut(const QStringList &localPaths)
{
    QList<QUrl> urls;
    for (const QString &path : localPaths)
        urls.append(QUrl::fromLocalFile(path));
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    auto *drag = new QDrag(m_list);
    drag->setMimeData(mime);
    emit dragOutReady(localPaths);
    // Only copying is offered, so a target is not invited to move the files away; m_dragPaths has
    // to remain usable for the next drag of the same rows.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// The common end of changes on the server. failTitle has to be an untranslated key: it is logged
// as it stands and translated for the alert. On success the folder shown now is listed, even if
// the change was made in another one.
void FileExplorer::afterChange(const SshError &error, const QString &failTitle)
{
    if (error) {
        qCWarning(lcUi) << failTitle << error.message();
        // An alert, not a toast: the path and the server's reason are often
        // longer than a toast shows.
        Notices::showAlert(i18n(failTitle), error.message());
    } else {
        loadFiles(m_state->currentDirectory());
    }
    emit actionFinished();
}

void FileExplorer::renames(const QString &name)
{
    // The folder is taken now: a cd in the shell may move the browser while
    // the dialog is open, and the rename must stay where it was asked.
    const QString dir = m_state->currentDirectory();
    const QString from = RemotePath::join(dir, name);
    const QString title = i18n(QStringLiteral("重命名"));
    const QString message = i18n(QStringLiteral("该操作将重命令:%1,是否确定？")).arg(from);
    const QList<TextInputPrompt::Field> fields{{name, QStringLiteral("name"), false}};
    startOwned(
        this, TextInputPrompt::ask(title, message, fields),
        [this, dir, from, name](std::optional<QStringList> answer) {
            const QString newName = answer && !answer->isEmpty() ? answer->first() : QString();
            // An unchanged name is treated like a cancelled dialog, which saves a pointless
            // request to the server.
            if (newName.isEmpty() || newName == name) {
                emit actionFinished();
                return;
            }
            // Both paths are built from the folder remembered above, so the entry keeps its place
            // and only its name changes.
            startOwned(
                this, RemoteFileOps::rename(sftp(), from, RemotePath::join(dir, newName)),
                [this](SshError error) { afterChange(error, QStringLiteral("重命名失败")); },
                QStringLiteral("FileExplorer::renames"));
        },
        QStringLiteral("FileExplorer::renames"));
}

// Asks and then deletes one entry. The path in the question is the same string that is later
// removed, so the user confirms exactly what goes, even if the browser moves on meanwhile.
void FileExplorer::removes(const QString &name, bool isFolder)
{
    const QString path = RemotePath::join(m_state->currentDirectory(), name);
    const QString message = (isFolder ? i18n(QStringLiteral("该操作将删除目录:%1,是否确定？"))
                                      : i18n(QStringLiteral("该操作将删除文件:%1,是否确定？")))
                                .arg(path);
    QPointer<FileExplorer> self(this);
    MessageBox::confirm(
        this, i18n(QStringLiteral("删除")), message, i18n(QStringLiteral("取消")),
        i18n(QStringLiteral("确定")), [self, path, isFolder](MessageBox::Answer answer) {
            if (!self)
                return;
            if (answer != MessageBox::Ok) {
                emit self->actionFinished();
                return;
            }
            startOwned(
                self.data(), RemoteFileOps::remove(self->sftp(), path, isFolder),
                [self](SshError error) { self->afterChange(error, QStringLiteral("删除失败")); },
                QStringLiteral("FileExplorer::removes"));
        });
}

// Hands one entry to the matching transfer action. actionFinished follows as soon as the action
// has been called, or was found unset; it does not tell that the transfer is complete.
void FileExplorer::download(const QString &name, bool isFolder)
{
    const QString path = RemotePath::join(m_state->currentDirectory(), name);
    if (isFolder && m_actions.downloadFolder)
        m_actions.downloadFolder(path);
    else if (!isFolder && m_actions.downloadFile)
        m_actions.downloadFile(path, name);
    else
        qCWarning(lcUi) << "no download action for" << path;
    emit actionFinished();
}

// Opening a file means handing its full path to the edit strip, which takes over from there; the
// browser keeps no state about it.
void FileExplorer::openFile(const QString &name)
{
    m_localEdit->open(RemotePath::join(m_state->currentDirectory(), name));
}

void FileExplorer::upload()
{
    if (!m_actions.upload) {
        qCWarning(lcUi) << "no upload action";
        return;
    }
    // The target is fixed before the upload begins, while the listing afterwards uses whatever
    // folder is shown at that time.
    const QString dir = m_state->currentDirectory();
    startOwned(
        this, m_actions.upload(dir),
        [this] {
            loadFiles(m_state->currentDirectory());
            emit actionFinished();
        },
        QStringLiteral("FileExplorer::upload"));
}

void FileExplorer::uploadFolder()
{
    if (!m_actions.uploadFolder) {
        qCWarning(lcUi) << "no folder upload action";
        return;
    }
    // The folder is taken now: a cd while the picker is open must not move
    // where it lands.
    const QString dir = m_state->currentDirectory();
    startOwned(
        this, FolderPickPrompt::pickFolder(i18n(QStringLiteral("上传文件夹"))),
        [this, dir](QString local) {
            // The action is tested a second time because setTransferActions() may have replaced it
            // while the picker was open.
            if (local.isEmpty() || !m_actions.uploadFolder) {
                emit actionFinished();
                return;
            }
            startOwned(
                this, m_actions.uploadFolder(local, dir),
                [this] {
                    loadFiles(m_state->currentDirectory());
                    emit actionFinished();
                },
                QStringLiteral("FileExplorer::uploadFolder"));
        },
        QStringLiteral("FileExplorer::uploadFolder"));
}

// Works as createFile() does, with makeFolder as the creating function; here too the failure title
// is passed as a key.
void FileExplorer::createFolder()
{
    askNameAndCreate(i18n(QStringLiteral("新建文件夹")),
                     i18n(QStringLiteral("将在当前目录:%1新建文件夹")),
                     i18n(QStringLiteral("文件夹名称")), &RemoteFileOps::makeFolder,
                     QStringLiteral("新建文件夹失败"));
}
