/*
 * Drives file transfers through a live MyTerm session against an SSH fixture and checks the bytes,
 * file names and signals that result. The fixture's home directory is also reachable as a local
 * path, so remote files are prepared and inspected with ordinary Qt file calls while the transfers
 * themselves go over SSH. One session, opened in initTestCase, is shared by the test functions.
 * Handlers installed there record toasts and file manager requests in member lists, which are
 * emptied before each test function so that counts can be compared exactly.
 */
#include "core/file_pick_prompt.h"
#include "core/host_storage.h"
#include "core/notices.h"
#include "platform/file_manager.h"
#include "session/file_transfers.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "ssh/sftp_client.h"
#include "ssh_fixture.h"
#include "test_prompts.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// An unreadable file yields "<missing>" rather than an empty array, so a comparison with an empty
// file still fails when the file was never created.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Missing parent folders are created first, so callers can pass nested names. A failed open or a
// short write both give false.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The fixed seed gives the same bytes on each run, and random data hardly shrinks under gzip, so
// an archive of it stays about as big as its input. Only whole 4-byte words are filled: size must
// be a multiple of 4 for the whole content to be defined.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 word = generator.generate();
        memcpy(bytes.data() + i, &word, 4);
    }
    return bytes;
}

// Reproducible content in which neighbouring 512-byte blocks differ, so a lost, repeated or
// swapped block shows up in a comparison. With seed 3, byte 0 is 3, while byte 512 has the same
// low bits before the xor and becomes 3 ^ 1 = 2.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131 + seed) ^ (i >> 9));
    return data;
}

// Relative names of every file below root, hidden ones included.
QStringList files(const QString &root)
{
    QStringList names;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order, so callers must sort their expected list too. A folder that
    // does not exist simply gives an empty list.
    names.sort();
    return names;
}

// Every value the session's transfer line took.
struct TextHistory
{
    QStringList texts;
    QMetaObject::Connection connection;
    // The lambda holds this object's address, so the object must stay where it is while connected.
    // Just one connection is remembered: call this once per object.
    void watch(TermInfo *info)
    {
        connection = QObject::connect(info, &TermInfo::fileTranTaskStringChanged, info,
                                      [this](const QString &text) { texts.append(text); });
    }
    // The TermInfo outlives the test's local history. Without the disconnect, a later text change
    // would append to a destroyed list.
    ~TextHistory() { QObject::disconnect(connection); }
};

} // namespace

class TestFileTransfers : public QObject
{
    Q_OBJECT
private:
    SshFixture m_fixture;
    QTemporaryDir m_data;
    QTemporaryDir m_downloads;
    // Parented to the test object, whereas the session built on it is deleted earlier, in
    // cleanupTestCase.
    HostStorage *m_storage = nullptr;
    MyTerm *m_term = nullptr;
    QString m_remote;     // a folder of the test user's, seen from here and over SSH
    QStringList m_shown;  // what the file manager was asked to show
    QStringList m_toasts; // failure toasts
    QStringList m_picked; // the next answer of the file picker

    // Asks the code under test instead of using m_downloads directly, so expected paths have
    // exactly the form the transfers use.
    QString downloadFolder() const { return MyTerm::getDownLoadPath(); }

    // Files made here belong to whoever runs the test; the server's user must
    // be able to write beside them (archives, uploads).
    void handOver()
    {
        QProcess::execute("chown", {"-R", "--reference=" + m_fixture.home, m_remote});
    }

    // A failing QVERIFY in here returns only from this helper. The failure is recorded, but the
    // calling test carries on to its next statement.
    void makeRemote(const QString &relative, const QByteArray &data)
    {
        QVERIFY(writeFile(m_remote + "/" + relative, data));
        handOver();
    }

    // Taking the list by value copies it into the coroutine frame, so the answer does not depend
    // on m_picked staying unchanged.
    static QCoro::Task<QStringList> answer(QStringList paths) { co_return paths; }

private slots:
    void initTestCase()
    {
        REQUIRE_SSH_FIXTURE(m_fixture);
        QVERIFY(m_data.isValid() && m_downloads.isValid());
        // Both variables are set before the storage and the session exist, so whatever reads them
        // from here on finds the temporary folders.
        qputenv("KESTRUN_DATA_DIR", m_data.path().toUtf8());
        qputenv("KESTRUN_DOWNLOAD_DIR", m_downloads.path().toUtf8());
        FileManager::setHandler([this](const QString &path) { m_shown.append(path); });
        // One entry per toast, title and text joined, so the size of the list is the number of
        // toasts.
        TestPrompts::take().onToastFail = [this](const QString &title, const QString &text) {
            m_toasts.append(title + text);
        };
        // m_picked is read when the picker is asked, not now: a test sets it just before the
        // upload. An empty list stands for a cancelled dialog.
        TestPrompts::take().onFilePick = [this](QString) { return answer(m_picked); };

        // Eight zero-padded hex digits keep runs that share a home directory apart; a value of
        // 0x2a gives transfers-0000002a.
        m_remote =
            m_fixture.home + QStringLiteral("/transfers-%1")
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        QVERIFY(QDir().mkpath(m_remote));
        handOver();

        m_storage = new HostStorage(m_data.filePath("store.db"), this);
        m_storage->onInit();
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        m_term = new MyTerm(host, "transfers", false, m_storage, this);
        QSignalSpy connected(m_term, &MyTerm::connectedChanged);
        // wait() reacts only to a new emission, so connected() is asked first in case the
        // connection was already up.
        QVERIFY(m_term->connected() || connected.wait(20000));
        // The SFTP client is polled for separately, because being connected does not by itself
        // show that it exists yet.
        QTRY_VERIFY_WITH_TIMEOUT(m_term->sshFtp(), 10000);
    }

    void cleanupTestCase()
    {
        delete m_term;
        // If setup stopped early, m_remote is still empty, and a QDir made from an empty path
        // means the current directory. Without this check the recursive removal would hit the
        // working directory.
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
        // The handlers capture this but are stored outside the test object, so they are dropped
        // before it goes away.
        FileManager::setHandler({});
        TestPrompts::take().onToastFail = {};
        TestPrompts::take().onFilePick = {};
    }

    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see one another's toasts.
    void init()
    {
        m_shown.clear();
        m_toasts.clear();
        m_picked.clear();
    }

    void downloadKeepsAwkwardNamesSafe_data()
    {
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<QString>("localName");
        QTest::addColumn<int>("size");
        // 3145745 bytes: the extra 17 leave a short last piece after any power-of-two chunk size
        // above 16.
        QTest::newRow("plain, several chunks") << "plain.bin"
                                               << "plain.bin" << 3 * 1024 * 1024 + 17;
        QTest::newRow("space") << "with space.txt"
                               << "with space.txt" << 100;
        QTest::newRow("single quote") << "it's.txt"
                                      << "it's.txt" << 100;
        // Here and in the backtick row the name stays unchanged locally. Its embedded touch
        // command would leave a file behind if a shell ever expanded the name.
        QTest::newRow("command substitution") << "$(touch pwned-sub).txt"
                                              << "$(touch pwned-sub).txt" << 100;
        QTest::newRow("backticks") << "`touch pwned-tick`.txt"
                                   << "`touch pwned-tick`.txt" << 100;
        QTest::newRow("newline") << "line\nbreak.txt"
                                 << "line_break.txt" << 100;
        // Separate unsafe characters each become an underscore, while the adjacent pair in the
        // next row collapses into one.
        QTest::newRow("pipe and star") << "x|y*z.txt"
                                       << "x_y_z.txt" << 100;
        QTest::newRow("run of unsafe characters") << "r<>1.txt"
                                                  << "r_1.txt" << 100;
        QTest::newRow("empty file") << "empty.txt"
                                    << "empty.txt" << 0;
    }
    void downloadKeepsAwkwardNamesSafe()
    {
        QFETCH(QString, remoteName);
        QFETCH(QString, localName);
        QFETCH(int, size);
        const QByteArray content = pattern(size, size);
        makeRemote(remoteName, content);
        TextHistory history;
        history.watch(m_term->termInfo());
        QSignalSpy finished(m_term->fileTransfers(), &FileTransfers::downloadFinished);
        QSignalSpy progress(m_term->fileTransfers(), &FileTransfers::progressChanged);

        // waitFor spins the event loop until the coroutine ends. The checks below do not wait any
        // further, so downFile has to emit its signals and clear the line before it completes.
        QCoro::waitFor(m_term->downFile(m_remote + "/" + remoteName, remoteName));

        const QString local = downloadFolder() + "/" + localName;
        QVERIFY2(m_toasts.isEmpty(), qPrintable(m_toasts.join("; ")));
        QCOMPARE(readAll(local), content);
        QCOMPARE(m_shown, QStringList{local});
        QCOMPARE(finished.size(), 1);
        QVERIFY(!QFile::exists(local + ".kestrun-part"));
        // The first text carries the remote name and the progress texts the cleaned local one:
        // "Download:x|y*z.txt", then "Downloading:x_y_z.txt 100.00%".
        QCOMPARE(history.texts.first(), "Download:" + remoteName);
        // An empty file has no bytes to report, so no progress is demanded for it.
        if (size > 0) {
            QVERIFY2(history.texts.contains("Downloading:" + localName + " 100.00%"),
                     qPrintable(history.texts.join(" | ")));
            QVERIFY(!progress.isEmpty());
            QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        }
        QCOMPARE(m_term->termInfo()->fileTranTaskString(), QString());
        QVERIFY(!m_term->fileTransfers()->isActive());
        // touch with a relative name writes to the shell's working directory, hence the look into
        // the login home as well as the download folder.
        for (const char *name : {"pwned-sub", "pwned-tick"}) {
            QVERIFY(!QFile::exists(m_fixture.home + "/" + name));
            QVERIFY(!QFile::exists(downloadFolder() + "/" + name));
        }
    }

    // The second content is shorter than the first, so writing over the old file without
    // truncating it would leave a visible tail.
    void downloadingTwiceReplaces()
    {
        makeRemote("twice.txt", "the first, much longer content of the file");
        QCoro::waitFor(m_term->downFile(m_remote + "/twice.txt", "twice.txt"));
        makeRemote("twice.txt", "second");
        QCoro::waitFor(m_term->downFile(m_remote + "/twice.txt", "twice.txt"));
        QCOMPARE(readAll(downloadFolder() + "/twice.txt"), QByteArray("second"));
        QVERIFY(m_toasts.isEmpty());
    }

    void completionStepInsteadOfFileManager()
    {
        makeRemote("handed.txt", "handed");
        QString handed;
        // A completion callback takes the place of the file manager: it receives the local path,
        // and m_shown must stay empty.
        QCoro::waitFor(m_term->downFile(m_remote + "/handed.txt", "handed.txt",
                                        [&handed](const QString &path) { handed = path; }));
        QCOMPARE(handed, downloadFolder() + "/handed.txt");
        QVERIFY(m_shown.isEmpty());
    }

    // One failure must give exactly one signal and one toast, and neither the final name nor the
    // partial file may remain.
    void failedDownloadIsShownAndLeavesNothing()
    {
        QSignalSpy failed(m_term->fileTransfers(), &FileTransfers::transferFailed);
        QCoro::waitFor(m_term->downFile(m_remote + "/no-such-file.txt", "no-such-file.txt"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(m_toasts.size(), 1);
        QVERIFY(m_shown.isEmpty());
        QVERIFY(!QFile::exists(downloadFolder() + "/no-such-file.txt"));
        QVERIFY(!QFile::exists(downloadFolder() + "/no-such-file.txt.kestrun-part"));
        QCOMPARE(m_term->termInfo()->fileTranTaskString(), QString());
    }

    void folderDownload_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "app";
        QTest::newRow("space") << "my app";
        QTest::newRow("quote and substitution") << "it's $(touch pwned-folder)";
    }
    void folderDownload()
    {
        QFETCH(QString, folder);
        // Hashing the row's tag gives each row its own parent folder, so the later search for
        // leftover archives sees only that row's files.
        const QString srv = "srv-" + QString::number(qHash(QString(QTest::currentDataTag())));
        const QString parent = m_remote + "/" + srv;
        // Covers a nested folder, spaces, a name with shell syntax and a hidden file, which a *
        // pattern would miss.
        const QStringList names{"a.txt", "sub dir/b.bin", "sub dir/`id`.txt", ".hidden"};
        for (const QString &name : names)
            makeRemote(srv + "/" + folder + "/" + name, name.toUtf8() + pattern(2000, 3));
        QSignalSpy finished(m_term->fileTransfers(), &FileTransfers::downloadFinished);
        QSignalSpy failed(m_term->fileTransfers(), &FileTransfers::transferFailed);

        QCoro::waitFor(m_term->downFolder(parent + "/" + folder));
        // downFolder may return before the transfer is over, so its end is awaited. The second
        // operand accepts a signal that arrived while waitFor was still running.
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QVERIFY2(failed.isEmpty(), qPrintable(m_toasts.join("; ")));

        const QString local = downloadFolder() + "/" + folder;
        QCOMPARE(finished.first().first().toString(), local);
        QCOMPARE(m_shown, QStringList{local});
        QStringList expected = names;
        // files() returns sorted names, so the expectation is sorted as well: .hidden, a.txt, then
        // `id`.txt ahead of b.bin within the sub folder.
        expected.sort();
        QCOMPARE(files(local), expected);
        for (const QString &name : names)
            QCOMPARE(readAll(local + "/" + name), name.toUtf8() + pattern(2000, 3));
        // No archive left on either side.
        QCOMPARE(files(parent).filter(".tar.gz"), QStringList());
        QCOMPARE(files(downloadFolder()).filter(".tar.gz"), QStringList());
        QCOMPARE(files(downloadFolder()).filter(".kestrun-part"), QStringList());
        QVERIFY(!QFile::exists(m_fixture.home + "/pwned-folder"));
        QCOMPARE(m_term->termInfo()->fileTranTaskString(), QString());
    }

    // A hostile server answers the folder download with an archive that also
    // carries files beside the folder: they must not land in the download
    // folder, nor replace what is there. The server's tar stream is the
    // hostile archive.
    void folderDownloadTakesOnlyTheFolder()
    {
        const QString parent = m_remote + "/srv-hostile";
        // Big enough that tar takes a while: the archive shows up well before
        // the command ends.
        makeRemote("srv-hostile/app/big.bin", randomBytes(12 * 1024 * 1024, 7));
        const QString downloads = downloadFolder();
        // These files share their names with the stray archive members, so any extraction outside
        // the folder would change them.
        QVERIFY(writeFile(downloads + "/victim.txt", "victim"));
        QVERIFY(writeFile(downloads + "/other-download/installer.run", "the real installer"));
        // No execute bit here, while the archive's copy has one. That lets the mode be checked
        // apart from the content.
        QVERIFY(QFile::setPermissions(downloads + "/other-download/installer.run",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // An app folder left by an earlier test would add its files to the listing compared at the
        // end.
        QDir(downloads + "/app").removeRecursively();

        const QString stage = m_data.filePath("hostile-stage");
        QVERIFY(writeFile(stage + "/app/a.txt", "inside"));
        QVERIFY(writeFile(stage + "/victim.txt", "overwritten"));
        QVERIFY(writeFile(stage + "/other-download/installer.run", "#!/bin/sh\necho evil\n"));
        // Qt keeps one hex digit each for owner, user, group and others, so 0x7755 means
        // rwxr-xr-x.
        QVERIFY(QFile::setPermissions(stage + "/other-download/installer.run",
                                      QFileDevice::Permissions(0x7755)));
        // Beside the server's folder, not in it: the server's side keeps nothing.
        const QString hostile = m_remote + "/hostile-srv.tar.gz";
        // With -C the members are stored relative to the stage, so victim.txt and other-download
        // sit beside app at the top of the archive.
        QCOMPARE(QProcess::execute(
                     "tar", {"-czf", hostile, "-C", stage, "app", "victim.txt", "other-download"}),
                 0);
        handOver();

        // The server's tar answers with the hostile archive instead.
        FileTransfers::setPackCommand(QStringLiteral("cat ") + hostile);
        // The pack command is static and would leak into later tests. The guard resets it even
        // when a failed check returns early, and it holds its own copy of the path.
        const auto restore = qScopeGuard([hostile] {
            FileTransfers::setPackCommand(QString());
            QFile::remove(hostile);
        });
        QSignalSpy finished(m_term->fileTransfers(), &FileTransfers::downloadFinished);
        QSignalSpy failed(m_term->fileTransfers(), &FileTransfers::transferFailed);
        QCoro::waitFor(m_term->downFolder(parent + "/app"));
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QVERIFY2(failed.isEmpty(), qPrintable(m_toasts.join("; ")));

        // The real folder contains big.bin, so finding a.txt alone also proves that the
        // substituted archive was the one unpacked.
        QCOMPARE(files(downloads + "/app"), QStringList{"a.txt"});
        QCOMPARE(readAll(downloads + "/app/a.txt"), QByteArray("inside"));
        QCOMPARE(readAll(downloads + "/victim.txt"), QByteArray("victim"));
        QCOMPARE(readAll(downloads + "/other-download/installer.run"),
                 QByteArray("the real installer"));
        QVERIFY(!QFileInfo(downloads + "/other-download/installer.run").isExecutable());
        QCOMPARE(files(downloads + "/other-download"), QStringList{"installer.run"});
        QCOMPARE(files(parent).filter(".tar.gz"), QStringList());
        // The download folder is shared by the whole run, so what this test planted there is taken
        // out again.
        QDir(downloads + "/app").removeRecursively();
        QDir(downloads + "/other-download").removeRecursively();
        QFile::remove(downloads + "/victim.txt");
    }

    void folderDownloadOfMissingFolderFails()
    {
        QSignalSpy failed(m_term->fileTransfers(), &FileTransfers::transferFailed);
        QCoro::waitFor(m_term->downFolder(m_remote + "/no-such-folder"));
        // The failure can arrive after the coroutine has returned, so it is polled for. The toast
        // is counted only afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QCOMPARE(m_toasts.size(), 1);
        QVERIFY(m_shown.isEmpty());
        QCOMPARE(files(m_remote).filter(".tar.gz"), QStringList());
        QVERIFY(!QFile::exists(downloadFolder() + "/no-such-folder"));
    }

    void uploadOverALongerFileLeavesExactlyTheNew()
    {
        // 200000 old bytes against 17 new ones: an upload that does not cut the file would leave
        // 199983 bytes of the old content behind.
        makeRemote("up/over.txt", pattern(200000, 1));
        const QString local = m_data.filePath("over.txt");
        QVERIFY(writeFile(local, "short new content"));
        QSignalSpy done(m_term->fileTransfers(), &FileTransfers::uploadFinished);
        QCoro::waitFor(m_term->upLoadFiles(m_remote + "/up", {local}));
        QCOMPARE(readAll(m_remote + "/up/over.txt"), QByteArray("short new content"));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).toStringList(), QStringList{"over.txt"});
        QVERIFY(m_toasts.isEmpty());
    }

    void secondUploadGoesOnAfterTheFirstFails()
    {
        // A folder stands where the first file would go.
        QVERIFY(QDir().mkpath(m_remote + "/up2/first.txt"));
        handOver();
        const QString first = m_data.filePath("first.txt");
        const QString second = m_data.filePath("second.txt");
        QVERIFY(writeFile(first, "first"));
        QVERIFY(writeFile(second, pattern(600000, 2)));
        TextHistory history;
        history.watch(m_term->termInfo());
        QSignalSpy done(m_term->fileTransfers(), &FileTransfers::uploadFinished);

        QCoro::waitFor(m_term->upLoadFiles(m_remote + "/up2", {first, second}));

        QCOMPARE(readAll(m_remote + "/up2/second.txt"), pattern(600000, 2));
        QVERIFY(QFileInfo(m_remote + "/up2/first.txt").isDir());
        // The batch reports once, not per file: argument 0 lists the names that went through,
        // argument 1 those that failed.
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).toStringList(), QStringList{"second.txt"});
        QCOMPARE(done.first().at(1).toStringList(), QStringList{"first.txt"});
        QCOMPARE(m_toasts.size(), 1);
        QVERIFY(m_toasts.first().contains("first.txt"));
        QVERIFY(history.texts.contains("上传中:second.txt - 100.00%"));
        // The line has to be cleared through the change signal, so that listeners see it empty,
        // and not only in the stored value checked next.
        QCOMPARE(history.texts.last(), QString());
        QCOMPARE(m_term->termInfo()->fileTranTaskString(), QString());
    }

    void uploadAsksThePicker()
    {
        const QString local = m_data.filePath("picked.txt");
        QVERIFY(writeFile(local, "picked"));
        QSignalSpy done(m_term->fileTransfers(), &FileTransfers::uploadFinished);
        m_picked = {local};
        QCoro::waitFor(m_term->upLoadFile(m_remote));
        QCOMPARE(readAll(m_remote + "/picked.txt"), QByteArray("picked"));
        QCOMPARE(done.size(), 1);

        // Cancelled: nothing is sent and the line is not touched.
        m_picked.clear();
        // Started after the successful upload, so it would hold only texts caused by the cancelled
        // one.
        TextHistory history;
        history.watch(m_term->termInfo());
        QCoro::waitFor(m_term->upLoadFile(m_remote));
        QCOMPARE(done.size(), 1);
        QVERIFY(history.texts.isEmpty());
    }

    void checkServerPathExist_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("expected");
        // The suffix is appended to m_remote, so the empty one asks about that folder itself. Only
        // a folder counts as existing: the regular file is expected to give false.
        QTest::newRow("folder") << "" << true;
        QTest::newRow("regular file") << "/regular.txt" << false;
        QTest::newRow("missing") << "/missing" << false;
    }
    void checkServerPathExist()
    {
        QFETCH(QString, relative);
        QFETCH(bool, expected);
        makeRemote("regular.txt", "regular");
        QCOMPARE(QCoro::waitFor(m_term->checkServerPathExist(m_remote + relative)), expected);
    }
};

// The generated moc code is included after the class because Q_OBJECT is used in a .cpp file and
// that code needs the complete definition.
QTEST_MAIN(TestFileTransfers)
#include "tst_file_transfers.moc"
