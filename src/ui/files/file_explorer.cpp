#include "ui/files/file_explorer.h"

#include "async/start_owned.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/text_input_prompt.h"
#include "core/translator.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/svg_icon.h"
#include "ui/dialogs/message_box.h"
#include "ui/files/file_explorer_state.h"
#include "ui/files/file_list_model.h"
#include "ui/files/file_list_view.h"
#include "ui/files/local_edit_strip.h"
#include "ui/files/path_bar.h"
#include "ui/files/remote_file_ops.h"
#include "ui/files/remote_path.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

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
    m_upload->setToolTip(QStringLiteral("上传文件"));
    m_newFolder =
        toolButton(QStringLiteral("create_new_folder"), QStringLiteral("newFolderButton"), this);
    m_newFolder->setToolTip(QStringLiteral("创建文件夹"));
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
    m_localEdit = new LocalEditStrip([this] { return sftp(); }, this);
    layout->addWidget(m_localEdit);

    connect(m_back, &QToolButton::clicked, this, &FileExplorer::backNavigate);
    connect(m_upload, &QToolButton::clicked, this, &FileExplorer::upload);
    connect(m_newFolder, &QToolButton::clicked, this, &FileExplorer::createFolder);
    connect(m_hidden, &QToolButton::toggled, this, &FileExplorer::setShowHidden);
    connect(m_refresh, &QToolButton::clicked, this, &FileExplorer::refresh);
    connect(m_pathBar, &PathBar::pathEntered, this, &FileExplorer::navigateToPath);
    connect(m_list, &FileListView::rowClicked, this, &FileExplorer::onRowClicked);
    connect(m_list, &FileListView::menuRequested, this, &FileExplorer::showRowMenu);
    connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex &index) {
        // The second click of a double-click that opened a folder may land
        // on a file of the folder just listed.
        const QList<FileModel> &files = m_model->files();
        if (m_rowsShown.isValid() && m_rowsShown.elapsed() < QApplication::doubleClickInterval())
            return;
        if (index.row() >= 0 && index.row() < files.size() && !files.at(index.row()).isFolder())
            openFile(files.at(index.row()).name);
    });
    connect(m_state, &FileExplorerState::loadingChanged, this, [this, spinnerPage](bool loading) {
        m_stack->setCurrentWidget(loading ? spinnerPage : static_cast<QWidget *>(m_list));
    });
    connect(m_state, &FileExplorerState::currentDirectoryChanged, m_pathBar,
            &PathBar::setDirectory);
}

void FileExplorer::setTransferActions(FileTransferActions actions)
{
    m_actions = std::move(actions);
}

bool FileExplorer::startupTimerActive() const
{
    return m_startupTimer && m_startupTimer->isActive();
}

QPointer<SftpClient> FileExplorer::sftp() const
{
    return m_term ? m_term->sshFtp() : nullptr;
}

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
        if (!m_everListed && !startupTimerActive() && m_listingsInFlight == 0)
            performSomeAction();
    });
}

void FileExplorer::onStartupTick()
{
    m_state->setInitTicks(m_state->initTicks() + 1);
    if (m_state->initTicks() >= kMaxStartupTicks)
        m_startupTimer->stop(); // this tick still runs
    if (!sftp()) {
        qCInfo(lcUi) << "Failed to initialize SSH FTP: "
                     << "the session's SFTP channel is not open yet";
        return;
    }
    TermInfo *info = m_term->termInfo();
    if (info->present() && !info->currentDirectory().isEmpty()) {
        m_startupTimer->stop();
        performSomeAction();
    }
}

void FileExplorer::loadFiles(const QString &path)
{
    ++m_listingsInFlight;
    m_state->setLoading(true);
    // Overlapping listings are not serialised: the last to finish decides.
    startOwned(
        this, RemoteFileOps::list(sftp(), path),
        [this, path](SshResult<QList<FileModel>> result) { onListed(path, result); },
        QStringLiteral("FileExplorer::loadFiles"));
}

void FileExplorer::onListed(const QString &path, const SshResult<QList<FileModel>> &result)
{
    if (result) {
        m_everListed = true;
        m_state->setCurrentDirectory(path);
        m_pathBar->setText(path);
        m_pathBar->setDirectory(path);
        m_listed = *result;
        showRows();
    } else {
        qCWarning(lcUi) << "Failed to load files: " << result.error().message();
        Notices::showToastFail(i18n(QStringLiteral("读取目录失败")), result.error().message());
        // The field may show a typed path that was refused: show the listed
        // folder again.
        m_pathBar->setDirectory(m_state->currentDirectory());
    }
    if (--m_listingsInFlight == 0)
        m_state->setLoading(false);
    emit loadFinished(path, result.ok());
}

void FileExplorer::showRows()
{
    m_rowsShown.start();
    if (m_showHidden) {
        m_model->setFiles(m_listed);
        return;
    }
    QList<FileModel> shown;
    for (const FileModel &row : std::as_const(m_listed))
        if (!row.name.startsWith(QLatin1Char('.')))
            shown.append(row);
    m_model->setFiles(shown);
}

void FileExplorer::setShowHidden(bool show)
{
    if (show == m_showHidden)
        return;
    m_showHidden = show;
    m_hidden->setChecked(show);
    showRows();
}

void FileExplorer::refresh()
{
    if (m_everListed)
        loadFiles(m_state->currentDirectory());
}

void FileExplorer::refreshAfterCommand()
{
    if (!m_afterCommand) {
        m_afterCommand = new QTimer(this);
        m_afterCommand->setSingleShot(true);
        // After the shell's folder was read again (its own quick look), so a
        // cd that comes with the command is listed once, not twice.
        m_afterCommand->setInterval(700);
        connect(m_afterCommand, &QTimer::timeout, this, [this] {
            if (m_term && m_everListed && m_listingsInFlight == 0 &&
                m_state->currentDirectory() == m_term->termInfo()->currentDirectory())
                loadFiles(m_state->currentDirectory());
        });
    }
    m_afterCommand->start();
}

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
    if (m_state->currentDirectory() == QLatin1String("/"))
        return;
    loadFiles(RemotePath::parent(m_state->currentDirectory()));
}

void FileExplorer::performSomeAction()
{
    if (!m_term)
        return;
    const QString path = m_term->termInfo()->currentDirectory();
    if (path.isEmpty())
        return;
    loadFiles(path);
}

void FileExplorer::onRowClicked(int row)
{
    const FileModel &file = m_model->files().at(row);
    if (file.isFolder())
        navigateTo(file.name);
}

void FileExplorer::showRowMenu(int row, const QPoint &globalPos)
{
    if (m_menu)
        m_menu->close();
    const FileModel file = m_model->files().at(row);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("fileRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("重命名"), this, [this, file] { renames(file.name); });
    menu->addAction(QStringLiteral("删除"), this,
                    [this, file] { removes(file.name, file.isFolder()); });
    menu->addAction(QStringLiteral("下载"), this,
                    [this, file] { download(file.name, file.isFolder()); });
    m_menu = menu;
    menu->popup(globalPos);
}

void FileExplorer::afterChange(const SshError &error, const QString &failTitle)
{
    if (error) {
        qCWarning(lcUi) << failTitle << error.message();
        Notices::showToastFail(i18n(failTitle), error.message());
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
    const QString title = QStringLiteral("重命名");
    const QString message =
        QStringLiteral("该操作将重命令:") + from + QStringLiteral(",是否确定？");
    const QList<TextInputPrompt::Field> fields{{name, QStringLiteral("name"), false}};
    startOwned(
        this, TextInputPrompt::ask(title, message, fields),
        [this, dir, from, name](std::optional<QStringList> answer) {
            const QString newName = answer && !answer->isEmpty() ? answer->first() : QString();
            if (newName.isEmpty() || newName == name) {
                emit actionFinished();
                return;
            }
            startOwned(
                this, RemoteFileOps::rename(sftp(), from, RemotePath::join(dir, newName)),
                [this](SshError error) { afterChange(error, QStringLiteral("重命名失败")); },
                QStringLiteral("FileExplorer::renames"));
        },
        QStringLiteral("FileExplorer::renames"));
}

void FileExplorer::removes(const QString &name, bool isFolder)
{
    const QString path = RemotePath::join(m_state->currentDirectory(), name);
    const QString message = QStringLiteral("该操作将删除") +
                            (isFolder ? QStringLiteral("目录") : QStringLiteral("文件")) +
                            QStringLiteral(":") + path + QStringLiteral(",是否确定？");
    QPointer<FileExplorer> self(this);
    MessageBox::confirm(
        this, QStringLiteral("删除"), message, QStringLiteral("取消"), QStringLiteral("确定"),
        [self, path, isFolder](MessageBox::Answer answer) {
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
    const QString dir = m_state->currentDirectory();
    startOwned(
        this, m_actions.upload(dir),
        [this] {
            loadFiles(m_state->currentDirectory());
            emit actionFinished();
        },
        QStringLiteral("FileExplorer::upload"));
}

void FileExplorer::createFolder()
{
    const QString dir = m_state->currentDirectory();
    const QString title = QStringLiteral("新建文件夹");
    const QString message = QStringLiteral("将在当前目录:") + dir + QStringLiteral("新建文件夹");
    const QList<TextInputPrompt::Field> fields{{QString(), QStringLiteral("文件夹名称"), false}};
    startOwned(
        this, TextInputPrompt::ask(title, message, fields),
        [this, dir](std::optional<QStringList> answer) {
            const QString name = answer && !answer->isEmpty() ? answer->first() : QString();
            if (name.isEmpty()) {
                emit actionFinished();
                return;
            }
            startOwned(
                this, RemoteFileOps::makeFolder(sftp(), RemotePath::join(dir, name)),
                [this](SshError error) { afterChange(error, QStringLiteral("新建文件夹失败")); },
                QStringLiteral("FileExplorer::createFolder"));
        },
        QStringLiteral("FileExplorer::createFolder"));
}
