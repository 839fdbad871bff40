#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/notices.h"
#include "core/text_input_prompt.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "ssh_fixture.h"
#include "test_prompts.h"
#include "ui/dialogs/message_box.h"
#include "ui/files/file_explorer.h"
#include "ui/files/file_explorer_state.h"
#include "ui/files/file_list_model.h"
#include "ui/files/file_list_view.h"
#include "ui/files/path_bar.h"
#include "user_input.h"

#include <QCoroTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <pwd.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The text-input dialog's stand-in: records what was asked and gives the
// answer set beforehand.
struct CannedPrompt
{
    static inline QString title;
    static inline QString message;
    static inline QList<TextInputPrompt::Field> fields;
    static inline std::optional<QStringList> answer;
    static inline int asked = 0;

    static QCoro::Task<std::optional<QStringList>> ask(QString t, QString m,
                                                       QList<TextInputPrompt::Field> f)
    {
        title = t;
        message = m;
        fields = f;
        ++asked;
        co_return answer;
    }
};

// Stands in for the session's upload: the file appears on the server a
// moment after the upload was asked for.
QCoro::Task<> createAfterAWhile(QString path)
{
    co_await QCoro::sleepFor(100ms);
    QFile file(path);
    (void)file.open(QIODevice::WriteOnly);
}

} // namespace

class TestFileExplorer : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_data;
    SshFixture m_fixture;
    MyTerm *m_term = nullptr;
    QString m_dir;
    QStringList m_toasts;

    // Builds the test's folder in the test user's home, owned by that user
    // so the server may change it: "d:x" folder, "f:x" file, "l:x>target" link.
    void makeTree(const QStringList &items)
    {
        QDir(m_dir).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir));
        for (const QString &item : items) {
            const QString name = item.mid(2).section('>', 0, 0);
            const QString path = m_dir + '/' + name;
            if (item.startsWith("d:")) {
                QVERIFY(QDir().mkpath(path));
            } else if (item.startsWith("f:")) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("content of " + name.toUtf8());
            } else {
                QVERIFY(QFile::link(item.mid(2).section('>', 1), path));
            }
        }
        const passwd *user = getpwnam(m_fixture.user.toLocal8Bit().constData());
        QVERIFY(user);
        QVERIFY(lchown(QFile::encodeName(m_dir).constData(), user->pw_uid, user->pw_gid) == 0);
        QDirIterator it(m_dir,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY(lchown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0);
        }
    }

    // A shown browser on the shared session that has listed the test folder
    // (after its own start-up listing of the login folder).
    std::unique_ptr<FileExplorer> openExplorer(const QString &path)
    {
        auto explorer = std::make_unique<FileExplorer>(m_term);
        explorer->resize(315, 520);
        explorer->show();
        (void)QTest::qWaitForWindowExposed(explorer.get());
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        if (!listed.wait(20000))
            return nullptr;
        if (listed.takeFirst().at(0).toString() != m_term->termInfo()->currentDirectory())
            return nullptr;
        explorer->loadFiles(path);
        if (!listed.wait(20000) || listed.takeFirst() != QVariantList{path, true})
            return nullptr;
        return explorer;
    }

    QStringList names(FileExplorer *explorer) const
    {
        QStringList result;
        for (const FileModel &row : explorer->model()->files())
            result << row.name;
        return result;
    }

    void clickRow(FileExplorer *explorer, const QString &name)
    {
        FileListView *list = explorer->listView();
        const int row = explorer->model()->rowOf(name);
        QVERIFY2(row >= 0, qPrintable(name));
        QRect rect = list->visualRect(explorer->model()->index(row, 0));
        UserInput::click(list->viewport(), Qt::LeftButton,
                         QPoint(rect.left() + 60, rect.center().y()));
    }

    // Opens a row's menu with its button and picks an entry, with the mouse.
    void pickFromRowMenu(FileExplorer *explorer, const QString &name, const QString &entry)
    {
        FileListView *list = explorer->listView();
        const int row = explorer->model()->rowOf(name);
        QVERIFY2(row >= 0, qPrintable(name));
        UserInput::click(list->viewport(), Qt::LeftButton, list->menuButtonRect(row).center());
        QPointer<QMenu> menu;
        QTRY_VERIFY((menu = explorer->findChild<QMenu *>("fileRowMenu")) && menu->isVisible());
        QStringList texts;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            texts << action->text();
            if (action->text() == entry)
                chosen = action;
        }
        QCOMPARE(texts, (QStringList{"重命名", "删除", "下载"}));
        QVERIFY(chosen);
        const QPoint at = menu->actionGeometry(chosen).center();
        QTest::mouseMove(menu->windowHandle(), at);
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        QTRY_VERIFY(!menu || !menu->isVisible());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        REQUIRE_SSH_FIXTURE(m_fixture);
        auto *storage = ControllerRegistry::instance().put<HostStorage>(
            new HostStorage(m_data.filePath("store.db")));
        TestPrompts::take().onToastFail = [this](const QString &title, const QString &message) {
            m_toasts << title + ": " + message;
        };
        TestPrompts::take().onTextInput = &CannedPrompt::ask;
        FileExplorer::setStartupTickInterval(20ms);
        MyTerm::setMonitorInterval(60s);
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        m_term = new MyTerm(host, "files", false, storage, this);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_term->sshFtp() && !m_term->termInfo()->currentDirectory().isEmpty(), 30000);
        QCOMPARE(m_term->termInfo()->currentDirectory(), m_fixture.home);
    }

    void init()
    {
        m_toasts.clear();
        CannedPrompt::asked = 0;
        CannedPrompt::answer.reset();
        QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        // The offscreen and xcb runs share the home folder: a folder each.
        m_dir = m_fixture.home + "/browser-" + QString::number(QCoreApplication::applicationPid()) +
                '-' + QTest::currentTestFunction() + (tag.isEmpty() ? QString() : '-' + tag);
        m_term->termInfo()->setCurrentDirectory(m_fixture.home);
    }

    void cleanupTestCase()
    {
        MyTerm::setMonitorInterval(2s);
        FileExplorer::setStartupTickInterval(1000ms);
        if (m_term)
            m_term->stopMonitor();
    }

    void startupListsTheLoginFolder()
    {
        makeTree({"f:marker"});
        auto explorer = std::make_unique<FileExplorer>(m_term);
        explorer->show();
        QVERIFY(explorer->state()->loading() || explorer->state()->initTicks() == 0);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        QVERIFY(listed.wait(20000));
        QCOMPARE(listed.first(), (QVariantList{m_fixture.home, true}));
        QCOMPARE(explorer->state()->currentDirectory(), m_fixture.home);
        QCOMPARE(explorer->pathBar()->directory(), m_fixture.home);
        QCOMPARE(explorer->pathBar()->text(), m_fixture.home);
        QVERIFY(!explorer->startupTimerActive());
        QVERIFY(!explorer->state()->loading());
        QVERIFY(names(explorer.get()).contains(QFileInfo(m_dir).fileName()));
    }

    void listsARealFolderInOrder()
    {
        makeTree({"f:A.txt", "d:.cache", "f:.bashrc", "d:b", "f:a.sh", "f:app.log.1", "f:x.png"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QCOMPARE(names(explorer.get()),
                 (QStringList{"b", ".cache", "A.txt", "a.sh", "app.log.1", "x.png", ".bashrc"}));
        const auto &rows = explorer->model()->files();
        QCOMPARE(rows.at(0).icon, FileModel::Icon::Folder);
        QCOMPARE(rows.at(3).icon, FileModel::Icon::Code);
        QCOMPARE(rows.at(4).icon, FileModel::Icon::TextSnippet);
        QCOMPARE(rows.at(5).icon, FileModel::Icon::Picture);
        QCOMPARE(explorer->pathBar()->directory(), m_dir);
        const QString shot = qEnvironmentVariable("KESTRUN_BROWSER_SCREENSHOT");
        if (!shot.isEmpty()) {
            // As in the side panel, over the sidebar colour.
            explorer->setAttribute(Qt::WA_StyledBackground);
            explorer->setStyleSheet("#fileExplorer{background:#141718;}");
            QVERIFY(explorer->grab().save(shot));
        }
    }

    void rowClickOpensFoldersOnly()
    {
        makeTree({"d:real", "f:real/inside.txt", "l:link>real", "f:plain"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QCOMPARE(names(explorer.get()), (QStringList{"real", "link", "plain"}));
        // A link to a folder is listed as a file and opens nothing.
        QCOMPARE(explorer->model()->files().at(1).isFolder(), false);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        // Watched as signals: a local listing can finish within the event
        // processing that follows the click.
        QSignalSpy loading(explorer->state(), &FileExplorerState::loadingChanged);
        clickRow(explorer.get(), "link");
        clickRow(explorer.get(), "plain");
        QTest::qWait(200);
        QCOMPARE(loading.count(), 0);
        QVERIFY(listed.isEmpty());
        clickRow(explorer.get(), "real");
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QVERIFY(!loading.isEmpty());
        QCOMPARE(loading.first().first().toBool(), true);
        QCOMPARE(listed.count(), 1);
        QCOMPARE(listed.first(), (QVariantList{m_dir + "/real", true}));
        QCOMPARE(names(explorer.get()), QStringList{"inside.txt"});
        QCOMPARE(explorer->pathBar()->directory(), m_dir + "/real");
    }

    void backArrow_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("from /home") << "/home"
                                    << "/";
        QTest::newRow("from a nested folder") << "/usr/share"
                                              << "/usr";
    }

    void backArrow()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        auto explorer = openExplorer(from);
        QVERIFY(explorer);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        UserInput::click(explorer->findChild<QToolButton *>("backButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.first(), (QVariantList{to, true}));
        QCOMPARE(explorer->state()->currentDirectory(), to);
        QCOMPARE(explorer->pathBar()->directory(), to);
    }

    void backArrowAtRootStays()
    {
        auto explorer = openExplorer("/");
        QVERIFY(explorer);
        const QStringList before = names(explorer.get());
        UserInput::click(explorer->findChild<QToolButton *>("backButton"));
        // A listing would have started at once (the spinner shows).
        QVERIFY(!explorer->state()->loading());
        QCOMPARE(explorer->state()->currentDirectory(), QStringLiteral("/"));
        QCOMPARE(names(explorer.get()), before);
    }

    void typedPath_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("exists");
        QTest::newRow("existing") << "/etc" << true;
        QTest::newRow("missing") << "/no/such/folder" << false;
    }

    void typedPath()
    {
        QFETCH(QString, typed);
        QFETCH(bool, exists);
        makeTree({"f:kept"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        PathBar *bar = explorer->pathBar();
        QVERIFY(!bar->isEditing());
        UserInput::click(bar->label());
        QVERIFY(bar->isEditing());
        QTRY_VERIFY(bar->edit()->hasFocus());
        QCOMPARE(bar->edit()->cursorPosition(), int(m_dir.size()));
        bar->edit()->selectAll();
        UserInput::type(typed);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        UserInput::key(Qt::Key_Return);
        QVERIFY(!bar->isEditing());
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.first(), (QVariantList{typed, exists}));
        if (exists) {
            QCOMPARE(explorer->state()->currentDirectory(), typed);
            QVERIFY(names(explorer.get()).contains("passwd"));
            QVERIFY(m_toasts.isEmpty());
        } else {
            QCOMPARE(explorer->state()->currentDirectory(), m_dir);
            QCOMPARE(bar->directory(), m_dir);
            QCOMPARE(names(explorer.get()), QStringList{"kept"});
            QCOMPARE(m_toasts.size(), 1);
            QVERIFY2(m_toasts.first().contains("No such file"), qPrintable(m_toasts.first()));
        }
    }

    void renameThroughTheRowMenu()
    {
        makeTree({"f:old.txt"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        CannedPrompt::answer = QStringList{"new.txt"};
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        pickFromRowMenu(explorer.get(), "old.txt", "重命名");
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(CannedPrompt::title, QStringLiteral("重命名"));
        QCOMPARE(CannedPrompt::message, "该操作将重命令:" + m_dir + "/old.txt,是否确定？");
        QCOMPARE(CannedPrompt::fields.size(), 1);
        QCOMPARE(CannedPrompt::fields.first().initial, QStringLiteral("old.txt"));
        QCOMPARE(CannedPrompt::fields.first().hint, QStringLiteral("name"));
        QCOMPARE(names(explorer.get()), QStringList{"new.txt"});
        QVERIFY(QFile::exists(m_dir + "/new.txt"));
        QVERIFY(m_toasts.isEmpty());
    }

    void renameThatChangesNothing_data()
    {
        QTest::addColumn<std::optional<QStringList>>("answer");
        QTest::newRow("empty name") << std::optional(QStringList{""});
        QTest::newRow("same name") << std::optional(QStringList{"keep.txt"});
        QTest::newRow("cancelled") << std::optional<QStringList>();
    }

    void renameThatChangesNothing()
    {
        QFETCH(std::optional<QStringList>, answer);
        makeTree({"f:keep.txt"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        CannedPrompt::answer = answer;
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        explorer->renames("keep.txt");
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 5000);
        QCOMPARE(CannedPrompt::asked, 1);
        QCOMPARE(listed.count(), 0);
        QVERIFY(!explorer->state()->loading());
        QVERIFY(QFile::exists(m_dir + "/keep.txt"));
        QCOMPARE(names(explorer.get()), QStringList{"keep.txt"});
        QVERIFY(m_toasts.isEmpty());
    }

    void deleteThroughTheRowMenu_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("file") << "gone.txt"
                              << "文件" << true;
        QTest::newRow("empty folder") << "emptydir"
                                      << "目录" << true;
        QTest::newRow("dismissed") << "gone.txt"
                                   << "文件" << false;
    }

    void deleteThroughTheRowMenu()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, confirm);
        makeTree({"f:gone.txt", "d:emptydir", "f:stays"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        pickFromRowMenu(explorer.get(), name, "删除");
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = MessageBox::openDialog()) && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("删除"));
        QCOMPARE(dialog->findChild<QLabel *>("confirmText")->text(),
                 "该操作将删除" + kind + ":" + m_dir + "/" + name + ",是否确定？");
        UserInput::click(dialog->findChild<QPushButton *>(confirm ? "confirmOk" : "confirmCancel"));
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
        QCOMPARE(QFileInfo::exists(m_dir + "/" + name), !confirm);
        if (confirm) {
            QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
            QVERIFY(!names(explorer.get()).contains(name));
        } else {
            QCOMPARE(listed.count(), 0);
            QVERIFY(names(explorer.get()).contains(name));
        }
        QVERIFY(m_toasts.isEmpty());
    }

    void failuresAreToasted_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remove a folder that is not empty") << "remove"
                                                           << "full";
        QTest::newRow("rename into a missing folder") << "rename"
                                                      << "No such file";
        QTest::newRow("make an existing folder") << "mkdir"
                                                 << "/full";
    }

    void failuresAreToasted()
    {
        QFETCH(QString, action);
        QFETCH(QString, expected);
        makeTree({"d:full", "f:full/x", "f:file"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        if (action == "remove") {
            MessageBox::setNextAnswer(MessageBox::Ok);
            explorer->removes("full", true);
        } else if (action == "rename") {
            CannedPrompt::answer = QStringList{"missing/file"};
            explorer->renames("file");
        } else {
            CannedPrompt::answer = QStringList{"full"};
            explorer->createFolder();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
        QCOMPARE(m_toasts.size(), 1);
        QVERIFY2(m_toasts.first().contains(expected), qPrintable(m_toasts.first()));
        // Nothing is listed again and the rows stay.
        QCOMPARE(listed.count(), 0);
        QCOMPARE(names(explorer.get()), (QStringList{"full", "file"}));
        QVERIFY(QFile::exists(m_dir + "/full/x"));
        QVERIFY(QFile::exists(m_dir + "/file"));
    }

    void newFolderButton()
    {
        makeTree({"f:z"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        auto *button = explorer->findChild<QToolButton *>("newFolderButton");
        QCOMPARE(button->toolTip(), QStringLiteral("创建文件夹"));
        QCOMPARE(explorer->findChild<QToolButton *>("uploadButton")->toolTip(),
                 QStringLiteral("上传文件"));
        CannedPrompt::answer = QStringList{"made"};
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        UserInput::click(button);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(CannedPrompt::title, QStringLiteral("新建文件夹"));
        QCOMPARE(CannedPrompt::message, "将在当前目录:" + m_dir + "新建文件夹");
        QCOMPARE(CannedPrompt::fields.first().initial, QString());
        QCOMPARE(CannedPrompt::fields.first().hint, QStringLiteral("文件夹名称"));
        QVERIFY(QFileInfo(m_dir + "/made").isDir());
        QCOMPARE(names(explorer.get()), (QStringList{"made", "z"}));
    }

    void downloadHandsPathsToTheSession_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("file") << "f.txt" << QStringList{"file", "/f.txt", "f.txt"};
        QTest::newRow("folder") << "dir" << QStringList{"folder", "/dir"};
        QTest::newRow("link to a folder") << "link" << QStringList{"file", "/link", "link"};
    }

    void downloadHandsPathsToTheSession()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        makeTree({"f:f.txt", "d:dir", "l:link>dir"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QStringList calls;
        FileTransferActions actions;
        actions.downloadFile = [&calls](QString path, QString local) {
            calls << "file" << path << local;
        };
        actions.downloadFolder = [&calls](QString path) { calls << "folder" << path; };
        explorer->setTransferActions(actions);
        pickFromRowMenu(explorer.get(), name, "下载");
        expected[1].prepend(m_dir);
        QCOMPARE(calls, expected);
    }

    void uploadListsAgainWhenDone()
    {
        makeTree({"f:before"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QString uploadedInto;
        FileTransferActions actions;
        const QString dir = m_dir;
        actions.upload = [&uploadedInto, dir](QString remote) {
            uploadedInto = remote;
            return createAfterAWhile(dir + "/uploaded");
        };
        explorer->setTransferActions(actions);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        UserInput::click(explorer->findChild<QToolButton *>("uploadButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(uploadedInto, m_dir);
        QCOMPARE(names(explorer.get()), (QStringList{"before", "uploaded"}));
    }

    void followsTheShellsFolder()
    {
        makeTree({"d:log", "f:log/syslog"});
        auto explorer = openExplorer(m_fixture.home);
        QVERIFY(explorer);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        m_term->termInfo()->setCurrentDirectory(m_dir + "/log");
        explorer->performSomeAction();
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.count(), 1);
        QCOMPARE(explorer->state()->currentDirectory(), m_dir + "/log");
        QCOMPARE(explorer->pathBar()->text(), m_dir + "/log");
        QCOMPARE(explorer->pathBar()->directory(), m_dir + "/log");
        QCOMPARE(names(explorer.get()), QStringList{"syslog"});
    }

    void hiddenNamesToggleAndRefreshButton()
    {
        makeTree({"d:.cfg", "f:.hidden", "f:visible"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QCOMPARE(names(explorer.get()), (QStringList{".cfg", "visible", ".hidden"}));
        auto *hidden = explorer->findChild<QToolButton *>("hiddenButton");
        QVERIFY(hidden && hidden->isChecked());
        UserInput::click(hidden);
        QCOMPARE(names(explorer.get()), QStringList{"visible"});
        QVERIFY(!explorer->showHidden());

        // A file made behind the browser's back shows after a refresh, and
        // the choice stays.
        QFile file(m_dir + "/later");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        UserInput::click(explorer->findChild<QToolButton *>("refreshButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(names(explorer.get()), (QStringList{"later", "visible"}));
        UserInput::click(hidden);
        QCOMPARE(names(explorer.get()), (QStringList{".cfg", "later", "visible", ".hidden"}));
    }

    void startupTimerGivesUpAfterElevenTicks()
    {
        MyTerm::setConnectTimeout(200ms);
        auto *dead =
            new MyTerm(SSHAccount::create("127.0.0.1", 1, "nobody"), "dead", false, nullptr, this);
        FileExplorer explorer(dead);
        explorer.show();
        QTRY_VERIFY(explorer.startupTimerActive());
        QVERIFY(explorer.state()->loading());
        QTRY_COMPARE_WITH_TIMEOUT(explorer.state()->initTicks(), 11, 5000);
        QVERIFY(!explorer.startupTimerActive());
        QTest::qWait(200); // ten more periods of the timer
        QCOMPARE(explorer.state()->initTicks(), 11);
        // Nothing was listed: the spinner stays until the user navigates.
        QVERIFY(explorer.state()->loading());
        QVERIFY(explorer.findChild<QWidget *>("spinner")->isVisible());
        MyTerm::setConnectTimeout(10s);
        delete dead;
    }

    void sessionSlowerThanTheTimerStillStartsTheBrowser()
    {
        makeTree({"f:late"});
        // The session has not learnt the shell's folder yet when the
        // start-up timer gives up.
        m_term->termInfo()->setCurrentDirectory(QString());
        FileExplorer explorer(m_term);
        explorer.show();
        QTRY_COMPARE_WITH_TIMEOUT(explorer.state()->initTicks(), 11, 5000);
        QVERIFY(!explorer.startupTimerActive());
        QVERIFY(explorer.state()->loading());
        QSignalSpy listed(&explorer, &FileExplorer::loadFinished);
        m_term->termInfo()->setCurrentDirectory(m_dir);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.first(), (QVariantList{m_dir, true}));
        QCOMPARE(names(&explorer), QStringList{"late"});
        QVERIFY(!explorer.state()->loading());
        // Once started, the browser follows the shell only when asked
        // (performSomeAction), not on every change of the folder.
        m_term->termInfo()->setCurrentDirectory(m_fixture.home);
        QVERIFY(!explorer.state()->loading());
    }

    void listsTenThousandEntries()
    {
        makeTree({});
        for (int i = 0; i < 10000; ++i) {
            QFile file(m_dir + QStringLiteral("/f%1").arg(i, 5, 10, QLatin1Char('0')));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        auto explorer = openExplorer(m_fixture.home);
        QVERIFY(explorer);
        const qsizetype widgets = explorer->findChildren<QWidget *>().size();
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        explorer->loadFiles(m_dir);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 60000);
        QCOMPARE(listed.first(), (QVariantList{m_dir, true}));
        QCOMPARE(explorer->model()->rowCount(), 10000);
        QCOMPARE(explorer->model()->files().first().name, QStringLiteral("f00000"));
        QCOMPARE(explorer->model()->files().last().name, QStringLiteral("f09999"));
        explorer->listView()->scrollToBottom();
        QTest::qWait(20);
        QCOMPARE(explorer->findChildren<QWidget *>().size(), widgets);
    }

    void localShellListsNothing()
    {
        QString error;
        std::unique_ptr<MyTerm> local(
            MyTerm::createLocal(SSHAccount::create("host", 0, "username"), "Bash", &error));
        QVERIFY2(local, qPrintable(error));
        FileExplorer explorer(local.get());
        explorer.show();
        QTest::qWait(100);
        QVERIFY(!explorer.startupTimerActive());
        QCOMPARE(explorer.state()->initTicks(), 0);
        QVERIFY(!explorer.state()->loading());
    }
};

QTEST_MAIN(TestFileExplorer)
#include "tst_file_explorer.moc"
