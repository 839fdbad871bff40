/*
 * Runs the file browser against a real SSH server and checks both the rows it shows and what
 * changes on disk. initTestCase() opens one session that the tests share; a typical test then
 * builds its own folder through the local file system, opens a fresh browser on it, acts by mouse,
 * key or direct call, and waits for loadFinished or actionFinished before it looks. The server
 * therefore has to work on the same file system as the test process. Questions are answered by
 * CannedPrompt, MessageBox and the TestPrompts handlers, and failures are gathered in m_toasts.
 * init() resets that shared state before each test.
 */
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/notices.h"
#include "core/text_input_prompt.h"
#include "session/my_term.h"
#include "session/remote_file_editor.h"
#include "session/term_info.h"
#include "ssh_fixture.h"
#include "test_prompts.h"
#include "ui/dialogs/message_box.h"
#include "ui/files/file_explorer.h"
#include "ui/files/file_explorer_state.h"
#include "ui/files/file_list_model.h"
#include "ui/files/file_list_view.h"
#include "ui/files/local_edit_strip.h"
#include "ui/files/path_bar.h"
#include "ui/files/permissions_dialog.h"
#include "user_input.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCoroTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The text-input dialog's stand-in: records what was asked and gives the
// answer set beforehand.
struct CannedPrompt
{
    // Static because ask() is handed over as a plain function pointer, with no object behind it.
    // The values outlive a test: init() clears answer and asked, while title, message and fields
    // keep the last question until the next one.
    static inline QString title;
    static inline QString message;
    static inline QList<TextInputPrompt::Field> fields;
    // No value means the question was cancelled. The answer is not used up by a question, so a
    // test that asks twice gets it again unless it sets another.
    static inline std::optional<QStringList> answer;
    static inline int asked = 0;

    static QCoro::Task<std::optional<QStringList>> ask(QString t, QString m,
                                                       QList<TextInputPrompt::Field> f)
    {
        title = t;
        message = m;
        fields = f;
        ++asked;
        // Nothing in here suspends, so the answer is ready as soon as ask() has been called and a
        // test has to set it before it triggers the question.
        co_return answer;
    }
};

// Stands in for the session's upload: the file appears on the server a
// moment after the upload was asked for.
QCoro::Task<> createAfterAWhile(QString path)
{
    // path is a by-value parameter, so it lives in the coroutine frame and can still be read after
    // this pause, when the caller has long gone on.
    co_await QCoro::sleepFor(100ms);
    QFile file(path);
    (void)file.open(QIODevice::WriteOnly);
}

// The menu of one row, top to bottom ("" a separator).
const QStringList kOneRowMenu{"打开",     "重命名", "删除",       "下载",     "下载到…", "权限…",
                              "复制路径", "",       "新建文件夹", "新建文件", "刷新"};

// A window that takes drops and keeps what they carried.
class DropTarget : public QWidget
{
public:
    DropTarget()
    {
        setAcceptDrops(true);
        resize(200, 200);
    }
    // Stays empty until a drop lands, which makes it the thing to wait for at the end of a drag.
    QList<QUrl> urls;

protected:
    // Qt sends moves and the drop only to a widget that accepted the enter event, so enter and
    // move both have to accept or dropEvent() would not be reached.
    void dragEnterEvent(QDragEnterEvent *event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent *event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent *event) override
    {
        // The list is copied out here because the mime data belongs to the drag and does not
        // outlive it.
        urls = event->mimeData()->urls();
        event->acceptProposedAction();
    }
};

} // namespace

class TestFileExplorer : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_data;
    SshFixture m_fixture;
    // One session for the whole run. Tests change its current folder, and init() sets that back so
    // that one test's folder does not become the starting point of the next.
    MyTerm *m_term = nullptr;
    QString m_dir;
    // Entries have the form "title: message". Toasts and alerts both land here, so an alert adds
    // an entry and also raises m_alerts, while a toast adds only the entry.
    QStringList m_toasts;
    int m_alerts = 0;

    // Builds the test's folder in the test user's home, owned by that user
    // so the server may change it: "d:x" folder, "f:x" file, "l:x>target" link.
    void makeTree(const QStringList &items)
    {
        // Clears away what an earlier run may have left under the same name, so a test starts from
        // exactly the items it lists.
        QDir(m_dir).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir));
        // Items are made in the order given, and a file does not create its folder: "d:full" has
        // to come before "f:full/x". A folder item does create its parents.
        for (const QString &item : items) {
            // mid(2) drops the type prefix and section() cuts at '>'. "l:link>real" gives the name
            // "link" here and the target "real" below; an item without '>' keeps its whole rest as
            // the name.
            const QString name = item.mid(2).section('>', 0, 0);
            const QString path = m_dir + '/' + name;
            if (item.startsWith("d:")) {
                QVERIFY(QDir().mkpath(path));
            } else if (item.startsWith("f:")) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                // The relative name goes into the content, so a test can tell which file it is
                // looking at: "f:t/x/deep.txt" holds "content of t/x/deep.txt".
                file.write("content of " + name.toUtf8());
            } else {
                // The target is stored as written, and a relative one is resolved from the link's
                // own folder: "l:t/link>../keep" points to the keep that lies beside t.
                QVERIFY(QFile::link(item.mid(2).section('>', 1), path));
            }
        }
        // Looked up in this machine's account database, so the user the server logs in has to
        // exist here too.
        const passwd *user = getpwnam(m_fixture.user.toLocal8Bit().constData());
        QVERIFY(user);
        // lchown() changes a link itself and leaves its target alone. Giving files to another user
        // needs the privilege for it, so the test process must have that right.
        QVERIFY(lchown(QFile::encodeName(m_dir).constData(), user->pw_uid, user->pw_gid) == 0);
        // Without Hidden and System, dot names and links with a missing target would keep the test
        // process as owner. Links to folders are not entered, since FollowSymlinks is not set.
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
        // Null comes back when either listing is late, goes elsewhere or fails, so a caller has to
        // check the pointer before using it. Each of the two waits may last 20 s.
        auto explorer = std::make_unique<FileExplorer>(m_term);
        explorer->resize(315, 520);
        explorer->show();
        (void)QTest::qWaitForWindowExposed(explorer.get());
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        if (!listed.wait(20000))
            return nullptr;
        // takeFirst() also removes the start-up listing from the spy. If it stayed, the check of
        // the second listing below would read this one instead.
        if (listed.takeFirst().at(0).toString() != m_term->termInfo()->currentDirectory())
            return nullptr;
        explorer->loadFiles(path);
        // loadFinished carries the folder and whether the listing worked, so {path, false} counts
        // as a failure here just as a timeout does.
        if (!listed.wait(20000) || listed.takeFirst() != QVariantList{path, true})
            return nullptr;
        return explorer;
    }

    QStringList names(FileExplorer *explorer) const
    {
        // Names come in the model's order, so comparing them with a list checks the sorting along
        // with the content.
        QStringList result;
        for (const FileModel &row : explorer->model()->files())
            result << row.name;
        return result;
    }

    void clickRow(FileExplorer *explorer, const QString &name)
    {
        // Unlike clickRowWith(), this neither makes the window active first nor takes modifiers,
        // which is enough where no key press follows.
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
        // The view gives the button's place as a rectangle, so the click goes to the viewport at
        // its centre and not to a button widget.
        UserInput::click(list->viewport(), Qt::LeftButton, list->menuButtonRect(row).center());
        // A menu may be deleted once an entry is chosen. QPointer turns null in that case, which
        // lets the last wait below accept both a hidden and a deleted menu as closed.
        QPointer<QMenu> menu;
        QTRY_VERIFY((menu = explorer->findChild<QMenu *>("fileRowMenu")) && menu->isVisible());
        QStringList texts;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            texts << action->text();
            if (action->text() == entry)
                chosen = action;
        }
        // The whole menu is compared before the pick, so an entry added, removed or moved fails
        // each test that comes through here. A separator has an empty text, which matches the ""
        // in kOneRowMenu.
        QCOMPARE(texts, kOneRowMenu);
        QVERIFY(chosen);
        const QPoint at = menu->actionGeometry(chosen).center();
        // A popup menu is a window of its own, so the events go to its handle, and
        // actionGeometry() already gives positions inside it. The move comes first so that the
        // entry is the active one when the button goes down.
        QTest::mouseMove(menu->windowHandle(), at);
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        QTRY_VERIFY(!menu || !menu->isVisible());
    }

    QPoint rowPoint(FileExplorer *explorer, const QString &name)
    {
        const int row = explorer->model()->rowOf(name);
        // A name that is not listed gives a point with a negative x. clickRowWith() and
        // pickFromContextMenu() test for it and fail with the name instead of clicking somewhere
        // else.
        if (row < 0)
            return QPoint(-1, -1);
        const QRect rect = explorer->listView()->visualRect(explorer->model()->index(row, 0));
        return QPoint(rect.left() + 60, rect.center().y());
    }

    // Clicks a row where it is drawn, through the window, with modifiers.
    void clickRowWith(FileExplorer *explorer, const QString &name, Qt::KeyboardModifiers mods)
    {
        const QPoint at = rowPoint(explorer, name);
        QVERIFY2(at.x() >= 0, qPrintable(name));
        QWidget *viewport = explorer->listView()->viewport();
        // As a click-to-focus window manager does.
        if (!explorer->isActiveWindow() || !UserInput::focusWindow()) {
            explorer->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(explorer));
        }
        // Sent to the window and not to the widget, so Qt finds the receiver under the pointer
        // itself, as with a real click. The point therefore has to be translated from viewport to
        // window coordinates.
        QWindow *window = UserInput::windowOf(viewport);
        const QPoint point = UserInput::windowPoint(viewport, at);
        QTest::mouseMove(window, point);
        QTest::mouseClick(window, Qt::LeftButton, mods, point);
        // Lets effects that were queued by the click run before the caller reads the selection.
        QApplication::processEvents();
    }

    // A key to the window with the focus, which must be there.
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // After a dialog or menu closes there can be a moment in which no window has the focus,
        // and a key sent then would have no receiver. Hence the retry before the key.
        QTRY_VERIFY(UserInput::focusWindow());
        UserInput::key(key, modifiers);
    }

    QStringList selectedNames(FileExplorer *explorer)
    {
        QStringList result;
        for (const FileModel &row : explorer->selectedEntries())
            result << row.name;
        return result;
    }

    // Right-clicks where a row is drawn (on the empty part of the list for
    // an empty name) and picks the menu entry of that object name.
    void pickFromContextMenu(FileExplorer *explorer, const QString &name, const QString &action)
    {
        FileListView *list = explorer->listView();
        QPoint at;
        if (name.isEmpty()) {
            // Ten pixels above the lower edge is free only while the list is short. The check
            // below fails when the folder has so many rows that one is drawn there.
            at = QPoint(60, list->viewport()->height() - 10);
            QVERIFY(!list->indexAt(at).isValid());
        } else {
            at = rowPoint(explorer, name);
            QVERIFY2(at.x() >= 0, qPrintable(name));
        }
        // A right click on a selected row keeps the whole selection, while one on another row
        // makes that row the selection. Tests that act on several rows therefore pass a name that
        // is already selected.
        UserInput::click(list->viewport(), Qt::RightButton, at);
        QPointer<QMenu> menu;
        QTRY_VERIFY((menu = explorer->findChild<QMenu *>("fileRowMenu")) && menu->isVisible());
        // Found by object name, where pickFromRowMenu() goes by the visible text. findChild()
        // would also return an action that the menu owns but does not show, so the menu's own list
        // of actions is checked as well.
        QAction *chosen = menu->findChild<QAction *>(action);
        QVERIFY2(chosen && menu->actions().contains(chosen), qPrintable(action));
        const QPoint point = menu->actionGeometry(chosen).center();
        QTest::mouseMove(menu->windowHandle(), point);
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
        QTRY_VERIFY(!menu || !menu->isVisible());
    }

    // Moves the pointer in steps over a window with the left button held;
    // a drag's own event loop follows these events.
    static void moveHeld(QWindow *window, QPoint from, QPoint to)
    {
        // Multiplying before dividing makes the sixth step land exactly on the end point. From
        // (20,20) to (60,60) the first step goes to (27,27), since 40 / 6 is rounded to 7, and the
        // last to (60,60).
        for (int step = 1; step <= 6; ++step)
            QTest::mouseMove(window, from + (to - from) * step / 6);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        REQUIRE_SSH_FIXTURE(m_fixture);
        auto *storage = ControllerRegistry::instance().put<HostStorage>(
            new HostStorage(m_data.filePath("store.db")));
        // Set once for the whole run: the handlers write to members, and init() empties those
        // members between tests.
        TestPrompts::take().onToastFail = [this](const QString &title, const QString &message) {
            m_toasts << title + ": " + message;
        };
        // Failures are told in full in an alert: counted with the toasts.
        TestPrompts::take().onAlert = [this](const QString &title, const QString &message) {
            m_toasts << title + ": " + message;
            ++m_alerts;
        };
        TestPrompts::take().onTextInput = &CannedPrompt::ask;
        // The start-up timer gives up after 11 ticks, so 20 ms brings that down to about 220 ms.
        // This interval and the monitor's below are class-wide settings, which is why
        // cleanupTestCase() puts others back.
        FileExplorer::setStartupTickInterval(20ms);
        MyTerm::setMonitorInterval(60s);
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        m_term = new MyTerm(host, "files", false, storage, this);
        // Two things arrive only after the constructor has returned: the file transfer side and
        // the shell's folder. openExplorer() compares its first listing with that folder, so no
        // test may begin before both are there.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_term->sshFtp() && !m_term->termInfo()->currentDirectory().isEmpty(), 30000);
        QCOMPARE(m_term->termInfo()->currentDirectory(), m_fixture.home);
    }

    void init()
    {
        m_toasts.clear();
        // Toasts, alerts and questions are counted from zero in each test and for each data row,
        // so a test may compare the counts with exact numbers.
        m_alerts = 0;
        CannedPrompt::asked = 0;
        CannedPrompt::answer.reset();
        // A test without data rows has a null tag, which becomes an empty string and adds nothing
        // to the folder name. For the row "empty name" the folder name ends in
        // "-renameThatChangesNothing-empty-name".
        QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        // The offscreen and xcb runs share the home folder: a folder each.
        m_dir = m_fixture.home + "/browser-" + QString::number(QCoreApplication::applicationPid()) +
                '-' + QTest::currentTestFunction() + (tag.isEmpty() ? QString() : '-' + tag);
        // A new browser first lists the session's folder. Without this line it would begin where
        // the previous test had sent the shell, and startupListsTheLoginFolder() would not see the
        // login folder.
        m_term->termInfo()->setCurrentDirectory(m_fixture.home);
    }

    void cleanupTestCase()
    {
        MyTerm::setMonitorInterval(2s);
        FileExplorer::setStartupTickInterval(1000ms);
        // Null when initTestCase() ended before it made the session; the clean-up still runs in
        // that case.
        if (m_term)
            m_term->stopMonitor();
    }

    void startupListsTheLoginFolder()
    {
        makeTree({"f:marker"});
        auto explorer = std::make_unique<FileExplorer>(m_term);
        explorer->show();
        // Right after show() two states are fine: a listing is already under way, or the start-up
        // timer has not ticked yet.
        QVERIFY(explorer->state()->loading() || explorer->state()->initTicks() == 0);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        QVERIFY(listed.wait(20000));
        QCOMPARE(listed.first(), (QVariantList{m_fixture.home, true}));
        QCOMPARE(explorer->state()->currentDirectory(), m_fixture.home);
        QCOMPARE(explorer->pathBar()->directory(), m_fixture.home);
        QCOMPARE(explorer->pathBar()->text(), m_fixture.home);
        // The timer has to end with the first listing and not run on to its limit of 11 ticks.
        QVERIFY(!explorer->startupTimerActive());
        QVERIFY(!explorer->state()->loading());
        // The test folder lies directly in the login folder, so its last path part must be one of
        // the rows.
        QVERIFY(names(explorer.get()).contains(QFileInfo(m_dir).fileName()));
    }

    void listsARealFolderInOrder()
    {
        makeTree({"f:A.txt", "d:.cache", "f:.bashrc", "d:b", "f:a.sh", "f:app.log.1", "f:x.png"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        // Folders come before files, and within each group names with a leading dot come last.
        // Capitals sort before small letters: with case ignored, "a.sh" would stand before
        // "A.txt", because 's' comes before 't'.
        QCOMPARE(names(explorer.get()),
                 (QStringList{"b", ".cache", "A.txt", "a.sh", "app.log.1", "x.png", ".bashrc"}));
        const auto &rows = explorer->model()->files();
        QCOMPARE(rows.at(0).icon, FileModel::Icon::Folder);
        QCOMPARE(rows.at(3).icon, FileModel::Icon::Code);
        // "app.log.1" must be taken for text although its last suffix is only a number.
        QCOMPARE(rows.at(4).icon, FileModel::Icon::TextSnippet);
        QCOMPARE(rows.at(5).icon, FileModel::Icon::Picture);
        QCOMPARE(explorer->pathBar()->directory(), m_dir);
        // With the variable set to a path, a picture of the browser is saved there. Unset or
        // empty, the step is passed over and the test is still complete.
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
        // "link" stands among the files. Counted as a folder it would come first, since "link"
        // sorts before "real".
        QCOMPARE(names(explorer.get()), (QStringList{"real", "link", "plain"}));
        // A link to a folder is listed as a file and opens nothing.
        QCOMPARE(explorer->model()->files().at(1).isFolder(), false);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        // Watched as signals: a local listing can finish within the event
        // processing that follows the click.
        QSignalSpy loading(explorer->state(), &FileExplorerState::loadingChanged);
        clickRow(explorer.get(), "link");
        clickRow(explorer.get(), "plain");
        // That nothing happens cannot be waited for, so an unwanted listing gets 200 ms to show
        // itself. Even one that has already ended would have left its mark in the loading spy.
        QTest::qWait(200);
        QCOMPARE(loading.count(), 0);
        QVERIFY(listed.isEmpty());
        clickRow(explorer.get(), "real");
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QVERIFY(!loading.isEmpty());
        // Only the first change is checked, because the spy may also hold the change back to false
        // by now.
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
        // A first-level folder is the edge case: cutting "/home" at its last slash leaves an empty
        // string, while the folder to open is "/".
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
        // Made after openExplorer(), so that the two listings in there are not taken for the one
        // the click causes.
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
        // Kept for comparison: at the root the button must leave the rows as well as the folder
        // untouched.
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
        // The single file marks this folder, to show later that its rows are still there when the
        // typed path does not exist.
        makeTree({"f:kept"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        PathBar *bar = explorer->pathBar();
        QVERIFY(!bar->isEditing());
        UserInput::click(bar->label());
        QVERIFY(bar->isEditing());
        QTRY_VERIFY(bar->edit()->hasFocus());
        // Editing starts with the cursor behind the last character, and a cursor position counts
        // characters: for "/home/x" it would be 7.
        QCOMPARE(bar->edit()->cursorPosition(), int(m_dir.size()));
        bar->edit()->selectAll();
        UserInput::type(typed);
        // Made before Return is pressed, since a quick listing could otherwise finish before
        // anyone counts it.
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        UserInput::key(Qt::Key_Return);
        QVERIFY(!bar->isEditing());
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        // The signal names the folder that was asked for even when it could not be listed; the
        // second value tells the two cases apart.
        QCOMPARE(listed.first(), (QVariantList{typed, exists}));
        if (exists) {
            QCOMPARE(explorer->state()->currentDirectory(), typed);
            QVERIFY(names(explorer.get()).contains("passwd"));
            QVERIFY(m_toasts.isEmpty());
        } else {
            // After a failed listing the state, the path bar and the rows all have to show the
            // last folder that could be listed, not the one typed.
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
        // The dialog opens with the old name filled in, so a user can change a part of it.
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
        // This row stands for a closed dialog. The two rows above do give an answer, but one that
        // leaves the name as it is, and all three must end the same way.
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
        // These cases end without a listing, so waiting for loadFinished would run into the
        // timeout. actionFinished comes even when nothing was changed.
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        explorer->renames("keep.txt");
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 5000);
        // Shows that the question was really put once; otherwise an action that did nothing at all
        // would pass too.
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
        // The two signals answer different questions: actionFinished comes even when the question
        // is dismissed, loadFinished only after something was deleted.
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        pickFromRowMenu(explorer.get(), name, "删除");
        QDialog *dialog = nullptr;
        // The question appears some time after the menu entry was clicked, so it is looked up
        // again and again until it is there and visible.
        QTRY_VERIFY((dialog = MessageBox::openDialog()) && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("删除"));
        QCOMPARE(dialog->findChild<QLabel *>("confirmText")->text(),
                 "该操作将删除" + kind + ":" + m_dir + "/" + name + ",是否确定？");
        UserInput::click(dialog->findChild<QPushButton *>(confirm ? "confirmOk" : "confirmCancel"));
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
        // Looked up on disk and not only in the rows: the entry must be gone exactly when the
        // question was confirmed.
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
            // Answers the coming question in advance, so there is no dialog to click. The folder
            // "full" holds "x", which is why it cannot be removed as an empty one.
            MessageBox::setNextAnswer(MessageBox::Ok);
            explorer->removes("full", true);
        } else if (action == "rename") {
            // There is no folder "missing" under the test folder, so the new path has no parent
            // and the server refuses the rename.
            CannedPrompt::answer = QStringList{"missing/file"};
            explorer->renames("file");
        } else {
            // "full" is taken already, so making it again has to fail, and the message has to
            // carry its path.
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
        // The new folder comes before "z" because it is a folder; the comparison also shows that
        // the list was read again after it was made.
        QCOMPARE(names(explorer.get()), (QStringList{"made", "z"}));
    }

    void downloadHandsPathsToTheSession_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("file") << "f.txt" << QStringList{"file", "/f.txt", "f.txt"};
        QTest::newRow("folder") << "dir" << QStringList{"folder", "/dir"};
        // A link is handed over as a file even when it leads to a folder, in line with the way the
        // browser lists it.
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
        // Records the call in place of a transfer: first the kind, then the arguments in their
        // order. A call of the wrong action or a second call changes the list and fails the
        // comparison.
        actions.downloadFile = [&calls](QString path, QString local) {
            calls << "file" << path << local;
        };
        actions.downloadFolder = [&calls](QString path) { calls << "folder" << path; };
        explorer->setTransferActions(actions);
        pickFromRowMenu(explorer.get(), name, "下载");
        // Index 1 is the remote path in each row: "/f.txt" becomes the test folder plus "/f.txt".
        // The data function cannot add this itself, because it runs before init() has set m_dir
        // for the test.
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
        // The returned task ends only after the file exists, 100 ms later. A browser that listed
        // without awaiting it would show "before" alone. The folder is captured as a copy, so the
        // lambda does not depend on the member.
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
        // Changes only what the session knows. The browser looks at it when performSomeAction() is
        // called, and exactly one listing must come of the two steps.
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
        // A checked button means that dot names are shown, which is how a new browser starts.
        QVERIFY(hidden && hidden->isChecked());
        UserInput::click(hidden);
        // Compared with no wait for loadFinished: the toggle has to work on the entries that are
        // already loaded.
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
        // "later" is in, so the folder was read again, and the dot names are still left out, so
        // the refresh did not reset the choice.
        QCOMPARE(names(explorer.get()), (QStringList{"later", "visible"}));
        UserInput::click(hidden);
        // Both dot names are back without another listing, each at the end of its group: ".cfg"
        // after the folders, ".hidden" after the files.
        QCOMPARE(names(explorer.get()), (QStringList{".cfg", "later", "visible", ".hidden"}));
    }

    void startupTimerGivesUpAfterElevenTicks()
    {
        // The connect timeout is class-wide, so it is set back to 10 s at the end of the test.
        MyTerm::setConnectTimeout(200ms);
        // Nothing is expected to listen on port 1 of this machine, so the session never learns a
        // folder and each tick of the browser's timer finds nothing to list.
        auto *dead =
            new MyTerm(SSHAccount::create("127.0.0.1", 1, "nobody"), "dead", false, nullptr, this);
        FileExplorer explorer(dead);
        explorer.show();
        QTRY_VERIFY(explorer.startupTimerActive());
        QVERIFY(explorer.state()->loading());
        // Eleven ticks of 20 ms take about 220 ms, far inside the limit of 5000 ms even on a slow
        // machine.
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
        // The timer has stopped by now, so the change of folder in the next line is the only thing
        // left that can start a listing.
        QSignalSpy listed(&explorer, &FileExplorer::loadFinished);
        m_term->termInfo()->setCurrentDirectory(m_dir);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.first(), (QVariantList{m_dir, true}));
        QCOMPARE(names(&explorer), QStringList{"late"});
        QVERIFY(!explorer.state()->loading());
        // Once started, the browser follows the shell only when asked
        // (performSomeAction), not on every change of the folder.
        m_term->termInfo()->setCurrentDirectory(m_fixture.home);
        // Looked at straight after the change, because a listing shows as loading from the moment
        // it starts.
        QVERIFY(!explorer.state()->loading());
    }

    void listsTenThousandEntries()
    {
        // With no items this only makes the empty folder and gives it to the test user. The files
        // below keep the test process as owner, which does not matter, since listing needs rights
        // on the folder alone.
        makeTree({});
        for (int i = 0; i < 10000; ++i) {
            // Padded with zeros to five digits, "f00000" to "f09999", so that the order of names
            // is also the order of numbers and the first and last row are known.
            QFile file(m_dir + QStringLiteral("/f%1").arg(i, 5, 10, QLatin1Char('0')));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Opened on another folder first, so that the widgets can be counted while the browser is
        // complete but the many rows are not loaded yet.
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
        // The same number of widgets before and after, even when scrolled to the end: rows have to
        // be painted by the view and not get a widget each, or 10000 of them would make the
        // browser slow.
        QCOMPARE(explorer->findChildren<QWidget *>().size(), widgets);
    }

    void keyboardAndMultiSelect()
    {
        makeTree({"d:sub", "f:sub/in.txt", "f:a", "f:b", "f:c"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QCOMPARE(names(explorer.get()), (QStringList{"sub", "a", "b", "c"}));
        explorer->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(explorer.get()));
        QTRY_VERIFY(UserInput::focusWindow());
        QStringList opened;
        FileTransferActions actions;
        // Collects downloads only to show further down that Enter on a file did not start one.
        actions.downloadFile = [&opened](QString path, QString) { opened << path; };
        explorer->setTransferActions(actions);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);

        // A plain click on a file selects it; Shift and Ctrl extend it.
        clickRowWith(explorer.get(), "a", Qt::NoModifier);
        QCOMPARE(selectedNames(explorer.get()), QStringList{"a"});
        clickRowWith(explorer.get(), "c", Qt::ShiftModifier);
        QCOMPARE(selectedNames(explorer.get()), (QStringList{"a", "b", "c"}));
        // Shift+click took everything from "a" to "c", so "b" was in. Ctrl+click takes it out
        // again but leaves it as the current row, which the arrow key below starts from.
        clickRowWith(explorer.get(), "b", Qt::ControlModifier);
        QCOMPARE(selectedNames(explorer.get()), (QStringList{"a", "c"}));
        QVERIFY(explorer->listView()->hasFocus());
        QVERIFY(listed.isEmpty());

        // Arrows move the current row; Shift+arrow selects as it goes.
        pressKey(Qt::Key_Up);
        // The rows are sub 0, a 1, b 2, c 3. The current row was b, so Up leads to row 1, and
        // without Shift the selection shrinks to that row.
        QCOMPARE(explorer->listView()->currentIndex().row(), 1);
        QCOMPARE(selectedNames(explorer.get()), QStringList{"a"});
        pressKey(Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(selectedNames(explorer.get()), (QStringList{"a", "b"}));

        // F2 renames the current row.
        CannedPrompt::answer.reset();
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        // No answer is set, so the rename counts as cancelled and "b" keeps its name for the steps
        // that follow. actionFinished comes all the same.
        pressKey(Qt::Key_F2);
        QTRY_COMPARE(CannedPrompt::asked, 1);
        // "a" and "b" are both selected, and the name offered is that of the current row, not of
        // the first selected one.
        QCOMPARE(CannedPrompt::fields.first().initial, QStringLiteral("b"));
        QTRY_COMPARE(done.count(), 1);

        // Enter on a file opens it to edit locally (the desktop's opener
        // stands in), not a download.
        QStringList openedLocally;
        // Both the default opener and the one of this browser's editor are replaced, so whichever
        // of them is used, no desktop program starts.
        RemoteFileEditor::setDefaultOpener([&openedLocally](const QString &path) {
            openedLocally << QFileInfo(path).fileName();
            return true;
        });
        // The default opener is static and refers to a local list. The guard clears it on each way
        // out of the test, also when a check fails and returns early.
        const auto noOpener = qScopeGuard([] { RemoteFileEditor::setDefaultOpener({}); });
        explorer->localEdit()->editor()->setOpener([&openedLocally](const QString &path) {
            openedLocally << QFileInfo(path).fileName();
            return true;
        });
        pressKey(Qt::Key_Enter);
        QTRY_COMPARE(openedLocally, QStringList{"b"});
        QVERIFY(opened.isEmpty());

        // Delete asks about the whole selection, and nothing goes when
        // the question is dismissed.
        QCOMPARE(done.count(), 1);
        // The finish signal of the cancelled rename is still in the spy. Left there, it would
        // count towards the one expected from the dismissed deletion.
        done.clear();
        pressKey(Qt::Key_Delete);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = MessageBox::openDialog()) && dialog->isVisible());
        // Two files are only counted. A single entry is named by its path instead, as
        // deleteThroughTheRowMenu() checks.
        QCOMPARE(dialog->findChild<QLabel *>("confirmText")->text(),
                 QStringLiteral("该操作将删除 2 项,是否确定？"));
        UserInput::click(dialog->findChild<QPushButton *>("confirmCancel"));
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(QFile::exists(m_dir + "/a") && QFile::exists(m_dir + "/b"));
        // The window manager gives the focus back when the question goes.
        explorer->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(explorer.get()));

        // F5 lists again; Home and Enter open the folder; Backspace goes up.
        pressKey(Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.takeFirst(), (QVariantList{m_dir, true}));
        // Puts the focus on the list before the next keys, which would otherwise go to whichever
        // widget of the window has it.
        explorer->listView()->setFocus();
        // Home makes row 0 the current one, and that is "sub", the only folder here; Return on it
        // opens the folder where Enter on a file started an edit.
        pressKey(Qt::Key_Home);
        pressKey(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.takeFirst(), (QVariantList{m_dir + "/sub", true}));
        QCOMPARE(names(explorer.get()), QStringList{"in.txt"});
        explorer->listView()->setFocus();
        pressKey(Qt::Key_Backspace);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.takeFirst(), (QVariantList{m_dir, true}));
        QVERIFY(m_toasts.isEmpty());
    }

    void contextMenuMakesFoldersAndFiles()
    {
        makeTree({"f:z"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        CannedPrompt::answer = QStringList{"made"};
        // The empty name makes the helper click below the rows, so this also shows that a new
        // folder can be made with no row under the pointer.
        pickFromContextMenu(explorer.get(), QString(), "newFolderAction");
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QVERIFY(QFileInfo(m_dir + "/made").isDir());
        // Without this the wait below would be met at once by the listing that followed the new
        // folder, and the checks would run before the file exists.
        listed.clear();
        CannedPrompt::answer = QStringList{"note.txt"};
        pickFromContextMenu(explorer.get(), "z", "newFileAction");
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(CannedPrompt::title, QStringLiteral("新建文件"));
        QCOMPARE(CannedPrompt::message, "将在当前目录:" + m_dir + "新建文件");
        QVERIFY(QFileInfo(m_dir + "/note.txt").isFile());
        QCOMPARE(QFileInfo(m_dir + "/note.txt").size(), 0);
        QCOMPARE(names(explorer.get()), (QStringList{"made", "note.txt", "z"}));
        // A name that is taken is refused, never emptied.
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        CannedPrompt::answer = QStringList{"z"};
        explorer->createFile();
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
        QCOMPARE(m_toasts.size(), 1);
        QVERIFY2(m_toasts.first().contains(m_dir + "/z"), qPrintable(m_toasts.first()));
        QFile z(m_dir + "/z");
        QVERIFY(z.open(QIODevice::ReadOnly));
        // The text written by makeTree() has to be there in full, which it would not be if the
        // file had been opened for writing afresh.
        QCOMPARE(z.readAll(), QByteArray("content of z"));
    }

    void contextMenuRenames()
    {
        // The same rename as in renameThroughTheRowMenu(), reached by a right click. This one also
        // checks on disk that the old name is gone.
        makeTree({"f:old.txt"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        CannedPrompt::answer = QStringList{"new.txt"};
        pickFromContextMenu(explorer.get(), "old.txt", "renameAction");
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QVERIFY(!QFile::exists(m_dir + "/old.txt"));
        QVERIFY(QFile::exists(m_dir + "/new.txt"));
        QCOMPARE(names(explorer.get()), QStringList{"new.txt"});
    }

    void permissionsThroughTheDialog_data()
    {
        QTest::addColumn<QString>("octal");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<uint>("expected");
        // Both files start at 0644. Ticking the owner's execute box adds 0100 and gives 0744.
        QTest::newRow("boxes: owner execute") << QString() << QStringList{"ownerExecute"} << 0744u;
        // Both boxes are ticked at the start, so a click clears them: 0644 less 0004 and 0040
        // leaves 0600.
        QTest::newRow("boxes: off for others")
            << QString() << QStringList{"othersRead", "groupRead"} << 0600u;
        QTest::newRow("typed octal") << "750" << QStringList{} << 0750u;
        // The leading 2 is the setgid bit, 02000. For an ordinary user the system keeps it only
        // when the file's group is one of the user's own, which makeTree() sees to by giving the
        // files the user's group.
        QTest::newRow("typed with setgid") << "2755" << QStringList{} << 02755u;
    }

    void permissionsThroughTheDialog()
    {
        QFETCH(QString, octal);
        QFETCH(QStringList, boxes);
        QFETCH(uint, expected);
        makeTree({"f:one", "f:two", "f:other"});
        // Sets 0644 explicitly, so the number the dialog starts with does not depend on the umask
        // of the test process. "other" is left as it was made.
        QVERIFY(QFile::setPermissions(m_dir + "/one", QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(m_dir + "/two", QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadGroup | QFile::ReadOther));
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        clickRowWith(explorer.get(), "one", Qt::NoModifier);
        clickRowWith(explorer.get(), "two", Qt::ControlModifier);
        QCOMPARE(selectedNames(explorer.get()), (QStringList{"one", "two"}));
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        pickFromContextMenu(explorer.get(), "two", "permissionsAction");
        PermissionsDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = explorer->findChild<PermissionsDialog *>()) && dialog->isVisible());
        auto *edit = dialog->findChild<QLineEdit *>("octalEdit");
        // Both selected files have the same mode, so there is one number to show for the two of
        // them.
        QCOMPARE(edit->text(), QStringLiteral("644"));
        QVERIFY(dialog->findChild<QCheckBox *>("ownerWrite")->isChecked());
        QVERIFY(!dialog->findChild<QCheckBox *>("ownerExecute")->isChecked());
        for (const QString &box : boxes)
            UserInput::click(dialog->findChild<QCheckBox *>(box));
        if (!octal.isEmpty()) {
            UserInput::click(edit);
            edit->selectAll();
            // A digit that is not octal leaves OK disabled.
            UserInput::type("8");
            QVERIFY(!dialog->findChild<QPushButton *>("permissionsOk")->isEnabled());
            edit->selectAll();
            // Typing has to move the boxes as well. The owner's execute right is bit 0100, and
            // 0750 & 0100 is not zero, so that box must be ticked after this.
            UserInput::type(octal);
            // The boxes follow the number.
            QCOMPARE(dialog->findChild<QCheckBox *>("ownerExecute")->isChecked(),
                     bool(expected & 0100));
        } else {
            // The other direction: clicks on the boxes have to rewrite the number. Base 8 turns
            // the value 0744 into the text "744".
            QCOMPARE(edit->text(), QString::number(expected, 8));
        }
        UserInput::click(dialog->findChild<QPushButton *>("permissionsOk"));
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        // Read from the disk and not from the browser, for both files, since the dialog was opened
        // on one row but has to change the whole selection.
        for (const QString &name : {QStringLiteral("one"), QStringLiteral("two")}) {
            struct stat info
            {};
            QCOMPARE(::stat(QFile::encodeName(m_dir + "/" + name).constData(), &info), 0);
            // The mask drops the file type bits of st_mode and keeps setuid, setgid and sticky
            // next to the nine rights, so 02755 is compared in full.
            QCOMPARE(uint(info.st_mode & 07777), expected);
        }
        struct stat other
        {};
        QCOMPARE(::stat(QFile::encodeName(m_dir + "/other").constData(), &other), 0);
        // The file that was not selected must not have the new mode. With 0644 expected the check
        // would prove nothing, as a new file can have that mode from the start.
        QVERIFY(uint(other.st_mode & 07777) != expected || expected == 0644);
        QCOMPARE(explorer->model()
                     ->data(explorer->model()->index(0, 0), FileListModel::PermissionsTextRole)
                     .toString()
                     .size(),
                 10);
        QVERIFY(m_toasts.isEmpty());
    }

    void recursiveDeleteAsksOnceWithTheCount_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("message");
        // 2 counts the selected entries, 6 what the folder t holds: x, x/1, x/2, x/deep, y and
        // link. Neither t itself nor f1 is among the 6.
        QTest::newRow("two items")
            << QStringList{"t", "f1"} << "该操作将删除 2 项（其中共 6 个文件和文件夹）,是否确定？";
        // A single folder is named by its path. The test puts its folder in place of %1, because
        // m_dir is not set for it yet when the data function runs.
        QTest::newRow("one folder")
            << QStringList{"t"} << "该操作将删除目录:%1/t（其中共 6 个文件和文件夹）,是否确定？";
    }

    void recursiveDeleteAsksOnceWithTheCount()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, message);
        // t holds 6 entries at every depth, one a link to a folder outside
        // that must be removed as a link, never followed.
        makeTree({"d:t", "d:t/x", "f:t/x/1", "f:t/x/2", "d:t/x/deep", "f:t/y", "d:keep",
                  "f:keep/inside", "l:t/link>../keep", "f:f1", "f:f2"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        // A plain click would open the folder: Ctrl selects.
        for (const QString &name : selected)
            clickRowWith(explorer.get(), name, Qt::ControlModifier);
        QCOMPARE(selectedNames(explorer.get()).size(), selected.size());
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        // Right-clicks the first selected row, which is inside the selection, so the entry applies
        // to all selected rows and not to this one alone.
        pickFromContextMenu(explorer.get(), selected.first(), "deleteAction");
        QDialog *dialog = nullptr;
        // The text contains the number of entries inside t, so the folder has to be walked on the
        // server before the question can appear. Hence the longer limit.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = MessageBox::openDialog()) && dialog->isVisible(), 10000);
        // The text for two items contains no %1, and arg() leaves it as it is.
        QCOMPARE(dialog->findChild<QLabel *>("confirmText")->text(), message.arg(m_dir));
        UserInput::click(dialog->findChild<QPushButton *>("confirmOk"));
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QVERIFY(!QFileInfo::exists(m_dir + "/t"));
        // f1 goes only in the row that selected it. In the other row it has to survive next to the
        // deleted folder.
        QCOMPARE(QFileInfo::exists(m_dir + "/f1"), !selected.contains("f1"));
        QVERIFY(QFile::exists(m_dir + "/keep/inside"));
        QVERIFY(QFile::exists(m_dir + "/f2"));
        QVERIFY(!names(explorer.get()).contains("t"));
        QVERIFY(m_toasts.isEmpty());
    }

    void failedDeleteNamesTheFileInFull()
    {
        // Deep enough that the path is far longer than a toast shows.
        const QString deep = "a-rather-long-folder-name/and-another-long-folder-name";
        makeTree({"d:t", "d:t/" + deep, "f:t/" + deep + "/stuck.txt", "f:t/loose"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        // The server (the test user) may not remove what this folder holds.
        QVERIFY(::chmod(QFile::encodeName(m_dir + "/t/" + deep).constData(), 0555) == 0);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        MessageBox::setNextAnswer(MessageBox::Ok);
        // removeEntries() takes whole model entries, not names, so the row is looked up first. The
        // question was answered in advance, and the deletion starts without a dialog.
        explorer->removeEntries({explorer->model()->files().at(explorer->model()->rowOf("t"))});
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
        (void)::chmod(QFile::encodeName(m_dir + "/t/" + deep).constData(), 0755);
        QCOMPARE(m_toasts.size(), 1);
        // Removing a name needs write permission on the folder that holds it, and mode 0555 takes
        // that away. The message must name the file that could not go, with its whole path, and
        // not just the folder t that was picked.
        QCOMPARE(m_toasts.first(),
                 "删除失败: " + m_dir + "/t/" + deep + "/stuck.txt: Permission denied");
        // Only the refused file is checked on disk; whether "t/loose" was removed before the
        // failure is left open.
        QVERIFY(QFile::exists(m_dir + "/t/" + deep + "/stuck.txt"));
        QCOMPARE(listed.count(), 0);
    }

    void listingFailureByWhoAsked_data()
    {
        QTest::addColumn<bool>("followingTheShell");
        QTest::newRow("the shell went there") << true;
        QTest::newRow("the user asked") << false;
    }

    void listingFailureByWhoAsked()
    {
        QFETCH(bool, followingTheShell);
        makeTree({"f:here"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        const QString missing = m_dir + "/a-folder-that-is-not-there/and-deeper-than-a-toast-shows";
        // Two ways to the same missing folder: the shell moves and the browser is told to catch
        // up, or the user names the folder directly. Only the way the failure is told may differ.
        if (followingTheShell) {
            m_term->termInfo()->setCurrentDirectory(missing);
            explorer->performSomeAction();
        } else {
            explorer->navigateToPath(missing);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.first(), (QVariantList{missing, false}));
        // One message in both cases, because toasts and alerts are gathered in the same list;
        // m_alerts tells below which kind it was.
        QCOMPARE(m_toasts.size(), 1);
        QVERIFY2(m_toasts.first().contains(missing), qPrintable(m_toasts.first()));
        // A dialog after every cd of the shell would stop the typing; a
        // folder the user asked for is told in full.
        QCOMPARE(m_alerts, followingTheShell ? 0 : 1);
        QCOMPARE(names(explorer.get()), QStringList{"here"});
    }

    void copyPathOfTheSelection()
    {
        makeTree({"f:a b", "f:c", "d:d"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        clickRowWith(explorer.get(), "a b", Qt::NoModifier);
        clickRowWith(explorer.get(), "d", Qt::ControlModifier);
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        pickFromContextMenu(explorer.get(), "a b", "copyPathAction");
        QTRY_VERIFY(!done.isEmpty());
        // One path on each line, in the order of the rows: the folder "d" comes first although "a
        // b" was clicked first. The space in the name is neither quoted nor escaped.
        QCOMPARE(QGuiApplication::clipboard()->text(), m_dir + "/d\n" + m_dir + "/a b");
        // A row outside the selection becomes the selection.
        pickFromContextMenu(explorer.get(), "c", "copyPathAction");
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), m_dir + "/c");
        QCOMPARE(selectedNames(explorer.get()), QStringList{"c"});
    }

    void downloadToAChosenFolder()
    {
        makeTree({"d:t", "d:t/x", "f:t/x/deep.txt", "f:t/top", "f:single"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QTemporaryDir local;
        QVERIFY(local.isValid());
        QString asked;
        // A coroutine lambda reads its captures through the stored closure, so the handler has to
        // stay in place until the task is done. It is taken out only after actionFinished has
        // come.
        TestPrompts::take().onFolderPick = [&asked, &local](QString title) -> QCoro::Task<QString> {
            asked = title;
            co_return local.path();
        };
        clickRowWith(explorer.get(), "t", Qt::ControlModifier);
        clickRowWith(explorer.get(), "single", Qt::ControlModifier);
        QSignalSpy done(explorer.get(), &FileExplorer::actionFinished);
        pickFromContextMenu(explorer.get(), "single", "downloadToAction");
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 20000);
        TestPrompts::take().onFolderPick = {};
        QCOMPARE(asked, QStringLiteral("选择下载位置"));
        QVERIFY(m_toasts.isEmpty());
        // Gives "<missing>" for a file that cannot be opened, so a failed comparison tells a
        // missing file from an empty one.
        const auto content = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        };
        QCOMPARE(content(local.filePath("single")), QByteArray("content of single"));
        QCOMPARE(content(local.filePath("t/top")), QByteArray("content of t/top"));
        QCOMPARE(content(local.filePath("t/x/deep.txt")), QByteArray("content of t/x/deep.txt"));
    }

    void dropFromOutsideUploads()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform has no drag and drop; the xcb run drags");
        makeTree({"f:there"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        QTemporaryDir local;
        QVERIFY(local.isValid());
        QFile dropped(local.filePath("dropped.txt"));
        QVERIFY(dropped.open(QIODevice::WriteOnly));
        dropped.write("dropped bytes");
        dropped.close();
        QVERIFY(QDir().mkpath(local.filePath("folder")));
        FileTransferActions actions;
        QPointer<MyTerm> term = m_term;
        QStringList uploaded;
        // Unlike the recording actions in downloadHandsPathsToTheSession(), this one calls the
        // session's own upload and returns its result, so the bytes really have to arrive on the
        // server.
        actions.uploadFiles = [term, &uploaded](QString remote, QStringList files) {
            uploaded = files;
            return term->upLoadFiles(remote, files);
        };
        explorer->setTransferActions(actions);

        // The drag comes from another window of this program, offering
        // file:// URLs as a desktop file manager does; the pointer moves
        // with QTest events, which the drag's own loop follows.
        QWidget source;
        source.resize(120, 120);
        // Beside the browser with a gap of 40 px, so the two windows do not overlap and the
        // pointer really has to cross from one to the other.
        source.move(explorer->geometry().right() + 40, explorer->geometry().top());
        source.show();
        QVERIFY(QTest::qWaitForWindowExposed(&source));
        QWidget *viewport = explorer->listView()->viewport();
        const QPoint target = viewport->mapToGlobal(QPoint(60, viewport->height() - 20));
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(local.filePath("dropped.txt")),
                       QUrl::fromLocalFile(local.filePath("folder"))});
        // Neither object is deleted here: setMimeData() hands the data to the drag, and Qt deletes
        // the drag itself after exec().
        auto *drag = new QDrag(&source);
        drag->setMimeData(mime);
        QWindow *sourceWindow = source.windowHandle();
        QWindow *targetWindow = UserInput::windowOf(viewport);
        // The button has to be down before the drag begins, since the drag lasts as long as it is
        // held.
        QTest::mousePress(sourceWindow, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        // exec() below blocks this function in an event loop of its own, so the moves have to be
        // scheduled beforehand and are sent from inside that loop.
        QTimer::singleShot(50, this, [=] {
            moveHeld(sourceWindow, QPoint(20, 20), QPoint(60, 60));
            // The target was taken in screen coordinates and is converted to the browser's window
            // here, because mouse events are sent with positions inside a window.
            const QPoint in = targetWindow->mapFromGlobal(target);
            moveHeld(targetWindow, in - QPoint(30, 30), in);
            // The release waits another 50 ms, which gives the browser time to answer the drag's
            // arrival before the drop is made.
            QTimer::singleShot(50, targetWindow, [targetWindow, in] {
                QTest::mouseMove(targetWindow, in);
                QTest::mouseRelease(targetWindow, Qt::LeftButton, Qt::NoModifier, in);
            });
        });
        // Returns once the button is released. CopyAction means that the browser accepted the
        // drop; a refused one would give IgnoreAction.
        const Qt::DropAction result = drag->exec(Qt::CopyAction);
        QCOMPARE(result, Qt::CopyAction);
        // Two things were dropped, a file and a folder, and only the file may be handed to the
        // upload.
        QCOMPARE(uploaded, QStringList{local.filePath("dropped.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QFile arrived(m_dir + "/dropped.txt");
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QCOMPARE(arrived.readAll(), QByteArray("dropped bytes"));
        QCOMPARE(names(explorer.get()), (QStringList{"dropped.txt", "there"}));
        // No folder upload here: the browser says so, naming the folder.
        QCOMPARE(m_toasts.size(), 1);
        QVERIFY2(m_toasts.first().contains(local.filePath("folder")), qPrintable(m_toasts.first()));
    }

    void dragOutCarriesLocalCopies()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform has no drag and drop; the xcb run drags");
        // "stay" is never selected, so the count of two URLs below also shows that it was not
        // carried along.
        makeTree({"f:out.txt", "d:dir", "f:dir/in.txt", "f:stay"});
        auto explorer = openExplorer(m_dir);
        QVERIFY(explorer);
        // With Ctrl the click selects the folder where a plain one would open it. Both rows are
        // then selected, and a drag that starts on one of them takes the two.
        clickRowWith(explorer.get(), "dir", Qt::ControlModifier);
        clickRowWith(explorer.get(), "out.txt", Qt::ControlModifier);
        QCOMPARE(selectedNames(explorer.get()), (QStringList{"dir", "out.txt"}));
        DropTarget target;
        target.move(explorer->geometry().right() + 40, explorer->geometry().top());
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        QWidget *viewport = explorer->listView()->viewport();
        QWindow *window = UserInput::windowOf(viewport);
        const QPoint start = UserInput::windowPoint(viewport, rowPoint(explorer.get(), "out.txt"));
        QWindow *targetWindow = target.windowHandle();
        QStringList ready;
        // Once the copies are there the drag starts; the pointer then goes
        // on to the other window and lets go.
        connect(explorer.get(), &FileExplorer::dragOutReady, this,
                [&ready, targetWindow](const QStringList &paths) {
                    ready = paths;
                    // The delay lets this slot return first, so that the drag's own loop is
                    // running when the pointer moves and the button is released.
                    QTimer::singleShot(50, targetWindow, [targetWindow] {
                        moveHeld(targetWindow, QPoint(10, 10), QPoint(100, 100));
                        QTest::mouseRelease(targetWindow, Qt::LeftButton, Qt::NoModifier,
                                            QPoint(100, 100));
                    });
                });
        QTest::mouseMove(window, start);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
        // 40 px to the side is well over Qt's default distance of 10 px for starting a drag, and
        // the pointer stays at the height of the same row.
        moveHeld(window, start, start + QPoint(40, 0));
        // Filled by dropEvent() at the very end, so this one wait covers fetching the copies, the
        // drag and the drop.
        QTRY_VERIFY_WITH_TIMEOUT(!target.urls.isEmpty(), 20000);
        QCOMPARE(target.urls.size(), 2);
        QCOMPARE(ready.size(), 2);
        QVERIFY(target.urls.at(0).isLocalFile());
        // The URLs follow the order of the rows, with the folder at 0 and the file at 1.
        QCOMPARE(QFileInfo(target.urls.at(0).toLocalFile()).fileName(), QStringLiteral("dir"));
        QFile out(target.urls.at(1).toLocalFile());
        QCOMPARE(QFileInfo(out).fileName(), QStringLiteral("out.txt"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("content of out.txt"));
        // The folder's URL has to point to a local copy with its content in it, not to an empty
        // folder of that name.
        QFile in(target.urls.at(0).toLocalFile() + "/in.txt");
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), QByteArray("content of dir/in.txt"));
        QVERIFY(m_toasts.isEmpty());
    }

    void localShellListsNothing()
    {
        QString error;
        std::unique_ptr<MyTerm> local(
            MyTerm::createLocal(SSHAccount::create("host", 0, "username"), "Bash", &error));
        // A null pointer means the local shell could not be started; the text in error is then
        // shown with the failed check.
        QVERIFY2(local, qPrintable(error));
        FileExplorer explorer(local.get());
        explorer.show();
        // 100 ms are five periods of the 20 ms start-up timer, enough for a timer that should not
        // run to leave ticks behind.
        QTest::qWait(100);
        QVERIFY(!explorer.startupTimerActive());
        QCOMPARE(explorer.state()->initTicks(), 0);
        QVERIFY(!explorer.state()->loading());
    }
};

QTEST_MAIN(TestFileExplorer)
#include "tst_file_explorer.moc"
