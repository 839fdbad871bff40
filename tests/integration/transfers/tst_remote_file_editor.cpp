/*
 * Edits server files through a RemoteFileEditor over a live SSH session and checks what ends up on
 * both sides. The fixture's home is also reachable as a plain local folder, so the tests plant and
 * read the "remote" files with ordinary file calls. One connection and its SFTP client serve the
 * whole run, while the remote folder and the list of opened paths start anew for each case. A
 * typical case plants a file, opens it, writes to the local copy the opener was given, then waits
 * for a signal or for new content. Uploads happen later, from the event loop, so results are
 * polled with a timeout, and "nothing happened" is checked after a fixed wait.
 */
#include "session/remote_file_editor.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_connection.h"
#include "ssh_fixture.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <utime.h>

using namespace std::chrono_literals;
using Choice = RemoteFileEditor::ConflictChoice;

namespace {

// Truncates and rewrites the file in place, so an existing file keeps its inode and mode, as with
// an editor that saves directly. The QFile closes on return, so the bytes are flushed before the
// caller goes on. A failed open or a short write gives false.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Follows links, so a link reports its target's mode. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits. A failure gives -1, which no real mode can equal.
int modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The choice and path are taken by value so that they live in the coroutine's frame across the
// sleep. The list behind asked has to outlive the coroutine. The question is recorded before the
// pause, so a test can see asked grow about 10 ms before the answer takes effect.
QCoro::Task<Choice> answerWith(Choice choice, QStringList *asked, QString remotePath)
{
    asked->append(remotePath);
    co_await QCoro::sleepFor(10ms); // as a dialog would, later
    co_return choice;
}

} // namespace

class TestRemoteFileEditor : public QObject
{
    Q_OBJECT
private:
    SshFixture m_fixture;
    std::unique_ptr<SshConnection> m_connection;
    // Reads as null once the client object is deleted, so the getter given to an editor cannot
    // return a dangling pointer.
    QPointer<SftpClient> m_sftp;
    QString m_remote;
    // The local paths the opener was given.
    QStringList m_opened;

    // Gives the test's folder the owner and group of the fixture's home. Files written directly
    // belong to the user running the test, and the server's login user may be another one, so this
    // has to follow each direct creation that the session must be able to change.
    void handOver()
    {
        QProcess::execute("chown", {"-R", "--reference=" + m_fixture.home, m_remote});
    }

    // The parent folder must exist already. The mode is set by chmod rather than at creation, so
    // the umask has no say in it. An empty path means the file could not be written or its mode
    // not set.
    QString makeRemote(const QString &name, const QByteArray &data, int mode = 0644)
    {
        const QString path = m_remote + '/' + name;
        if (!writeFile(path, data) || ::chmod(QFile::encodeName(path).constData(), mode) != 0)
            return {};
        handOver();
        return path;
    }

    // Everything in the test's remote folder but the files named.
    QStringList strays(const QStringList &expected) const
    {
        // Hidden and System bring in dot files and broken links, so a temporary file left by an
        // upload shows up here. Subfolders are listed by name but not searched.
        QStringList names = QDir(m_remote).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : expected)
            names.removeAll(name);
        return names;
    }

    // The default opener starts no program: it notes the path and reports success, and the test
    // plays the user by writing to that path. The 50 ms settle time keeps saves quick and makes
    // the later 300 ms waits six times as long. The opener captures this, so the editor must not
    // outlive the test object.
    std::unique_ptr<RemoteFileEditor> makeEditor()
    {
        QPointer<SftpClient> sftp = m_sftp;
        auto editor = std::make_unique<RemoteFileEditor>([sftp] { return sftp; });
        editor->setSettleTime(50ms);
        editor->setOpener([this](const QString &path) {
            m_opened << path;
            return true;
        });
        return editor;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_SSH_FIXTURE(m_fixture);
        m_connection = std::make_unique<SshConnection>();
        // An SshError is true when something failed, so the negation asserts a successful login.
        QVERIFY(!QCoro::waitFor(connectAndLogin(*m_connection, m_fixture)));
        auto sftp = QCoro::waitFor(m_connection->openSftp());
        QVERIFY2(sftp, qPrintable(sftp.error().message()));
        m_sftp = *sftp;
        // This extension renames over an existing name in one step, which the plain version 3
        // rename refuses to do. A server without it ends the run here.
        QVERIFY(m_sftp->hasExtension("posix-rename@openssh.com"));
    }

    void init()
    {
        m_opened.clear();
        m_remote =
            m_fixture.home + QStringLiteral("/edit-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        QVERIFY(QDir().mkpath(m_remote));
        handOver();
    }

    void cleanup()
    {
        // QDir treats an empty path as the current directory, so without this check a run that
        // never got a folder name would delete the working directory.
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
    }

    void cleanupTestCase() { m_connection.reset(); }

    // The opener starts a small program that edits the file as editors do:
    // in place, or by writing a new file and renaming it over the old one.
    void helperEditLandsOnTheServer_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("mode");
        // The raw literals leave \n as two characters for the shell's printf to expand. The first
        // two rows append to the same inode. The other two put a new inode under the old name, so
        // following the old file alone would miss the edit.
        QTest::newRow("in place, 0644") << R"(printf 'line two\n' >> "$1")" << 0644;
        QTest::newRow("in place, 0600") << R"(printf 'line two\n' >> "$1")" << 0600;
        QTest::newRow("rename over, 0755")
            << R"(cp "$1" "$1.new" && printf 'line two\n' >> "$1.new" && mv "$1.new" "$1")" << 0755;
        QTest::newRow("rename over, 0640")
            << R"(cp "$1" "$1.new" && printf 'line two\n' >> "$1.new" && mv "$1.new" "$1")" << 0640;
    }

    void helperEditLandsOnTheServer()
    {
        QFETCH(QString, script);
        QFETCH(int, mode);
        const QString path = makeRemote("notes.txt", "line one\n", mode);
        QVERIFY(!path.isEmpty());
        auto editor = makeEditor();
        QStringList helperPaths;
        editor->setOpener([&](const QString &local) {
            helperPaths << local;
            // The second "sh" becomes $0 and the local path $1. The helper runs detached, so its
            // save may land even before open has returned.
            return QProcess::startDetached("sh", {"-c", script, "sh", local});
        });
        QSignalSpy uploaded(editor.get(), &RemoteFileEditor::uploaded);
        QSignalSpy failed(editor.get(), &RemoteFileEditor::failed);
        const SshError error = QCoro::waitFor(editor->open(path));
        QVERIFY2(!error, qPrintable(error.message()));
        QCOMPARE(helperPaths.size(), 1);
        QCOMPARE(editor->editedFiles(), QStringList{path});
        QCOMPARE(editor->localPath(path), helperPaths.first());
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 1, 10000);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(uploaded.first().first().toString(), path);
        QCOMPARE(SshFixture::readFile(path), QByteArray("line one\nline two\n"));
        // The mode must survive the upload, also in the rows where the helper replaced the local
        // file by a new one.
        QCOMPARE(modeOf(path), mode);
        QCOMPARE(strays({"notes.txt"}), QStringList());
        // The local copy is private.
        QCOMPARE(modeOf(editor->folder()), 0700);
        QCOMPARE(modeOf(QFileInfo(helperPaths.first()).absolutePath()), 0700);
    }

    void everySaveIsUploaded()
    {
        const QString path = makeRemote("app.conf", "v=0\n");
        auto editor = makeEditor();
        QSignalSpy uploaded(editor.get(), &RemoteFileEditor::uploaded);
        QVERIFY(!QCoro::waitFor(editor->open(path)));
        QCOMPARE(m_opened.size(), 1);
        const QString local = m_opened.first();
        QCOMPARE(SshFixture::readFile(local), QByteArray("v=0\n"));

        // Both "v=0" and "v=1" with their newline are 4 bytes, so this save cannot be recognised
        // by size; the next one changes the length as well.
        QVERIFY(writeFile(local, "v=1\n"));
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 1, 10000);
        QCOMPARE(SshFixture::readFile(path), QByteArray("v=1\n"));
        QVERIFY(writeFile(local, "v=2, longer than before\n"));
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 2, 10000);
        QCOMPARE(SshFixture::readFile(path), QByteArray("v=2, longer than before\n"));
        // A save that changes nothing sends nothing.
        QVERIFY(writeFile(local, "v=2, longer than before\n"));
        // The file was rewritten with equal bytes, so its timestamp may move while its content
        // does not. Six settle times pass before the count is checked, enough for an unwanted
        // third upload to show.
        QTest::qWait(300);
        QCOMPARE(uploaded.size(), 2);
        QCOMPARE(strays({"app.conf"}), QStringList());
    }

    void serverChangeIsAskedAbout_data()
    {
        // The server and local columns hold the content expected on each side after the answer.
        // The opens column counts opener calls including the first, so keeping the server's
        // version gives 2: the replaced copy is opened again.
        QTest::addColumn<Choice>("choice");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<int>("opens");
        QTest::newRow("overwrite")
            << Choice::Overwrite << QByteArray("mine\n") << QByteArray("mine\n") << 1;
        QTest::newRow("keep the server's") << Choice::KeepServer << QByteArray("theirs, newer\n")
                                           << QByteArray("theirs, newer\n") << 2;
        QTest::newRow("cancel") << Choice::Cancel << QByteArray("theirs, newer\n")
                                << QByteArray("mine\n") << 1;
    }

    void serverChangeIsAskedAbout()
    {
        QFETCH(Choice, choice);
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, local);
        QFETCH(int, opens);
        const QString path = makeRemote("shared.txt", "original\n");
        auto editor = makeEditor();
        QStringList asked;
        // The lambda is no coroutine itself. It hands its captures on as arguments, so nothing in
        // the suspended answer depends on the lambda object staying alive.
        editor->setConflictAsk([&asked, choice](QString remotePath) {
            return answerWith(choice, &asked, remotePath);
        });
        QSignalSpy uploaded(editor.get(), &RemoteFileEditor::uploaded);
        QSignalSpy reloaded(editor.get(), &RemoteFileEditor::reloaded);
        QVERIFY(!QCoro::waitFor(editor->open(path)));
        const QString localPath = m_opened.first();

        // Someone else saves on the server meanwhile.
        QVERIFY(writeFile(path, "theirs, newer\n"));
        // Written after the server's change, so the upload meets a file that already differs: 14
        // bytes instead of the original 9.
        QVERIFY(writeFile(localPath, "mine\n"));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        QCOMPARE(asked.first(), path);
        QTRY_COMPARE_WITH_TIMEOUT(SshFixture::readFile(path), server, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(SshFixture::readFile(localPath), local, 10000);
        QTRY_COMPARE(m_opened.size(), opens);
        // After cancel both sides hold the expected text from the start, so the waits above pass
        // at once. This pause gives a wrong upload or a second question time to appear. For the
        // server's version it also shows that rewriting the local copy is not taken for a user's
        // save.
        QTest::qWait(300);
        QCOMPARE(uploaded.size(), choice == Choice::Overwrite ? 1 : 0);
        QCOMPARE(reloaded.size(), choice == Choice::KeepServer ? 1 : 0);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(SshFixture::readFile(path), server);
        QCOMPARE(strays({"shared.txt"}), QStringList());

        // Once settled, the next save goes up without a question (after
        // cancel the server's change still stands, so it is asked again).
        QVERIFY(writeFile(localPath, "next save\n"));
        if (choice == Choice::Cancel) {
            QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, 10000);
            // The question is counted before its answer comes 10 ms later, so the wait covers the
            // answer and whatever would follow it.
            QTest::qWait(200);
            QCOMPARE(SshFixture::readFile(path), server);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(SshFixture::readFile(path), QByteArray("next save\n"), 10000);
            QCOMPARE(asked.size(), 1);
        }
    }

    void sameSizeChangeOnTheServerIsSeen()
    {
        const QString path = makeRemote("same.txt", "aaaa\n");
        auto editor = makeEditor();
        QStringList asked;
        editor->setConflictAsk([&asked](QString remotePath) {
            return answerWith(Choice::Cancel, &asked, remotePath);
        });
        QVERIFY(!QCoro::waitFor(editor->open(path)));
        QVERIFY(writeFile(path, "bbbb\n"));
        // A second later, as a save seconds after the download would be.
        struct utimbuf times = {time(nullptr) + 5, time(nullptr) + 5};
        // Both texts are 5 bytes, so only the time can betray the change. SFTP version 3 carries
        // times in whole seconds, and a write within the same second could look unchanged; the
        // time is therefore set 5 seconds ahead before the local save.
        QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
        QVERIFY(writeFile(m_opened.first(), "cccc\n"));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        QCOMPARE(SshFixture::readFile(path), QByteArray("bbbb\n"));
    }

    void aLinkIsEditedWhereItPoints()
    {
        const QString target = makeRemote("real.txt", "real\n", 0600);
        QVERIFY(QFile::link(target, m_remote + "/link.txt"));
        handOver();
        auto editor = makeEditor();
        QSignalSpy uploaded(editor.get(), &RemoteFileEditor::uploaded);
        QVERIFY(!QCoro::waitFor(editor->open(m_remote + "/link.txt")));
        // The file is tracked under the path the link resolves to, not the one that was asked for.
        QCOMPARE(editor->editedFiles(), QStringList{target});
        QVERIFY(writeFile(m_opened.first(), "through the link\n"));
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 1, 10000);
        // Renaming an upload over the link's own path would turn the link into a regular file and
        // leave the target with its old text.
        QVERIFY(QFileInfo(m_remote + "/link.txt").isSymLink());
        QCOMPARE(SshFixture::readFile(target), QByteArray("through the link\n"));
        QCOMPARE(modeOf(target), 0600);
    }

    void whatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "sub"
                                << "not a regular file";
        QTest::newRow("missing") << "gone.txt"
                                 << "No such file";
    }

    void whatCannotBeOpened()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkpath(m_remote + "/sub"));
        handOver();
        auto editor = makeEditor();
        const SshError error = QCoro::waitFor(editor->open(m_remote + '/' + name));
        QVERIFY(error);
        QVERIFY2(error.message().contains(m_remote + '/' + name), qPrintable(error.message()));
        QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
        // A refused open leaves no trace: the opener is not called and the file is not listed as
        // edited.
        QVERIFY(m_opened.isEmpty());
        QVERIFY(editor->editedFiles().isEmpty());
    }

    void aFailedUploadNamesFileAndReason()
    {
        QVERIFY(QDir().mkpath(m_remote + "/locked"));
        const QString file = makeRemote("locked/f.txt", "x\n");
        auto editor = makeEditor();
        QSignalSpy failed(editor.get(), &RemoteFileEditor::failed);
        QVERIFY(!QCoro::waitFor(editor->open(file)));
        // Nothing may be created beside the file any more.
        QCOMPARE(::chmod(QFile::encodeName(m_remote + "/locked").constData(), 0500), 0);
        QVERIFY(writeFile(m_opened.first(), "y\n"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        const QString message = failed.first().at(1).toString();
        QVERIFY2(message.startsWith(file + ": "), qPrintable(message));
        QVERIFY2(message.contains("Permission denied"), qPrintable(message));
        // The file itself stays writable; it is the folder that refuses new entries. The old
        // content must still be whole after the failure, neither truncated nor half written.
        QCOMPARE(SshFixture::readFile(file), QByteArray("x\n"));
        QCOMPARE(::chmod(QFile::encodeName(m_remote + "/locked").constData(), 0700), 0);
    }

    void closingTheSessionRemovesTheFolder()
    {
        const QString a = makeRemote("a.txt", "a\n");
        const QString b = makeRemote("b.txt", "b\n");
        auto editor = makeEditor();
        QVERIFY(!QCoro::waitFor(editor->open(a)));
        QVERIFY(!QCoro::waitFor(editor->open(b)));
        // The same file again opens the same copy.
        QVERIFY(!QCoro::waitFor(editor->open(a)));
        QCOMPARE(m_opened.size(), 3);
        QCOMPARE(m_opened.at(2), m_opened.at(0));
        // The third open adds an opener call but no new entry. The extra parentheses keep the
        // macro from splitting the braced list at its comma.
        QCOMPARE(editor->editedFiles(), (QStringList{a, b}));
        const QString folder = editor->folder();
        QVERIFY(folder.startsWith(QDir::tempPath() + "/kestrun-edit-"));
        QVERIFY(QFileInfo::exists(m_opened.at(0)) && QFileInfo::exists(m_opened.at(1)));
        QVERIFY(m_opened.at(0) != m_opened.at(1));
        editor.reset();
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Left by a program that crashed: removed by the next one. Folders of
    // a program that still runs, of other users, and without a lock stay.
    void abandonedFoldersAreRemoved()
    {
        // A parent of its own keeps the sweep away from edit folders in the real temporary
        // directory.
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        // Puts a file one level down, so removing the folder has to be recursive. An empty string
        // reports a failed setup.
        const auto folder = [&](const QString &name) {
            const QString path = parent.filePath("kestrun-edit-" + name);
            return QDir().mkpath(path + "/f1") && writeFile(path + "/f1/x.txt", "x") ? path
                                                                                     : QString();
        };
        const QString dead = folder("dead");
        const QString live = folder("live");
        const QString unlocked = folder("unlocked");
        const QString foreign = folder("foreign");
        const QString other = parent.filePath("not-ours");
        QVERIFY(QDir().mkpath(other));
        QVERIFY(!dead.isEmpty() && !live.isEmpty() && !unlocked.isEmpty() && !foreign.isEmpty());

        // A lock written by a process that has ended since.
        QProcess gone;
        gone.start("true");
        // Read before the wait, since QProcess reports 0 once the process has ended.
        const qint64 deadPid = gone.processId();
        QVERIFY(deadPid > 0 && gone.waitForFinished());
        QByteArray lockText;
        {
            QLockFile lock(dead + "/.lock");
            QVERIFY(lock.tryLock(0));
            // The text is taken while the lock is held, because QLockFile deletes its file when it
            // goes out of scope.
            lockText = SshFixture::readFile(dead + "/.lock");
        }
        QVERIFY(!lockText.isEmpty());
        // The first line of a lock file is the process id. Keeping everything from the first
        // newline on swaps just that: "500\napp\nhost" with a dead id of 731 becomes
        // "731\napp\nhost".
        lockText = QByteArray::number(deadPid) + lockText.mid(lockText.indexOf('\n'));
        QVERIFY(writeFile(dead + "/.lock", lockText));
        // Has to stay in scope past the sweep, or its lock file would be gone and the folder would
        // count as unlocked.
        QLockFile held(live + "/.lock");
        QVERIFY(held.tryLock(0));
        // The same dead lock as in the removed folder, so the owner set next is the difference
        // under test. This relies on the test running as another user than the owner of the
        // fixture's home.
        QVERIFY(writeFile(foreign + "/.lock", lockText));
        QProcess::execute("chown", {"-R", "--reference=" + m_fixture.home, foreign});

        RemoteFileEditor::removeAbandonedFolders(parent.path());
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(QFileInfo::exists(live + "/f1/x.txt"));
        QVERIFY(QFileInfo::exists(unlocked + "/f1/x.txt"));
        QVERIFY(QFileInfo::exists(foreign + "/f1/x.txt"));
        QVERIFY(QFileInfo::exists(other));
    }
};

// Runs with a QCoreApplication, so no display is needed, while timers, sockets and coroutines
// still get their event loop.
QTEST_GUILESS_MAIN(TestRemoteFileEditor)
#include "tst_remote_file_editor.moc"
