/*
 * Drives real uploads and downloads through one MyTerm connection that initTestCase() opens and
 * the tests share. The server's folder is reached two ways: the tests write and read it directly
 * as a local path, while the engine goes through SSH, so the two views can be compared. A typical
 * test makes files, gives them to the server's user with handOver(), starts a transfer, takes its
 * job from lastJob() and waits on the job's state in the event loop. Limits, prompts and resolvers
 * are shared settings, which init(), scope guards or cleanupTestCase() set again so that one test
 * does not steer the next.
 */
#include "async/start_owned.h"
#include "core/host_storage.h"
#include "platform/file_manager.h"
#include "session/file_transfers.h"
#include "session/my_term.h"
#include "session/transfer_job.h"
#include "ssh/sftp_client.h"
#include "ssh_fixture.h"
#include "test_prompts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// Hashes the file as a stream, so large files are not loaded whole. A file that cannot be opened
// gives a text with its path instead of a digest, so two missing files at different paths never
// compare as equal.
QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing " + path.toUtf8() + ">";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Makes the parent folder too. The same seed and size give the same bytes again, and different
// seeds keep files apart, so a mix-up of two files shows in their hashes.
bool writeRandom(const QString &path, qsizetype size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator generator(seed);
    // May start uninitialized: its size is a multiple of 4, so the inner loop fills every byte
    // before the first write.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype written = 0; written < size; written += block.size()) {
        for (qsizetype i = 0; i + 4 <= block.size(); i += 4) {
            const quint32 word = generator.generate();
            memcpy(block.data() + i, &word, 4);
        }
        // The last block may be cut short: for 300000 bytes only that much of the first 1 MiB
        // block is written, and `written` then steps past `size` and ends the loop.
        const qsizetype n = std::min(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// Unlike writeRandom() this does not make the parent folder; a caller that needs a new one makes
// it first.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Reads to the end instead of trusting the size, which is 0 for files under /proc. The text for a
// missing file has no ')' in it, which the process search in droppedConnectionResumesTheDownload()
// relies on.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Stops the job once it moved at least `after` bytes (its progress is
// announced every 50 ms: at the first announcement, so a fast link or a slow
// build cannot finish the file before the stop).
void stopAfter(TransferJob *job, qint64 after, bool pause)
{
    // The job is also the receiver, so a test can drop just this handler with disconnect(job, ...,
    // job, nullptr) while other listeners stay connected.
    QObject::connect(job, &TransferJob::changed, job, [job, after, pause] {
        // The signal may come again before the state leaves Running; stopRequested() keeps the
        // stop from being asked for twice.
        if (job->state() == TransferJob::State::Running && job->done() >= after &&
            !job->stopRequested()) {
            if (pause)
                job->pause();
            else
                job->cancel();
        }
    });
}

} // namespace

// The transfer engine against the real sshd: a list of jobs with totals,
// stop and resume from the part's offset, a bounded number in flight and
// name conflicts. Every file that arrives is compared by its SHA-256.
class TestTransferEngine : public QObject
{
    Q_OBJECT
private:
    SshFixture m_fixture;
    QTemporaryDir m_data;
    QTemporaryDir m_downloads;
    QTemporaryDir m_local;
    HostStorage *m_storage = nullptr;
    MyTerm *m_term = nullptr;
    QString m_remote;
    // Failure toasts as "title: text", filled by the handler set in initTestCase() and emptied
    // before each test.
    QStringList m_toasts;

    FileTransfers *transfers() const { return m_term->fileTransfers(); }
    QString downloadFolder() const { return MyTerm::getDownLoadPath(); }

    // Gives everything under m_remote the owner and group of the fixture's home. chown only
    // reaches what exists at that moment, so call it after the files are made and before the
    // server's user has to read or replace them.
    void handOver()
    {
        QProcess::execute("chown", {"-R", "--reference=" + m_fixture.home, m_remote});
    }

    // Counts on new jobs going to the end of the list and on a job being listed as soon as
    // startOwned() returns, since the tests ask right after it. Null when there are no jobs.
    TransferJob *lastJob() const
    {
        const QList<TransferJob *> jobs = transfers()->jobs();
        return jobs.isEmpty() ? nullptr : jobs.last();
    }

    // Waits for the SFTP client as well as the connection, because the transfers need both.
    void connectTerm() { QTRY_VERIFY_WITH_TIMEOUT(m_term->connected() && m_term->sshFtp(), 20000); }

private slots:
    void initTestCase()
    {
        REQUIRE_SSH_FIXTURE(m_fixture);
        QVERIFY(m_data.isValid() && m_downloads.isValid() && m_local.isValid());
        // Set before the storage and the terminal are made, so a path read during their
        // construction is already the temporary one.
        qputenv("KESTRUN_DATA_DIR", m_data.path().toUtf8());
        qputenv("KESTRUN_DOWNLOAD_DIR", m_downloads.path().toUtf8());
        FileManager::setHandler([](const QString &) {});
        TestPrompts::take().onToastFail = [this](const QString &title, const QString &text) {
            m_toasts.append(title + ": " + text);
        };
        // Eight hex digits, padded with zeros (0x1a2b gives "engine-00001a2b"), so runs against
        // the same server keep to their own folders.
        m_remote =
            m_fixture.home + QStringLiteral("/engine-%1")
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        QVERIFY(QDir().mkpath(m_remote));
        // The folder is still empty, but the upload tests need the server's user to be able to
        // create files in it.
        handOver();
        m_storage = new HostStorage(m_data.filePath("store.db"), this);
        m_storage->onInit();
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        MyTerm::setMonitorInterval(60s);
        m_term = new MyTerm(host, "engine", false, m_storage, this);
        connectTerm();
    }

    void cleanupTestCase()
    {
        // Deleted by hand so that the connection ends before its remote folder and the handlers
        // go, and before the storage it was given, which is a child of this object.
        delete m_term;
        QDir(m_remote).removeRecursively();
        FileManager::setHandler({});
        TestPrompts::take().onToastFail = {};
        // These two settings are static and would outlive the terminal.
        FileTransfers::setMaxInFlight(3);
        MyTerm::setMonitorInterval(2s);
    }

    // Runs before every test and every data row, also after one that returned early from a failed
    // check. Clearing the resolver matters because the one from conflictsAsk() refers to local
    // variables of a call that is over.
    void init()
    {
        m_toasts.clear();
        transfers()->setConflictResolver({});
        FileTransfers::setMaxInFlight(3);
    }

    void stoppedDownloadResumesFromItsPart_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::newRow("cancel") << false;
        QTest::newRow("pause") << true;
    }

    // Stops the download in mid-file, checks what is left on disk, then resumes the same job and
    // compares the whole file. Both ways of stopping must leave a part that can be continued.
    void stoppedDownloadResumesFromItsPart()
    {
        QFETCH(bool, pause);
        // A name for each row, so the second one does not meet the finished download of the first.
        const QString name = pause ? "paused.bin" : "cancelled.bin";
        const qint64 size = 24 << 20;
        QVERIFY(writeRandom(m_remote + "/" + name, size, 7));
        handOver();
        startOwned(transfers(), m_term->downFile(m_remote + "/" + name, name),
                   QStringLiteral("test download"));
        TransferJob *job = lastJob();
        QVERIFY(job);
        stopAfter(job, 1, pause);
        const auto stopped = pause ? TransferJob::State::Paused : TransferJob::State::Cancelled;
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), stopped, 20000);
        const QString local = downloadFolder() + "/" + name;
        // The final name must not appear before the file is complete; until then the bytes are in
        // the part file.
        QVERIFY(!QFile::exists(local));
        // QFileInfo gives size 0 for a missing file, so the check for more than 0 also proves that
        // the part exists. A part of full size would mean that the stop came too late to test a
        // resume.
        const qint64 kept = QFileInfo(local + ".kestrun-part").size();
        QVERIFY2(kept > 0 && kept < size, qPrintable(QString::number(kept)));
        QVERIFY(!transfers()->isActive());
        QVERIFY(job->canResume());

        // Without this the handler from stopAfter() would stop the resumed job again at its first
        // progress.
        disconnect(job, &TransferJob::changed, job, nullptr);
        transfers()->resume(job);
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), TransferJob::State::Done, 20000);
        // Equal to the part's size: the job went on where it had stopped and did not start over
        // from 0.
        QCOMPARE(job->startOffset(), kept);
        // Hashing the whole file also finds a seam in the wrong place, where bytes are missing or
        // written twice.
        QCOMPARE(sha256(local), sha256(m_remote + "/" + name));
        QVERIFY(!QFile::exists(local + ".kestrun-part"));
        // Neither a stop that was asked for nor the resume may be reported as a failure.
        QVERIFY2(m_toasts.isEmpty(), qPrintable(m_toasts.join("; ")));
    }

    // The mirror of the download case: here the part lies on the server, and its size is read
    // straight from the server's folder.
    void pausedUploadResumesFromItsPart()
    {
        const QString local = m_local.filePath("up.bin");
        const qint64 size = 24 << 20;
        QVERIFY(writeRandom(local, size, 11));
        startOwned(transfers(), m_term->upLoadFiles(m_remote, {local}),
                   QStringLiteral("test upload"));
        TransferJob *job = lastJob();
        QVERIFY(job);
        stopAfter(job, 1, true);
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), TransferJob::State::Paused, 20000);
        QVERIFY(!QFile::exists(m_remote + "/up.bin"));
        const qint64 kept = QFileInfo(m_remote + "/up.bin.kestrun-part").size();
        QVERIFY2(kept > 0 && kept < size, qPrintable(QString::number(kept)));

        disconnect(job, &TransferJob::changed, job, nullptr);
        transfers()->resume(job);
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), TransferJob::State::Done, 20000);
        // Only shows that the upload did not start over; the exact offset is not compared as it is
        // for downloads.
        QVERIFY(job->startOffset() > 0);
        QCOMPARE(sha256(m_remote + "/up.bin"), sha256(local));
        QVERIFY(!QFile::exists(m_remote + "/up.bin.kestrun-part"));
    }

    // Kills the SFTP server process in mid-download, expects a failed job that keeps its part, and
    // resumes that same job over a new connection.
    void droppedConnectionResumesTheDownload()
    {
        const QString name = "dropped.bin";
        const qint64 size = 24 << 20;
        QVERIFY(writeRandom(m_remote + "/" + name, size, 13));
        handOver();
        // The server process of this connection, whose SFTP server is ours to end.
        const SshResult<SshExecResult> parent =
            QCoro::waitFor(m_term->sshClient()->exec(QStringLiteral("echo $PPID")));
        QVERIFY(parent);
        const QString sshd = QString::fromLatin1(parent->output).trimmed();
        // toInt() gives 0 for anything that is not a number, so this also catches unexpected
        // output of the command.
        QVERIFY(sshd.toInt() > 1);
        pid_t sftpServer = 0;
        QDirIterator procs("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
        while (procs.hasNext()) {
            const QString dir = procs.next();
            // A process may end between the listing and this read; its text then has no ')' and it
            // is skipped.
            const QByteArray stat = readAll(dir + "/stat");
            const qsizetype close = stat.lastIndexOf(')');
            if (close < 0 || !stat.contains("(sftp-server)"))
                continue;
            // The name in parentheses may itself hold spaces or ')', so fields are counted from
            // the last ')'. "812 (sftp-server) S 640 ..." leaves "S 640 ...": field 0 is the state
            // and field 1 the parent's process id, 640.
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            if (fields.size() > 1 && fields.at(1) == sshd.toLatin1())
                sftpServer = pid_t(QFileInfo(dir).fileName().toInt());
        }
        // Must hold before the kill below: process id 0 would send the signal to the test's own
        // process group.
        QVERIFY2(sftpServer > 1, "no sftp-server of this connection");

        startOwned(transfers(), m_term->downFile(m_remote + "/" + name, name),
                   QStringLiteral("test download"));
        TransferJob *job = lastJob();
        QVERIFY(job);
        // Progress is announced many times, but the signal may go out only once: the process id
        // could belong to another process later.
        bool killed = false;
        connect(job, &TransferJob::changed, job, [&] {
            if (!killed && job->done() > 0) {
                killed = true;
                ::kill(sftpServer, SIGKILL);
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), TransferJob::State::Failed, 20000);
        QVERIFY(killed);
        QVERIFY2(!job->error().isEmpty(), "a failure names its reason");
        const QString local = downloadFolder() + "/" + name;
        const qint64 kept = QFileInfo(local + ".kestrun-part").size();
        QVERIFY2(kept > 0 && kept < size, qPrintable(QString::number(kept)));
        disconnect(job, &TransferJob::changed, job, nullptr);

        // A new connection (the reconnect button), then resume.
        m_term->reconnect();
        // The client is asked for anew after the reconnect and must be open, since a pointer alone
        // does not show that transfers can run.
        QTRY_VERIFY_WITH_TIMEOUT(m_term->sshFtp() && m_term->sshFtp()->isOpen(), 20000);
        transfers()->resume(job);
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), TransferJob::State::Done, 20000);
        QCOMPARE(job->startOffset(), kept);
        QCOMPARE(sha256(local), sha256(m_remote + "/" + name));
        m_toasts.clear();
    }

    void twoAtOnceShowOneTotal()
    {
        const qint64 size = 16 << 20;
        QVERIFY(writeRandom(m_remote + "/one.bin", size, 21));
        QVERIFY(writeRandom(m_remote + "/two.bin", size * 2, 22));
        handOver();
        // The values of one progress signal next to sums worked out from the jobs at that same
        // moment.
        struct Sample
        {
            double fraction;
            qint64 rate;
            qint64 left;
            qint64 done;
            qint64 total;
            int running;
        };
        // Collected in the handler and judged after the transfers, because a failed QVERIFY inside
        // a lambda would only leave the lambda.
        QList<Sample> samples;
        connect(transfers(), &FileTransfers::progressChanged, this,
                [&](double fraction, qint64 rate, qint64 left) {
                    qint64 done = 0;
                    qint64 total = 0;
                    int running = 0;
                    for (TransferJob *job : transfers()->jobs()) {
                        // The list also holds jobs of earlier tests, which must not enter these
                        // sums.
                        if (job->remotePath().endsWith("/one.bin") ||
                            job->remotePath().endsWith("/two.bin")) {
                            // A finished job counts with its full size, whatever done() reports by
                            // then.
                            done += job->state() == TransferJob::State::Done ? job->total()
                                                                             : job->done();
                            total += job->total();
                            running += job->state() == TransferJob::State::Running;
                        }
                    }
                    samples.append({fraction, rate, left, done, total, running});
                });
        bool oneDone = false;
        bool twoDone = false;
        startOwned(transfers(),
                   m_term->downFile(m_remote + "/one.bin", "one.bin",
                                    [&](const QString &) { oneDone = true; }),
                   QStringLiteral("first"));
        startOwned(transfers(),
                   m_term->downFile(m_remote + "/two.bin", "two.bin",
                                    [&](const QString &) { twoDone = true; }),
                   QStringLiteral("second"));
        QTRY_VERIFY_WITH_TIMEOUT(oneDone && twoDone, 30000);
        disconnect(transfers(), &FileTransfers::progressChanged, this, nullptr);
        QCOMPARE(sha256(downloadFolder() + "/one.bin"), sha256(m_remote + "/one.bin"));
        QCOMPARE(sha256(downloadFolder() + "/two.bin"), sha256(m_remote + "/two.bin"));

        // If no sample qualified, the loop would check nothing and pass; this flag turns that into
        // a failure.
        bool bothSeen = false;
        for (const Sample &s : std::as_const(samples)) {
            // Both running with bytes still to come (not the instant both
            // have their last chunk and are being renamed).
            if (s.running < 2 || s.total != 3 * size || s.done >= s.total)
                continue;
            bothSeen = true;
            // One bar for both: bytes of both over the size of both.
            QVERIFY2(s.fraction < 1.0, qPrintable(QString::number(s.fraction)));
            // Weighted by size, not the mean of two percentages: with 12 of 16 MiB and 12 of 32
            // MiB done the bar must show 24/48 = 0.5, while the mean would be 0.5625 and fall
            // outside the tolerance.
            QVERIFY(qAbs(s.fraction - double(s.done) / double(s.total)) < 0.02);
            QVERIFY2(s.left != 0 || s.rate <= 0, "a time left of 0 s while both still run");
        }
        QVERIFY2(bothSeen, "the two downloads never ran at once");
        QCOMPARE(samples.last().fraction, 1.0);
        QVERIFY(!transfers()->isActive());
    }

    // Uploads five files in one call with a limit of two, and records the highest number running
    // at any progress signal.
    void onlySoManyInFlight()
    {
        FileTransfers::setMaxInFlight(2);
        QStringList locals;
        for (int i = 0; i < 5; ++i) {
            locals << m_local.filePath(QStringLiteral("many-%1.bin").arg(i));
            QVERIFY(writeRandom(locals.last(), 4 << 20, quint32(30 + i)));
        }
        int most = 0;
        QMetaObject::Connection watch =
            connect(transfers(), &FileTransfers::progressChanged, this,
                    [&] { most = std::max(most, transfers()->runningCount()); });
        QCoro::waitFor(m_term->upLoadFiles(m_remote, locals));
        disconnect(watch);
        // Exactly 2: more would break the limit, and fewer would mean that the files never ran
        // side by side.
        QCOMPARE(most, 2);
        for (const QString &local : std::as_const(locals))
            QCOMPARE(sha256(m_remote + "/" + QFileInfo(local).fileName()), sha256(local));
    }

    void conflictsAsk_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("forAll");
        // Both files conflict, so there are two questions, unless the first answer holds for all
        // and settles the second.
        QTest::addColumn<int>("questions");
        QTest::addColumn<QStringList>("expected"); // name=content on the server afterwards
        using C = FileTransfers::ConflictChoice;
        QTest::newRow("replace") << int(C::Replace) << false << 2
                                 << QStringList{"a.txt=new a", "b.txt=new b"};
        QTest::newRow("skip") << int(C::Skip) << false << 2
                              << QStringList{"a.txt=old a", "b.txt=old b"};
        QTest::newRow("keep both")
            << int(C::KeepBoth) << false << 2
            << QStringList{"a.txt=old a", "a (1).txt=new a", "b.txt=old b", "b (1).txt=new b"};
        QTest::newRow("skip for all")
            << int(C::Skip) << true << 1 << QStringList{"a.txt=old a", "b.txt=old b"};
        QTest::newRow("keep both for all")
            << int(C::KeepBoth) << true << 1
            << QStringList{"a.txt=old a", "a (1).txt=new a", "b.txt=old b", "b (1).txt=new b"};
    }

    void conflictsAsk()
    {
        QFETCH(int, choice);
        QFETCH(bool, forAll);
        QFETCH(int, questions);
        QFETCH(QStringList, expected);
        // Each row has its own folder. The tags contain spaces, so these paths do too.
        const QString remote = m_remote + "/conflict-" + QTest::currentDataTag();
        QDir(remote).removeRecursively();
        QVERIFY(QDir().mkpath(remote));
        QVERIFY(writeText(remote + "/a.txt", "old a"));
        QVERIFY(writeText(remote + "/b.txt", "old b"));
        handOver();
        const QString localDir = m_local.filePath(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(localDir));
        QVERIFY(writeText(localDir + "/a.txt", "new a"));
        QVERIFY(writeText(localDir + "/b.txt", "new b"));
        int asked = 0;
        QStringList names;
        // The answer is fixed by the row, while the count and the names go back to the test
        // through references. The coroutine awaits nothing, so it answers at once.
        transfers()->setConflictResolver([&, choice, forAll](QString name, bool remoteSide)
                                             -> QCoro::Task<FileTransfers::ConflictAnswer> {
            ++asked;
            names << name + (remoteSide ? "@server" : "@here");
            co_return FileTransfers::ConflictAnswer{FileTransfers::ConflictChoice(choice), forAll};
        });
        QCoro::waitFor(m_term->upLoadFiles(remote, {localDir + "/a.txt", localDir + "/b.txt"}));
        QCOMPARE(asked, questions);
        // Safe to take the first name, since the count above is at least 1. "@server" shows that
        // an upload reports its conflict as one on the remote side.
        QCOMPARE(names.first(), QStringLiteral("a.txt@server"));
        QStringList found;
        for (const QFileInfo &file : QDir(remote).entryInfoList(QDir::Files, QDir::Name))
            found << file.fileName() + "=" + QString::fromUtf8(readAll(file.filePath()));
        QStringList sortedExpected = expected;
        // Only the set of files matters, not their order. The whole folder is listed, so a
        // leftover part file would fail the comparison as well.
        sortedExpected.sort();
        found.sort();
        QCOMPARE(found, sortedExpected);
    }

    // The conflict on the local side: the file already here stays untouched and the download takes
    // the numbered name.
    void downloadConflictKeepsBoth()
    {
        QVERIFY(writeText(m_remote + "/twice.txt", "from the server"));
        handOver();
        QVERIFY(writeText(downloadFolder() + "/twice.txt", "mine"));
        transfers()->setConflictResolver([](QString,
                                            bool) -> QCoro::Task<FileTransfers::ConflictAnswer> {
            co_return FileTransfers::ConflictAnswer{FileTransfers::ConflictChoice::KeepBoth, false};
        });
        QCoro::waitFor(m_term->downFile(m_remote + "/twice.txt", "twice.txt"));
        QCOMPARE(readAll(downloadFolder() + "/twice.txt"), QByteArray("mine"));
        QCOMPARE(readAll(downloadFolder() + "/twice (1).txt"), QByteArray("from the server"));
    }

    // A folder whose parent the server's user cannot write, with one file
    // and one folder it cannot read: everything else arrives byte for byte,
    // and what was left out is named. Also over SFTP alone, when tar is
    // missing on the server (not on the PATH its command runs with).
    void folderWithUnreadableEntriesUnderAReadOnlyParent_data()
    {
        QTest::addColumn<QString>("packCommand");
        QTest::newRow("tar") << QString();
        QTest::newRow("sftp walk, no tar")
            << QStringLiteral("PATH=/nonexistent; export PATH; exec tar cf - -- x");
    }

    void folderWithUnreadableEntriesUnderAReadOnlyParent()
    {
        QFETCH(QString, packCommand);
        FileTransfers::setPackCommand(packCommand);
        // A guard, because the command is a static setting and a failed check returns from the
        // middle of the test.
        const auto usualPack = qScopeGuard([] { FileTransfers::setPackCommand(QString()); });
        // Otherwise the second row would meet the folder that the first one downloaded.
        QDir(downloadFolder() + "/tree").removeRecursively();
        const QString parent = m_remote + "/ro-parent";
        const QString tree = parent + "/tree";
        QVERIFY(QDir().mkpath(tree + "/sub"));
        QVERIFY(QDir().mkpath(tree + "/locked-dir"));
        QVERIFY(writeRandom(tree + "/a.bin", 300000, 41));
        QVERIFY(writeRandom(tree + "/sub/b.bin", 5 << 20, 42));
        QVERIFY(writeText(tree + "/secret.txt", "not for the server's user"));
        QVERIFY(writeText(tree + "/locked-dir/inside.txt", "hidden"));
        handOver();
        QVERIFY(QFile::setPermissions(tree + "/secret.txt", QFileDevice::Permissions()));
        QVERIFY(QFile::setPermissions(tree + "/locked-dir", QFileDevice::Permissions()));
        // Closed last, once everything inside is in place. The server's user may list and enter
        // the parent but not create anything in it, so packing must work without a temporary file
        // beside the folder.
        QVERIFY(QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
        // Makes the folders writable again on every way out, for the next row and for the removal
        // in cleanupTestCase().
        const auto reopen = qScopeGuard([parent, tree] {
            QFile::setPermissions(parent, QFileDevice::Permissions(0x7700));
            QFile::setPermissions(tree + "/locked-dir", QFileDevice::Permissions(0x7700));
        });
        QStringList alerts;
        TestPrompts::take().onAlert = [&alerts](const QString &title, const QString &text) {
            alerts << title + ": " + text;
        };
        // Declared after `alerts` and so run before that list is destroyed, which the handler
        // refers to.
        const auto noAlerts = qScopeGuard([] { TestPrompts::take().onAlert = {}; });
        QSignalSpy finished(transfers(), &FileTransfers::downloadFinished);
        QCoro::waitFor(m_term->downFolder(tree));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
        // Left-out entries do not make the transfer a failure: they are told in an alert, not in a
        // failure toast.
        QVERIFY2(m_toasts.isEmpty(), qPrintable(m_toasts.join("; ")));
        const QString local = downloadFolder() + "/tree";
        QCOMPARE(finished.first().first().toString(), local);
        QCOMPARE(sha256(local + "/a.bin"), sha256(tree + "/a.bin"));
        QCOMPARE(sha256(local + "/sub/b.bin"), sha256(tree + "/sub/b.bin"));
        QVERIFY(!QFile::exists(local + "/secret.txt"));
        QVERIFY(!QFile::exists(local + "/locked-dir/inside.txt"));
        // Keeps the last match, because the job of the first row has the same remote path and may
        // still be listed.
        TransferJob *job = nullptr;
        for (TransferJob *candidate : transfers()->jobs())
            if (candidate->remotePath() == tree)
                job = candidate;
        QVERIFY(job);
        QCOMPARE(job->state(), TransferJob::State::Done);
        QVERIFY2(job->note().contains("tree/secret.txt") && job->note().contains("tree/locked-dir"),
                 qPrintable(job->note()));
        // Each left-out entry is named with its reason.
        QCOMPARE(job->skippedEntries().size(), 2);
        // The first letter is left off so that both "Permission" and "permission" match.
        for (const TransferJob::SkippedEntry &entry : job->skippedEntries())
            QVERIFY2(entry.reason.contains("ermission denied"),
                     qPrintable(entry.path + ": " + entry.reason));
        // One alert for the whole folder, not one for each entry.
        QCOMPARE(alerts.size(), 1);
        QVERIFY(alerts.first().contains("tree/secret.txt"));
        // Nothing was written on the server, and nothing is left here but the folder.
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"tree"});
        // The names start with a dot, so without QDir::Hidden they would not be listed and the
        // check could not fail.
        QCOMPARE(QDir(downloadFolder()).entryList({".kestrun-*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    void failureNamesFileAndFullReason()
    {
        // A local file that cannot be written: the reason is shown whole.
        const QString blocked = downloadFolder() + "/blocked.txt.kestrun-part";
        QDir(blocked).removeRecursively();
        // A folder under the part file's name makes opening it for writing fail for any user, even
        // one that file permissions do not stop.
        QVERIFY(QDir().mkpath(blocked));
        QVERIFY(writeText(m_remote + "/blocked.txt", "x"));
        handOver();
        QCoro::waitFor(m_term->downFile(m_remote + "/blocked.txt", "blocked.txt"));
        TransferJob *job = lastJob();
        QVERIFY(job);
        QCOMPARE(job->state(), TransferJob::State::Failed);
        // The file name alone has 24 characters, so more than 50 means that the message carries
        // the path or the reason besides it.
        QVERIFY2(job->error().contains("blocked.txt.kestrun-part") && job->error().size() > 50,
                 qPrintable(job->error()));
        QVERIFY(!m_toasts.isEmpty());
        // The toast must end with the job's own error text, so nothing was cut off on the way to
        // the user.
        QVERIFY(m_toasts.last().endsWith(job->error()));
        QDir(blocked).removeRecursively();
    }
};

QTEST_MAIN(TestTransferEngine)
#include "tst_transfer_engine.moc"
