#include "async/start_owned.h"
#include "core/host_storage.h"
#include "platform/file_manager.h"
#include "session/file_transfers.h"
#include "session/my_term.h"
#include "session/transfer_job.h"
#include "ssh_fixture.h"
#include "test_prompts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing " + path.toUtf8() + ">";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

bool writeRandom(const QString &path, qsizetype size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator generator(seed);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype written = 0; written < size; written += block.size()) {
        for (qsizetype i = 0; i + 4 <= block.size(); i += 4) {
            const quint32 word = generator.generate();
            memcpy(block.data() + i, &word, 4);
        }
        const qsizetype n = std::min(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Every entry below root, relative, with its mode and (for files) its hash.
// ownerBits: the bits a download always gives the owner (rw, and x for
// folders), added to the modes read.
QStringList treeOf(const QString &root, bool ownerBits = false)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        mode_t mode = modeOf(path);
        if (ownerBits)
            mode |= info.isDir() ? 0700 : 0600;
        QString line =
            QDir(root).relativeFilePath(path) + QStringLiteral(" %1").arg(mode, 4, 8, QChar('0'));
        if (info.isFile())
            line += QLatin1Char(' ') + QString::fromLatin1(sha256(path));
        lines.append(line);
    }
    lines.sort();
    return lines;
}

QString skippedText(const TransferJob *job)
{
    QStringList lines;
    for (const TransferJob::SkippedEntry &entry : job->skippedEntries())
        lines << entry.path + ": " + entry.reason;
    return lines.join("; ");
}

bool diffR(const QString &a, const QString &b)
{
    return QProcess::execute("diff", {"-r", "--no-dereference", a, b}) == 0;
}

// The pack command for a server without tar: tar is not on the PATH the
// command runs with, so the shell answers 127 before anything is sent.
const QString kNoTar = QStringLiteral("PATH=/nonexistent; export PATH; exec tar cf - -- x");

} // namespace

// Folders over the real sshd: a local tree up over SFTP, a remote tree down
// over SFTP when tar is missing, and transfers taken up again by a new
// engine after the first one went mid-way (a quit). Every file is compared
// by its SHA-256 and the trees with diff -r.
class TestFolderTransfers : public QObject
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
    QStringList m_toasts;
    QStringList m_alerts;

    FileTransfers *transfers() const { return m_term->fileTransfers(); }
    QString downloadFolder() const { return MyTerm::getDownLoadPath(); }

    void handOver(const QString &path)
    {
        QProcess::execute("chown", {"-R", "--reference=" + m_fixture.home, path});
    }

    // An engine of its own over the session's connection, keeping its
    // unfinished jobs in the test's store under one host.
    std::unique_ptr<FileTransfers> engine()
    {
        QPointer<MyTerm> term = m_term;
        return std::make_unique<FileTransfers>(
            TransferLink{[term] { return term ? term->sshClient() : nullptr; },
                         [term] { return term ? term->sshFtp() : nullptr; }, m_term->termInfo(),
                         m_storage, QStringLiteral("restart-host")});
    }

    // nested folders, an empty file, modes of every kind, a read-only folder
    // with a file inside, and one larger file.
    void makeTree(const QString &root)
    {
        QVERIFY(QDir().mkpath(root + "/a/b/c"));
        QVERIFY(QDir().mkpath(root + "/ro"));
        QVERIFY(QDir().mkpath(root + "/.hidden"));
        QVERIFY(writeRandom(root + "/top.bin", 70000, 1));
        QVERIFY(writeRandom(root + "/a/run.sh", 300, 2));
        QVERIFY(writeRandom(root + "/a/b/private.key", 512, 3));
        QVERIFY(writeRandom(root + "/a/b/c/big.bin", 3 << 20, 4));
        // Two big ones ahead of the small files: the small ones start while
        // the channel's queue is full.
        QVERIFY(writeRandom(root + "/0-first.bin", 8 << 20, 9));
        QVERIFY(writeRandom(root + "/0-second.bin", 8 << 20, 10));
        for (int i = 0; i < 40; ++i)
            QVERIFY(writeRandom(root + QStringLiteral("/many/f%1").arg(i), 4096, 100 + i));
        QVERIFY(writeRandom(root + "/a/b/c/shared.txt", 4096, 5));
        QVERIFY(writeRandom(root + "/ro/inside.txt", 100, 6));
        QVERIFY(writeRandom(root + "/.hidden/dot", 10, 7));
        QVERIFY(writeRandom(root + "/empty", 0, 8));
        QVERIFY(setMode(root + "/a/run.sh", 0755));
        QVERIFY(setMode(root + "/a/b/private.key", 0600));
        QVERIFY(setMode(root + "/a/b/c/shared.txt", 0664));
        QVERIFY(setMode(root + "/a/b", 0750));
        QVERIFY(setMode(root + "/a/b/c", 0775));
        QVERIFY(setMode(root + "/ro/inside.txt", 0444));
        QVERIFY(setMode(root + "/ro", 0555));
    }

private slots:
    void initTestCase()
    {
        REQUIRE_SSH_FIXTURE(m_fixture);
        QVERIFY(m_data.isValid() && m_downloads.isValid() && m_local.isValid());
        qputenv("KESTRUN_DATA_DIR", m_data.path().toUtf8());
        qputenv("KESTRUN_DOWNLOAD_DIR", m_downloads.path().toUtf8());
        FileManager::setHandler([](const QString &) {});
        TestPrompts::take().onToastFail = [this](const QString &title, const QString &text) {
            m_toasts.append(title + ": " + text);
        };
        TestPrompts::take().onAlert = [this](const QString &title, const QString &text) {
            m_alerts.append(title + ": " + text);
        };
        m_remote =
            m_fixture.home + QStringLiteral("/folders-%1")
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        QVERIFY(QDir().mkpath(m_remote));
        handOver(m_remote);
        m_storage = new HostStorage(m_data.filePath("store.db"), this);
        m_storage->onInit();
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        MyTerm::setMonitorInterval(60s);
        m_term = new MyTerm(host, "folders", false, m_storage, this);
        QTRY_VERIFY_WITH_TIMEOUT(m_term->connected() && m_term->sshFtp(), 20000);
    }

    void cleanupTestCase()
    {
        delete m_term;
        QProcess::execute("chmod", {"-R", "u+rwx", m_remote});
        QDir(m_remote).removeRecursively();
        QProcess::execute("chmod", {"-R", "u+rwx", m_local.path(), m_downloads.path()});
        FileManager::setHandler({});
        TestPrompts::take().onToastFail = {};
        TestPrompts::take().onAlert = {};
        FileTransfers::setPackCommand(QString());
        MyTerm::setMonitorInterval(2s);
    }

    void init()
    {
        m_toasts.clear();
        m_alerts.clear();
        transfers()->setConflictResolver({});
        FileTransfers::setPackCommand(QString());
        // A case that failed midway leaves nothing for the next one's engine.
        QVERIFY(m_storage->storeTransferJobs("[]"));
    }

    // A tree of nested folders with their modes goes up as one job and
    // arrives byte for byte, modes kept, nothing left aside.
    void folderUploadKeepsTreeAndModes()
    {
        const QString local = m_local.filePath("up-tree");
        makeTree(local);
        qint64 bytes = 0;
        for (QDirIterator it(local, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();)
            bytes += QFileInfo(it.next()).size();
        QSignalSpy finished(transfers(), &FileTransfers::uploadFinished);
        const qsizetype before = transfers()->jobs().size();
        QCoro::waitFor(transfers()->upLoadFolder(local, m_remote));
        QCOMPARE(transfers()->jobs().size(), before + 1);
        TransferJob *job = transfers()->jobs().last();
        QVERIFY(job->isFolder());
        QCOMPARE(job->state(), TransferJob::State::Done);
        QCOMPARE(job->total(), bytes);
        QCOMPARE(job->remotePath(), m_remote + "/up-tree");
        QVERIFY2(job->skippedEntries().isEmpty(), qPrintable(skippedText(job)));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toStringList(), QStringList{"up-tree"});
        QVERIFY2(m_toasts.isEmpty(), qPrintable(m_toasts.join("; ")));
        const QString remote = m_remote + "/up-tree";
        QCOMPARE(treeOf(remote), treeOf(local));
        QVERIFY(diffR(local, remote));
        QCOMPARE(modeOf(remote + "/a/b/c/shared.txt"), mode_t(0664));
        QCOMPARE(modeOf(remote + "/ro"), mode_t(0555));
    }

    // The folder's name taken on the server: asked as a file's is.
    void folderUploadConflictAsks_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("landsAs");
        QTest::newRow("keep both") << int(FileTransfers::ConflictChoice::KeepBoth) << "clash (1)";
        QTest::newRow("replace fills it") << int(FileTransfers::ConflictChoice::Replace) << "clash";
        QTest::newRow("skip") << int(FileTransfers::ConflictChoice::Skip) << "";
    }

    void folderUploadConflictAsks()
    {
        QFETCH(int, choice);
        QFETCH(QString, landsAs);
        const QString local = m_local.filePath("clash");
        QVERIFY(writeRandom(local + "/new.bin", 5000, 11));
        QVERIFY(writeRandom(local + "/same.txt", 200, 12));
        const QString remote = m_remote + "/conflict-" + QString::number(choice);
        QDir(remote).removeRecursively();
        QVERIFY(writeRandom(remote + "/clash/same.txt", 50, 13));
        QVERIFY(writeRandom(remote + "/clash/theirs.txt", 50, 14));
        handOver(remote);
        QStringList asked;
        transfers()->setConflictResolver([&asked, choice](QString name, bool onServer)
                                             -> QCoro::Task<FileTransfers::ConflictAnswer> {
            asked << name + (onServer ? " on the server" : " here");
            co_return FileTransfers::ConflictAnswer{FileTransfers::ConflictChoice(choice), false};
        });
        QCoro::waitFor(transfers()->upLoadFolder(local, remote));
        QCOMPARE(asked, QStringList{"clash on the server"});
        TransferJob *job = transfers()->jobs().last();
        if (landsAs.isEmpty()) {
            QCOMPARE(job->state(), TransferJob::State::Skipped);
            QCOMPARE(QDir(remote).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{"clash"});
            QCOMPARE(QFileInfo(remote + "/clash/same.txt").size(), 50);
            return;
        }
        QCOMPARE(job->state(), TransferJob::State::Done);
        QCOMPARE(sha256(remote + "/" + landsAs + "/new.bin"), sha256(local + "/new.bin"));
        QCOMPARE(sha256(remote + "/" + landsAs + "/same.txt"), sha256(local + "/same.txt"));
        // What was there before is still there.
        QCOMPARE(QFileInfo(remote + "/clash/theirs.txt").size(), 50);
        QCOMPARE(QFileInfo::exists(remote + "/clash/new.bin"), landsAs == "clash");
    }

    // tar missing on the server: the folder comes over SFTP alone, tree,
    // bytes and modes as they are there.
    void folderDownloadWithoutTarWalksOverSftp()
    {
        const QString remote = m_remote + "/no-tar-tree";
        makeTree(remote);
        handOver(remote);
        FileTransfers::setPackCommand(kNoTar);
        QSignalSpy finished(transfers(), &FileTransfers::downloadFinished);
        QCoro::waitFor(transfers()->downFolder(remote));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
        QVERIFY2(m_toasts.isEmpty(), qPrintable(m_toasts.join("; ")));
        const QString local = downloadFolder() + "/no-tar-tree";
        QCOMPARE(finished.first().first().toString(), local);
        TransferJob *job = transfers()->jobs().last();
        QCOMPARE(job->state(), TransferJob::State::Done);
        QVERIFY(job->skippedEntries().isEmpty());
        QVERIFY(diffR(remote, local));
        // Modes as they are there, the owner always able to read and write.
        QCOMPARE(treeOf(local), treeOf(remote, true));
        QCOMPARE(modeOf(local + "/a/run.sh"), mode_t(0755));
        QCOMPARE(modeOf(local + "/a/b/private.key"), mode_t(0600));
        QCOMPARE(modeOf(local + "/a/b/c/shared.txt"), mode_t(0664));
        QVERIFY(m_alerts.isEmpty());
        QCOMPARE(QDir(downloadFolder()).entryList({".kestrun-*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // A job the program left mid-way (its engine went: a quit) is offered by
    // the next engine from the stored list, goes on from its part and
    // arrives whole.
    void resumeAfterRestart_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("folder");
        QTest::newRow("file download") << false << false;
        QTest::newRow("file upload") << true << false;
        QTest::newRow("folder download over sftp") << false << true;
        QTest::newRow("folder upload") << true << true;
    }

    void resumeAfterRestart()
    {
        QFETCH(bool, upload);
        QFETCH(bool, folder);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        // An upload has more in flight (the channel's write-ahead) than a
        // download: a bigger file, so the quit comes well before its end.
        const qint64 size = upload ? 48 << 20 : 24 << 20;
        const QString here = upload ? m_local.filePath(tag) : downloadFolder() + "/" + tag;
        const QString there = m_remote + "/" + tag;
        QString source = upload ? here : there;
        if (folder) {
            QVERIFY(writeRandom(source + "/first.bin", size, 21));
            QVERIFY(writeRandom(source + "/sub/second.bin", size, 22));
            QVERIFY(writeRandom(source + "/sub/small.txt", 3000, 23));
        } else {
            QVERIFY(writeRandom(source, size, 24));
        }
        handOver(m_remote);
        if (folder)
            FileTransfers::setPackCommand(kNoTar);

        auto first = engine();
        QVERIFY(first->jobs().isEmpty());
        if (upload && folder)
            startOwned(first.get(), first->upLoadFolder(here, m_remote), "folder upload");
        else if (upload)
            startOwned(first.get(), first->upLoadFiles(m_remote, {here}), "upload");
        else if (folder)
            startOwned(first.get(), first->downFolder(there), "folder download");
        else
            startOwned(first.get(), first->downFile(there, tag), "download");
        QTRY_COMPARE(first->jobs().size(), 1);
        QPointer<TransferJob> job = first->jobs().first();
        // The program goes once a quarter of it moved.
        QTRY_VERIFY_WITH_TIMEOUT(job->done() > size / 4, 20000);
        const QString id = job->id();
        first.reset();
        QVERIFY(!job);

        auto second = engine();
        QCOMPARE(second->jobs().size(), 1);
        TransferJob *restored = second->jobs().first();
        QCOMPARE(restored->id(), id);
        QCOMPARE(restored->state(), TransferJob::State::Paused);
        QCOMPARE(restored->isFolder(), folder);
        QVERIFY(restored->canResume());
        // What the part holds is where it goes on from.
        qint64 kept = 0;
        if (!upload && !folder) {
            kept = QFileInfo(here + ".kestrun-part").size();
            QVERIFY2(kept > 0 && kept < size, qPrintable(QString::number(kept)));
            QCOMPARE(restored->done(), kept);
        } else if (upload && !folder) {
            QVERIFY(QFileInfo(there + ".kestrun-part").size() > 0);
        }
        second->resume(restored);
        QTRY_COMPARE_WITH_TIMEOUT(restored->state(), TransferJob::State::Done, 30000);
        QVERIFY2(restored->error().isEmpty(), qPrintable(restored->error()));
        if (!upload && !folder)
            QCOMPARE(restored->startOffset(), kept);
        // The server may still have taken in-flight writes after the quit:
        // the part's size at the resume, whatever it was, is where it went on.
        if (upload && !folder)
            QVERIFY2(restored->startOffset() > 0 && restored->startOffset() <= size,
                     qPrintable(QString::number(restored->startOffset())));
        if (folder) {
            QVERIFY(diffR(here, there));
            QCOMPARE(sha256(here + "/sub/second.bin"), sha256(there + "/sub/second.bin"));
            // No part is left on either side.
            QDirIterator parts(upload ? there : here, {"*.kestrun-part"}, QDir::Files,
                               QDirIterator::Subdirectories);
            QVERIFY(!parts.hasNext());
        } else {
            QCOMPARE(sha256(here), sha256(there));
        }
        QVERIFY2(m_toasts.isEmpty(), qPrintable(m_toasts.join("; ")));
        // Done: the next start offers nothing.
        second.reset();
        auto third = engine();
        QVERIFY(third->jobs().isEmpty());
    }

    // A part whose bytes no longer match the other side's (the file changed
    // since) is not continued: the file starts again and arrives whole.
    void changedFileRestartsInsteadOfResuming()
    {
        const QString name = "changed.bin";
        const QString remote = m_remote + "/" + name;
        QVERIFY(writeRandom(remote, 4 << 20, 31));
        handOver(remote);
        const QString local = downloadFolder() + "/" + name;
        // A part left by an earlier run, of other bytes than the server's.
        QVERIFY(writeRandom(local + ".kestrun-part", 1 << 20, 32));
        auto first = engine();
        startOwned(first.get(), first->downFile(remote, name), "download");
        QTRY_COMPARE(first->jobs().size(), 1);
        TransferJob *job = first->jobs().first();
        QTRY_VERIFY_WITH_TIMEOUT(!job->isActive(), 20000);
        QCOMPARE(job->state(), TransferJob::State::Done);
        QVERIFY(QFile::remove(local));
        QVERIFY(writeRandom(local + ".kestrun-part", 1 << 20, 32));
        // As a resume: the part's tail is compared with the server's bytes.
        job->fail(QString());
        first->resume(job);
        QTRY_VERIFY_WITH_TIMEOUT(!job->isActive(), 20000);
        QCOMPARE(job->state(), TransferJob::State::Done);
        QCOMPARE(job->startOffset(), 0);
        QCOMPARE(sha256(local), sha256(remote));
    }
};

QTEST_MAIN(TestFolderTransfers)
#include "tst_folder_transfers.moc"
