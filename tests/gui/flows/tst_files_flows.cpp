/*
 * Drives the running application against a test SSH server and checks that the file panel follows
 * the shell's folder and that transfers put the right bytes in the right place. initTestCase()
 * fixes the environment once; init() and cleanup() then start and stop the application around each
 * test and each data row. A test builds its folder with makeTree(), gets a connected and focused
 * terminal from openShell(), types or clicks, and polls until the panel, a transfer job or the
 * disk shows the result. The server's folders are read and changed directly through the local file
 * system, so the SSH server has to share it with this process. Process-wide hooks and environment
 * variables set by a test are put back before the next one.
 */
#include "app/app_startup.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "platform/file_manager.h"
#include "running_app.h"
#include "session/directory_tracker.h"
#include "session/file_transfers.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "session/transfer_job.h"
#include "ssh_fixture.h"
#include "test_prompts.h"
#include "ui/files/file_explorer.h"
#include "ui/files/file_explorer_state.h"
#include "ui/files/file_list_model.h"
#include "ui/files/transfer_conflict_dialog.h"
#include "ui/frame/kestrun.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/iterm_state.h"
#include "ui/notice/toast.h"
#include "ui/term_view/my_term_view.h"
#include "ui/term_view/transfer_list.h"
#include "ui/term_view/transfer_row.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// Takes the file: URLs the program asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // In order of arrival; a test checks the count as well as the first entry, so a second request
    // would show.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by the name "open" given as a string, so it must stay a slot
    // with one QUrl parameter; a rename would not fail to compile.
    void open(const QUrl &url) { urls.append(url); }
};

namespace {

// One step of a row: a line typed into the terminal and the folder the file
// panel then shows ("~" the login folder, "@" the test's own folder).
struct Step
{
    QString line;
    // Goes through expand() before it is compared, so "@/work" stands for m_base + "/work".
    QString expected;
};

// Hex digest of a file's content. A file that cannot be opened gives a text with its path, which
// can never equal a digest, so a comparison with an existing file fails and names the one that is
// absent.
QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing " + path.toUtf8() + ">";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Fills a file with a repeatable pattern in whole blocks of 1 MiB. The size is therefore rounded
// up: 96 << 20 gives exactly 96 blocks, while 200000 gives one block of 1048576 bytes. Callers
// compare digests and do not rely on the exact length.
bool writeRandom(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Left uninitialized because the loop below sets each byte before the block is written.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        // Block 0 starts 0, 7, 14 and block 1 starts 131, 138, 145. The first byte differs between
        // any two of the first 256 blocks, so a block lost, repeated or swapped in a transfer
        // changes the digest.
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((written / block.size() * 131 + i * 7) & 0xff);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

} // namespace

// Lets QTest store the steps in a data column. It has to stand outside the unnamed namespace and
// after Step is complete.
Q_DECLARE_METATYPE(QList<Step>)

// The file panel of the whole application beside a real shell on the test
// sshd: the user types, the panel follows the shell's folder.
class TestFilesFlows : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    SshFixture m_fixture;
    // Set once in initTestCase() to a folder in the test user's home; makeTree() fills it and
    // cleanup() removes it after each test.
    QString m_base;

    // Looked up anew on each call, because the application is stopped and started between tests.
    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    // Null while there is no current tab or when the tab holds another kind of view; openShell()
    // polls it for that reason.
    MyTermView *currentView()
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(tabs()->currentTitle()).data());
    }

    // A folder of the test user's, owned by that user so its shell may
    // change it: "d:x" folder, "f:x" file, "0:x" closed folder, "x:x" a
    // script that changes into work and waits, "s:x" one that changes into a/b.
    void makeTree(const QString &root, const QStringList &items)
    {
        // Starts from an empty folder, so nothing left by an earlier run can satisfy a check.
        QDir(root).removeRecursively();
        QVERIFY(QDir().mkpath(root));
        for (const QString &item : items) {
            // The two-character prefix is cut off: "d:a/b" becomes root + "/a/b", and mkpath also
            // creates the folder a. A file needs its parent folder listed before it, since opening
            // a QFile creates no folders.
            const QString path = root + '/' + item.mid(2);
            if (item.startsWith("d:") || item.startsWith("0:")) {
                QVERIFY(QDir().mkpath(path));
            } else {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                if (item.startsWith("x:"))
                    file.write("cd work\nsleep 4\n");
                else if (item.startsWith("s:"))
                    file.write("cd a/b\n");
                else
                    file.write("content of " + item.mid(2).toUtf8());
            }
        }
        const passwd *user = getpwnam(m_fixture.user.toLocal8Bit().constData());
        QVERIFY(user);
        // Giving files to another user normally needs root rights. The root folder is handled here
        // because the iterator below returns only what lies inside it.
        QVERIFY(chown(QFile::encodeName(root).constData(), user->pw_uid, user->pw_gid) == 0);
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            QVERIFY(chown(QFile::encodeName(it.next()).constData(), user->pw_uid, user->pw_gid) ==
                    0);
        // Folders are closed last: with mode 0 set earlier, the walk above could not enter them
        // unless it ran with root rights.
        for (const QString &item : items)
            if (item.startsWith("0:"))
                QVERIFY(chmod(QFile::encodeName(root + '/' + item.mid(2)).constData(), 0) == 0);
    }

    // The shell's folder as the panel shows it; the daemon without SFTP
    // lists nothing, there it is the folder the panel would list.
    static QString shownFolder(MyTermView *v)
    {
        if (!v->term()->sshFtp())
            return v->term()->termInfo()->currentDirectory();
        return v->fileExplorer()->state()->currentDirectory();
    }

    // Opens a terminal tab and returns it once it is connected and ready for typing. Each of the
    // three waits has its own limit, 35 seconds together, and running out of time gives null, so
    // callers check the result. Pass withSftp as false for the daemon without SFTP; otherwise the
    // second wait would run to its limit.
    MyTermView *openShell(quint16 port, bool withSftp = true)
    {
        auto host = SSHAccount::create(m_fixture.host, port, m_fixture.user);
        host->password = m_fixture.password;
        findController<HostsLogic>()->openTerm(host);
        if (!QTest::qWaitFor([this] { return currentView() != nullptr; }, 10000))
            return nullptr;
        MyTermView *v = currentView();
        if (!QTest::qWaitFor(
                [v, withSftp] {
                    return v->term()->connected() && (!withSftp || v->term()->sshFtp());
                },
                20000))
            return nullptr;
        // typeLine() names no target widget, so the terminal must hold the keyboard focus before a
        // caller types.
        UserInput::click(v->terminalWidget());
        if (!QTest::qWaitFor([v] { return v->terminalWidget()->hasFocus(); }, 5000))
            return nullptr;
        return v;
    }

    // Returns without waiting for the shell to act; callers poll for the effect before they type
    // the next line.
    void typeLine(const QString &line)
    {
        UserInput::type(line);
        UserInput::key(Qt::Key_Return);
    }

    // Replaces only the first character: "~" becomes the login folder and "@/a/b" becomes m_base +
    // "/a/b". Other paths come back unchanged.
    QString expand(QString path) const
    {
        if (path.startsWith('~'))
            path.replace(0, 1, m_fixture.home);
        else if (path.startsWith('@'))
            path.replace(0, 1, m_base);
        return path;
    }

    // Unlike shownFolder(), this has no fallback, so it is for shells opened with SFTP.
    static QString panelFolder(MyTermView *v)
    {
        return v->fileExplorer()->state()->currentDirectory();
    }

    // A copy of the names listed at this moment. Polling code must call it again each time to see
    // a new listing.
    static QStringList rows(MyTermView *v)
    {
        QStringList names;
        for (const FileModel &row : v->fileExplorer()->model()->files())
            names << row.name;
        return names;
    }

private slots:
    void initTestCase()
    {
        // Each test closes the application's window; without this, the first close would end the
        // whole test run.
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
        // Has to come before m_base is built, which uses the fixture's home folder.
        REQUIRE_SSH_FIXTURE(m_fixture);
        // A cycle a second: each case waits at most about one.
        MyTerm::setMonitorInterval(1s);
        // The process id keeps two runs at the same time out of each other's folder.
        m_base = m_fixture.home + "/flows-" + QString::number(QCoreApplication::applicationPid());
    }

    void init() { m_app.start(); }

    void cleanup()
    {
        // Stopped first, so the tree is not removed under a running shell or transfer. The closed
        // folder is then opened again for its removal; in tests that have no such folder the call
        // fails and the result is ignored.
        m_app.stop();
        QFile::setPermissions(m_base + "/locked",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(m_base).removeRecursively();
    }

    void cleanupTestCase() { MyTerm::setMonitorInterval(2s); }

    void panelFollowsTheShell_data()
    {
        QTest::addColumn<bool>("refuseVariable");
        QTest::addColumn<QList<Step>>("steps");
        const QList<Step> quoted{{"cd \"my dir\"", "@/my dir"}};
        const QList<Step> escaped{{"cd my\\ dir", "@/my dir"}};
        // The test first changes into m_base, so after "cd work" the shell's previous folder is
        // m_base and "cd -" returns there.
        const QList<Step> back{{"cd work", "@/work"}, {"cd -", "@"}};
        const QList<Step> bare{{"cd", "~"}};
        // The stack grows to work, a/b, m_base: "../../work" is taken from a/b and so reaches
        // m_base + "/work". The two popd calls then uncover a/b and m_base in turn.
        const QList<Step> stack{{"pushd a/b", "@/a/b"},
                                {"pushd ../../work", "@/work"},
                                {"popd", "@/a/b"},
                                {"popd", "@"}};
        const QList<Step> chained{{"cd work; touch x", "@/work"}};
        // The first two commands fail, one on the folder with mode 0 and one on a name that does
        // not exist, and must leave the panel where it is. The last two show that it still follows
        // afterwards.
        const QList<Step> refused{
            {"cd locked", "@"}, {"cd no-such-folder", "@"}, {"cd work", "@/work"}, {"cd ..", "@"}};
        // The leading dot runs the script in the shell itself, so its cd outlasts it. The relative
        // "cd ../.." then only works from a/b.
        const QList<Step> sourced{{". ./cdab.sh", "@/a/b"}, {"cd ../..", "@"}};
        QTest::newRow("cd \"my dir\"") << false << quoted;
        QTest::newRow("cd my\\ dir") << false << escaped;
        QTest::newRow("cd -") << false << back;
        QTest::newRow("bare cd") << false << bare;
        QTest::newRow("pushd popd") << false << stack;
        QTest::newRow("cd work; touch x") << false << chained;
        QTest::newRow("refused cd") << false << refused;
        QTest::newRow("a script's folder") << false << sourced;
        // The same steps again on the other daemon, where shownFolder() has no SFTP listing to
        // read.
        QTest::newRow("variable refused: cd \"my dir\"") << true << quoted;
        QTest::newRow("variable refused: pushd popd") << true << stack;
    }

    void panelFollowsTheShell()
    {
        QFETCH(bool, refuseVariable);
        QFETCH(QList<Step>, steps);
        makeTree(m_base, {"d:my dir", "d:work", "d:a/b", "0:locked", "s:cdab.sh"});
        // The other daemon refuses the variable: the shell is found by its
        // place among the processes of our connection.
        MyTermView *v =
            refuseVariable ? openShell(m_fixture.altPort, false) : openShell(m_fixture.port);
        QVERIFY(v);
        // A login shell starts in the home folder, while the steps use paths relative to m_base.
        typeLine("cd " + m_base);
        QTRY_COMPARE_WITH_TIMEOUT(shownFolder(v), m_base, 5000);
        // The right folder alone is not enough: it must have been learned from the shell's
        // process, on both daemons.
        QCOMPARE(v->term()->directoryTracker()->source(), DirectoryTracker::Source::Process);
        for (const Step &step : steps) {
            typeLine(step.line);
            // Each step must show before the next is typed, because later lines are relative to
            // the folder reached. With a cycle of one second, 2500 ms leaves room for two.
            QTRY_COMPARE_WITH_TIMEOUT(shownFolder(v), expand(step.expected), 2500);
            QCOMPARE(v->term()->termInfo()->currentDirectory(), expand(step.expected));
        }
        // Tied to the row's name in the data function: if that row is renamed, this part no longer
        // runs. The QByteArray makes it a comparison of text rather than of pointers.
        if (QTest::currentDataTag() == QByteArray("cd work; touch x")) {
            QTRY_VERIFY_WITH_TIMEOUT(rows(v).contains("x"), 2500);
            // A command that stays in the folder lists it again too.
            typeLine("touch y");
            QTRY_VERIFY_WITH_TIMEOUT(rows(v).contains("y"), 2500);
            typeLine("rm x");
            QTRY_VERIFY_WITH_TIMEOUT(!rows(v).contains("x"), 2500);
        }
    }

    void scriptRunningElsewhereIsFollowedAndLeft()
    {
        makeTree(m_base, {"d:work", "x:go.sh"});
        MyTermView *v = openShell(m_fixture.port);
        QVERIFY(v);
        typeLine("cd " + m_base);
        QTRY_COMPARE_WITH_TIMEOUT(panelFolder(v), m_base, 5000);
        // While the script runs it is the shell's foreground job, in its folder.
        typeLine("bash go.sh");
        // The script sleeps for four seconds after its cd, so this limit ends while it still runs.
        // The shell itself never leaves m_base, and once the script ends the panel must return
        // there by itself.
        QTRY_COMPARE_WITH_TIMEOUT(panelFolder(v), m_base + "/work", 2500);
        QTRY_COMPARE_WITH_TIMEOUT(panelFolder(v), m_base, 8000);
    }

    // The transfer list under the panel, used with the pointer: cancel a
    // running download, resume it, and answer a name conflict's dialog.
    void transferListCancelResumeAndConflict()
    {
        makeTree(m_base, {"d:work"});
        const QString big = m_base + "/big.bin";
        // Large enough that the download is still under way when the pointer reaches the cancel
        // button.
        QVERIFY(writeRandom(big, 96 << 20));
        const passwd *user = getpwnam(m_fixture.user.toLocal8Bit().constData());
        // The file was written after makeTree() had handed over the tree, so it needs its own
        // change of owner.
        QVERIFY(user && chown(QFile::encodeName(big).constData(), user->pw_uid, user->pw_gid) == 0);
        QTemporaryDir downloads;
        qputenv("KESTRUN_DOWNLOAD_DIR", downloads.path().toUtf8());
        QStringList shown;
        FileManager::setHandler([&shown](const QString &path) { shown.append(path); });
        // Runs on early returns from a failed check too. It is declared after shown, so the
        // handler that refers to that list is removed before the list is destroyed.
        const auto restore = qScopeGuard([] {
            FileManager::setHandler({});
            qunsetenv("KESTRUN_DOWNLOAD_DIR");
        });
        MyTermView *v = openShell(m_fixture.port);
        QVERIFY(v);
        auto *list = v->findChild<TransferList *>("transferList");
        QVERIFY(list);
        QVERIFY(!list->isVisible());

        v->fileExplorer()->transferActions().downloadFile(big, "big.bin");
        QTRY_COMPARE(list->rows().size(), 1);
        // Row and job are kept through cancel and resume: the same job is expected to go from
        // Running to Cancelled and then to Done.
        TransferRow *row = list->rows().first();
        TransferJob *job = row->job();
        // Some bytes must have arrived before the cancel, or there would be no partial file to
        // resume from.
        QTRY_VERIFY_WITH_TIMEOUT(job->state() == TransferJob::State::Running && job->done() > 0,
                                 10000);
        auto *cancel = row->findChild<QToolButton *>("transferCancel");
        QTRY_COMPARE(UserInput::widgetAt(cancel), static_cast<QWidget *>(cancel));
        UserInput::click(cancel);
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), TransferJob::State::Cancelled, 10000);
        QVERIFY(list->isVisible());
        QVERIFY2(row->statusLabel()->text().startsWith(i18n(QStringLiteral("已取消"))),
                 qPrintable(row->statusLabel()->text()));
        const QString local = MyTerm::getDownLoadPath() + "/big.bin";
        // The size is 0 for an absent file, so this also proves that the partial file exists. The
        // final name must stay free until the download is complete.
        QVERIFY(QFileInfo(local + ".kestrun-part").size() > 0);
        QVERIFY(!QFile::exists(local));

        auto *resume = row->findChild<QToolButton *>("transferResume");
        // The row lays its buttons out anew: click once the pointer would
        // reach the button where it is drawn now.
        QTRY_VERIFY(resume->isVisible());
        QTRY_COMPARE(UserInput::widgetAt(resume), static_cast<QWidget *>(resume));
        UserInput::click(resume);
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), TransferJob::State::Done, 30000);
        // An offset above zero proves that the download went on from the partial file rather than
        // starting over; the digest proves that both pieces join correctly.
        QVERIFY(job->startOffset() > 0);
        QCOMPARE(sha256(local), sha256(big));
        QCOMPARE(row->statusLabel()->text(), i18n(QStringLiteral("完成")));

        // The same name again: the dialog asks, keep both.
        QFile small(m_base + "/work/note.txt");
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write("the server's note\n");
        small.close();
        // A local file with the same name but other content, so that the two can be told apart
        // after the conflict is answered.
        QFile mine(MyTerm::getDownLoadPath() + "/note.txt");
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("my own note\n");
        mine.close();
        v->fileExplorer()->transferActions().downloadFile(m_base + "/work/note.txt", "note.txt");
        TransferConflictDialog *dialog = nullptr;
        // The search is part of the polled condition and is repeated until the dialog exists;
        // isVisible() is only reached with a pointer that is not null.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = v->window()->findChild<TransferConflictDialog *>()) &&
                                     dialog->isVisible(),
                                 10000);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        UserInput::click(dialog->findChild<QPushButton *>("conflictKeepBoth"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(MyTerm::getDownLoadPath() + "/note (1).txt"), 10000);
        QCOMPARE(sha256(MyTerm::getDownLoadPath() + "/note (1).txt"),
                 sha256(m_base + "/work/note.txt"));
        // Keeping both means that the older file still has its own content under its own name.
        QFile kept(MyTerm::getDownLoadPath() + "/note.txt");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("my own note\n"));
        QTRY_COMPARE(list->rows().size(), 2);
        // One call for each of the two finished downloads; the cancelled attempt must not have
        // added one.
        QCOMPARE(shown.size(), 2);
    }

    // The toolbar's folder upload puts a whole tree into the folder shown;
    // a finished download says so with a button that opens its folder; a
    // folder with an entry the server's user cannot read lists it on its row.
    void folderUploadButtonToastAndLeftOutEntries()
    {
        makeTree(m_base, {"d:work"});
        QTemporaryDir local;
        QVERIFY(QDir().mkpath(local.filePath("pack/sub")));
        QVERIFY(writeRandom(local.filePath("pack/sub/data.bin"), 200000));
        QFile note(local.filePath("pack/note.txt"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("a note in the folder\n");
        note.close();
        QTemporaryDir downloads;
        qputenv("KESTRUN_DOWNLOAD_DIR", downloads.path().toUtf8());
        UrlRecorder opened;
        QDesktopServices::setUrlHandler("file", &opened, "open");
        FileManager::setHandler([](const QString &) {});
        // Covers each way out of the test. The URL handler is removed before opened, declared
        // earlier, is destroyed.
        const auto restore = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler("file");
            FileManager::setHandler({});
            qunsetenv("KESTRUN_DOWNLOAD_DIR");
            TestPrompts::take().onFolderPick = {};
            TestPrompts::take().onAlert = {};
        });
        // Answers the folder prompt at once with the local folder. The path is captured in the
        // closure, not in the coroutine, so the closure has to stay in place while the coroutine
        // runs.
        TestPrompts::take().onFolderPick =
            [path = local.filePath("pack")](QString) -> QCoro::Task<QString> { co_return path; };
        QStringList alerts;
        TestPrompts::take().onAlert = [&alerts](const QString &title, const QString &text) {
            alerts << title + "\n" + text;
        };
        MyTermView *v = openShell(m_fixture.port);
        QVERIFY(v);
        typeLine("cd " + m_base + " && cd work");
        // The upload goes into the folder shown, so the click has to wait until the panel has
        // reached work.
        QTRY_COMPARE_WITH_TIMEOUT(panelFolder(v), m_base + "/work", 5000);
        auto *button = v->fileExplorer()->findChild<QToolButton *>("uploadFolderButton");
        QVERIFY(button);
        QTRY_COMPARE(UserInput::widgetAt(button), static_cast<QWidget *>(button));
        UserInput::click(button);
        QTRY_VERIFY_WITH_TIMEOUT(rows(v).contains("pack"), 10000);
        QCOMPARE(sha256(m_base + "/work/pack/sub/data.bin"),
                 sha256(local.filePath("pack/sub/data.bin")));
        QCOMPARE(sha256(m_base + "/work/pack/note.txt"), sha256(local.filePath("pack/note.txt")));
        auto *list = v->findChild<TransferList *>("transferList");
        QVERIFY(list);
        QTRY_COMPARE(list->rows().size(), 1);
        QCOMPARE(list->rows().first()->job()->state(), TransferJob::State::Done);

        // A file down: the toast's button opens the download folder.
        v->fileExplorer()->transferActions().downloadFile(m_base + "/work/pack/note.txt",
                                                          "note.txt");
        QPushButton *action = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((action = v->window()->findChild<QPushButton *>("toastAction")) &&
                                     action->isVisible(),
                                 10000);
        auto *toast = qobject_cast<Toast *>(action->parentWidget());
        QVERIFY(toast);
        QCOMPARE(toast->title(), i18n(QStringLiteral("下载完成")));
        QCOMPARE(toast->message(), QStringLiteral("note.txt"));
        QCOMPARE(action->text(), i18n(QStringLiteral("打开文件夹")));
        // Clicked once the toast has slid in: a press and release while it
        // still moves may fall on two places.
        QPoint last(-1, -1);
        // Polls until two readings in a row agree. With heights of 40, 20, 8 and 8 the fourth
        // reading ends the wait; the first cannot match by accident unless the toast is at (-1,
        // -1). The variable lives outside the lambda to carry the position from one poll to the
        // next.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QPoint now = toast->pos();
                const bool resting = now == last;
                last = now;
                return resting;
            }(),
            5000);
        QTRY_COMPARE_WITH_TIMEOUT(UserInput::widgetAt(action), static_cast<QWidget *>(action),
                                  5000);
        UserInput::click(action);
        QTRY_COMPARE(opened.urls.size(), 1);
        QCOMPARE(opened.urls.first(), QUrl::fromLocalFile(MyTerm::getDownLoadPath()));

        // A folder with an entry the server's user cannot read: the row's
        // button lists it with its reason.
        QVERIFY(chmod(QFile::encodeName(m_base + "/work/pack/note.txt").constData(), 0) == 0);
        v->fileExplorer()->transferActions().downloadFolder(m_base + "/work/pack");
        TransferRow *row = nullptr;
        // The third row follows the upload and the single download. row is set only once there are
        // three, and the job must end as Done although one entry was left out.
        QTRY_VERIFY_WITH_TIMEOUT(list->rows().size() == 3 &&
                                     (row = list->rows().last())->job()->state() ==
                                         TransferJob::State::Done,
                                 20000);
        auto *details = row->findChild<QToolButton *>("transferSkipped");
        QVERIFY(details);
        QTRY_VERIFY(details->isVisible());
        // Drops anything reported earlier, so the count below belongs to this click alone.
        alerts.clear();
        // The newest row may sit below the list's visible part: scrolled to,
        // as a user would.
        auto *scroll = list->findChild<QScrollArea *>();
        QVERIFY(scroll);
        scroll->ensureWidgetVisible(details);
        QTRY_COMPARE(UserInput::widgetAt(details), static_cast<QWidget *>(details));
        UserInput::click(details);
        QTRY_COMPARE(alerts.size(), 1);
        // The first letter is left out so that "Permission denied" and "permission denied" both
        // match.
        QVERIFY2(alerts.first().contains("pack/note.txt") &&
                     alerts.first().contains("ermission denied"),
                 qPrintable(alerts.first()));
        // The entry left out must not keep the readable files of the folder from arriving.
        QCOMPARE(sha256(MyTerm::getDownLoadPath() + "/pack/sub/data.bin"),
                 sha256(local.filePath("pack/sub/data.bin")));
    }

    void uploadLandsInTheShellsFolder()
    {
        makeTree(m_base, {"d:work"});
        QTemporaryDir local;
        QFile file(local.filePath("payload.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("uploaded into the shell's folder\n");
        file.close();
        MyTermView *v = openShell(m_fixture.port);
        QVERIFY(v);
        // Stands in for the file dialog and must be set before the upload button is clicked.
        TestPrompts::take().onFilePick =
            [path = file.fileName()](QString) -> QCoro::Task<QStringList> {
            co_return QStringList{path};
        };
        typeLine("cd " + m_base + " && cd work");
        QTRY_COMPARE_WITH_TIMEOUT(panelFolder(v), m_base + "/work", 5000);
        UserInput::click(v->fileExplorer()->findChild<QToolButton *>("uploadButton"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_base + "/work/payload.txt"), 10000);
        // The login folder is where the file would land if the upload ignored the shell's cd.
        QVERIFY(!QFile::exists(m_fixture.home + "/payload.txt"));
        QFile landed(m_base + "/work/payload.txt");
        QVERIFY(landed.open(QIODevice::ReadOnly));
        QCOMPARE(landed.readAll(), QByteArray("uploaded into the shell's folder\n"));
        // The file on disk is not enough: the panel has to list it without being asked to refresh.
        QTRY_VERIFY_WITH_TIMEOUT(rows(v).contains("payload.txt"), 5000);
        TestPrompts::take().onFilePick = {};
    }
};

// Both QObject classes are declared in this .cpp, so the moc output has to be included after them.
QTEST_MAIN(TestFilesFlows)
#include "tst_files_flows.moc"
