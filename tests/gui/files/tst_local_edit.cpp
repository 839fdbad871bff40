/*
 * Checks editing a remote file locally from the file browser: opening it, uploading each save,
 * settling conflicts and reporting failures. One SSH session serves the whole run, while each test
 * gets a new folder in the fixture's home and its own FileExplorer on it. The tests read and write
 * that folder directly on disk, which plays the part of someone else changing the server. Hooks
 * installed in initTestCase() collect opened paths, success toasts and alerts in shared lists, and
 * init() clears them, so counts start from zero in each test.
 */
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "session/my_term.h"
#include "session/remote_file_editor.h"
#include "session/term_info.h"
#include "ssh_fixture.h"
#include "test_prompts.h"
#include "ui/files/edit_conflict_dialog.h"
#include "ui/files/file_explorer.h"
#include "ui/files/file_list_model.h"
#include "ui/files/file_list_view.h"
#include "ui/files/local_edit_strip.h"
#include "user_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// True only if every byte was accepted. The file is closed when the function returns, so the
// content is on disk before the caller goes on.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Returns null while no conflict dialog is visible, so callers can poll it both for the dialog to
// appear and for it to go. One that is hidden but not yet deleted does not count.
EditConflictDialog *shownConflictDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<EditConflictDialog *>(widget);
            dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

// The browser's double-click and Enter on a file, the strip that shows what
// is edited, and the conflict question answered in its real dialog.
class TestLocalEdit : public QObject
{
    Q_OBJECT
private:
    // Holds the host store's database; the folder is deleted together with this object.
    QTemporaryDir m_data;
    SshFixture m_fixture;
    // Shared by all tests and owned through its QObject parent. It stays null if initTestCase()
    // stops early.
    MyTerm *m_term = nullptr;
    // The current test's folder, set by init() and removed by cleanup().
    QString m_dir;
    // Local paths given to the opener, one entry for each opening.
    QStringList m_opened;
    QStringList m_successes;
    QStringList m_alerts;

    // The files are created by the user running the test. Giving them the owner of the fixture's
    // home lets the session's user change them.
    void handOver() { QProcess::execute("chown", {"-R", "--reference=" + m_fixture.home, m_dir}); }

    // Returns an explorer already showing m_dir, or null if a listing fails or takes over 20
    // seconds. The explorer lists once by itself at startup; that listing is waited for and
    // dropped first, so it cannot be mistaken for the one of m_dir.
    std::unique_ptr<FileExplorer> openExplorer()
    {
        auto explorer = std::make_unique<FileExplorer>(m_term);
        explorer->resize(315, 520);
        explorer->show();
        (void)QTest::qWaitForWindowExposed(explorer.get());
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        if (!listed.wait(20000))
            return nullptr;
        listed.clear();
        explorer->loadFiles(m_dir);
        // Both the path and the success flag must match, so a listing of another folder is refused
        // too.
        if (!listed.wait(20000) || listed.takeFirst() != QVariantList{m_dir, true})
            return nullptr;
        // What a user sees is there longer than a double-click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        return explorer;
    }

    // The point is in viewport coordinates, 60 pixels into the row so that it falls on the name
    // and not on the dots at the right. The name must be in the current listing.
    QPoint rowPoint(FileExplorer *explorer, const QString &name)
    {
        const int row = explorer->model()->rowOf(name);
        const QRect rect = explorer->listView()->visualRect(explorer->model()->index(row, 0));
        return QPoint(rect.left() + 60, rect.center().y());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        REQUIRE_SSH_FIXTURE(m_fixture);
        auto *storage = ControllerRegistry::instance().put<HostStorage>(
            new HostStorage(m_data.filePath("store.db")));
        // Toasts are kept as "title message" and alerts as "title: message"; the expected texts in
        // the tests depend on these forms.
        TestPrompts::take().onToastSuccess = [this](const QString &title, const QString &message) {
            m_successes << title + " " + message;
        };
        TestPrompts::take().onAlert = [this](const QString &title, const QString &message) {
            m_alerts << title + ": " + message;
        };
        // Records the path instead of starting a program, and reports success.
        RemoteFileEditor::setDefaultOpener([this](const QString &path) {
            m_opened << path;
            return true;
        });
        // Both intervals are static, so they outlast this object's use of them and are put back in
        // cleanupTestCase().
        FileExplorer::setStartupTickInterval(20ms);
        MyTerm::setMonitorInterval(60s);
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        m_term = new MyTerm(host, "edit", false, storage, this);
        // The tests need file transfer and a known current directory, so both must be there before
        // the first one runs.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_term->sshFtp() && !m_term->termInfo()->currentDirectory().isEmpty(), 30000);
    }

    void init()
    {
        m_opened.clear();
        m_successes.clear();
        m_alerts.clear();
        // Empty for tests without data rows, which leaves a name such as
        // localedit-4711-enterEditsTheCurrentFile for process 4711.
        QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        // The offscreen and xcb runs share the home folder: a folder each.
        m_dir = m_fixture.home + "/localedit-" +
                QString::number(QCoreApplication::applicationPid()) + '-' +
                QTest::currentTestFunction() + (tag.isEmpty() ? QString() : '-' + tag);
        // Clears what an aborted run with the same process number may have left.
        QDir(m_dir).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir + "/folder"));
        QVERIFY(writeFile(m_dir + "/notes.txt", "first\n"));
        QVERIFY(writeFile(m_dir + "/other.cfg", "x=1\n"));
        // Where the folder's row was: the second click of a double-click
        // that opened the folder must not edit it.
        QVERIFY(writeFile(m_dir + "/folder/inside.txt", "inside\n"));
        // Must follow the writes above, since the recursive change of owner reaches only files
        // that already exist.
        handOver();
        // The session outlives each test, so its directory is set back to a known place.
        m_term->termInfo()->setCurrentDirectory(m_fixture.home);
    }

    void cleanup() { QDir(m_dir).removeRecursively(); }

    void cleanupTestCase()
    {
        // The opener captured this object, so it must not stay installed after the tests.
        RemoteFileEditor::setDefaultOpener({});
        MyTerm::setMonitorInterval(2s);
        FileExplorer::setStartupTickInterval(1000ms);
        if (m_term)
            m_term->stopMonitor();
    }

    void doubleClickEditsAndSavesUpload()
    {
        auto explorer = openExplorer();
        QVERIFY(explorer);
        LocalEditStrip *strip = explorer->localEdit();
        QVERIFY(!strip->isVisible());
        explorer->localEdit()->editor()->setSettleTime(50ms);
        FileListView *list = explorer->listView();
        UserInput::doubleClick(list->viewport(), rowPoint(explorer.get(), "notes.txt"));
        // The path arrives only after the download, hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 10000);
        const QString local = m_opened.first();
        QCOMPARE(QFileInfo(local).fileName(), QString("notes.txt"));
        QCOMPARE(SshFixture::readFile(local), QByteArray("first\n"));
        QTRY_VERIFY(strip->isVisible());
        QCOMPARE(strip->text(), QString("本地编辑中: notes.txt"));
        QCOMPARE(strip->toolTip(), m_dir + "/notes.txt");

        QVERIFY(writeFile(local, "first\nsecond\n"));
        // The server's file is read from disk, so this proves the upload itself and not just its
        // message.
        QTRY_COMPARE_WITH_TIMEOUT(SshFixture::readFile(m_dir + "/notes.txt"),
                                  QByteArray("first\nsecond\n"), 10000);
        QTRY_COMPARE(m_successes, QStringList{"已上传 notes.txt"});
        QVERIFY(m_alerts.isEmpty());

        // Someone changes it on the server; the next save asks, and the
        // answer is given in the dialog itself.
        QVERIFY(writeFile(m_dir + "/notes.txt", "changed on the server\n"));
        QVERIFY(writeFile(local, "first\nsecond\nthird\n"));
        EditConflictDialog *dialog = nullptr;
        // The assignment is repeated on each poll, so dialog holds the one found when the wait
        // ends.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownConflictDialog()), 10000);
        QVERIFY(dialog->findChild<QLabel *>("editConflictMessage")
                    ->text()
                    .contains(m_dir + "/notes.txt"));
        // Nothing may be overwritten while the question is still open.
        QCOMPARE(SshFixture::readFile(m_dir + "/notes.txt"), QByteArray("changed on the server\n"));
        auto *overwrite = dialog->findChild<QPushButton *>("editConflictOverwrite");
        QVERIFY(overwrite);
        UserInput::click(overwrite);
        QTRY_COMPARE_WITH_TIMEOUT(SshFixture::readFile(m_dir + "/notes.txt"),
                                  QByteArray("first\nsecond\nthird\n"), 10000);
        QTRY_VERIFY(!shownConflictDialog());
        QTRY_COMPARE(m_successes.size(), 2);

        // Taking the server's copy instead, also through the dialog.
        QVERIFY(writeFile(m_dir + "/notes.txt", "the server wins\n"));
        QVERIFY(writeFile(local, "lost local edit\n"));
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownConflictDialog()), 10000);
        UserInput::click(dialog->findChild<QPushButton *>("editConflictKeepServer"));
        // This answer works in the other direction: the local copy is replaced and the server's
        // stays as it was.
        QTRY_COMPARE_WITH_TIMEOUT(SshFixture::readFile(local), QByteArray("the server wins\n"),
                                  10000);
        QCOMPARE(SshFixture::readFile(m_dir + "/notes.txt"), QByteArray("the server wins\n"));
        // The replaced file is handed to the opener again, which makes the second entry.
        QTRY_COMPARE(m_opened.size(), 2);

        // Closing the tab ends the session's editing and its private folder.
        const QString folder = explorer->localEdit()->editor()->folder();
        QVERIFY(QFileInfo(folder).isDir());
        explorer.reset();
        // Checked without polling: the folder must be gone by the time the explorer's destructor
        // returns.
        QVERIFY(!QFileInfo::exists(folder));
    }

    void enterEditsTheCurrentFile()
    {
        auto explorer = openExplorer();
        QVERIFY(explorer);
        FileListView *list = explorer->listView();
        // A single click on a file only makes it the current row.
        UserInput::click(list->viewport(), Qt::LeftButton, rowPoint(explorer.get(), "other.cfg"));
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex().row(), explorer->model()->rowOf("other.cfg"));
        // Something that must not happen cannot be polled for, so a wrongly started edit gets 200
        // ms to show up.
        QTest::qWait(200);
        QVERIFY(m_opened.isEmpty());
        UserInput::key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 10000);
        QCOMPARE(QFileInfo(m_opened.first()).fileName(), QString("other.cfg"));
        QCOMPARE(explorer->localEdit()->editor()->editedFiles(), QStringList{m_dir + "/other.cfg"});

        // While a file downloads, the strip says so.
        LocalEditStrip *strip = explorer->localEdit();
        explorer->openFile("notes.txt");
        // Compared before the event loop runs again, so the download cannot have finished yet.
        // Once it has, the name moves to the edited ones, in order of opening.
        QCOMPARE(strip->text(), QString("本地编辑中: other.cfg · 正在打开: notes.txt"));
        QTRY_COMPARE(strip->text(), QString("本地编辑中: other.cfg, notes.txt"));
        // The strip shows bare names; the tooltip gives the full remote paths, one to a line.
        QCOMPARE(strip->toolTip(), m_dir + "/other.cfg\n" + m_dir + "/notes.txt");
    }

    void doubleClickOnAFolderOpensItOnly()
    {
        auto explorer = openExplorer();
        QVERIFY(explorer);
        QSignalSpy listed(explorer.get(), &FileExplorer::loadFinished);
        // The first click opens the folder, which lists before the second
        // click comes (a quick server): the second lands on a file.
        const QPoint at = rowPoint(explorer.get(), "folder");
        // The point was worked out while the folder's row was still listed; after this click the
        // same spot belongs to another listing.
        UserInput::click(explorer->listView()->viewport(), Qt::LeftButton, at);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
        QCOMPARE(listed.first(), (QVariantList{m_dir + "/folder", true}));
        QCOMPARE(explorer->model()->rowOf("inside.txt"), 0);
        // Unlike openExplorer(), no double-click interval is waited out after the listing, so this
        // input comes while the file's row is still new.
        UserInput::doubleClick(explorer->listView()->viewport(), at);
        QTest::qWait(200);
        QVERIFY(m_opened.isEmpty());
        QVERIFY(m_alerts.isEmpty());
    }

    void aFileThatCannotBeEditedIsToldInFull()
    {
        auto explorer = openExplorer();
        QVERIFY(explorer);
        QVERIFY(QFile::remove(m_dir + "/other.cfg")); // gone since the listing
        UserInput::doubleClick(explorer->listView()->viewport(),
                               rowPoint(explorer.get(), "other.cfg"));
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), 1, 10000);
        // The alert carries the full remote path first and the reason after it, so the user can
        // tell which file failed and why.
        QVERIFY2(m_alerts.first().startsWith("本地编辑失败: " + m_dir + "/other.cfg: "),
                 qPrintable(m_alerts.first()));
        QVERIFY2(m_alerts.first().contains("No such file"), qPrintable(m_alerts.first()));
        QVERIFY(m_opened.isEmpty());
        // A failed opening must leave no entry behind, and with nothing being edited the strip
        // stays hidden.
        QVERIFY(!explorer->localEdit()->isVisible());
    }
};

QTEST_MAIN(TestLocalEdit)
#include "tst_local_edit.moc"
