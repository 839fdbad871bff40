/*
 * Exercises an SFTP client against a real server: listings, transfers, file operations, attributes
 * and error texts. One connection and one client, opened in initTestCase, serve all tests, and
 * everything remote happens beneath a fresh folder that cleanupTestCase deletes. Results are
 * checked by a second route where possible: shell commands sent over the same connection create
 * files, hash them or print their mode, so the client isn't judged by its own answers alone. Calls
 * return coroutines; most are awaited at once, while the overlap tests start several before
 * awaiting any.
 */
#include "ssh/sftp_client.h"
#include "ssh/sftp_packet.h"
#include "ssh_fixture.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Gives lower-case hex, the form sha256sum prints, so local and remote sums compare directly. A
// file that can't be opened gives an empty array.
QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Makes a path one word for a POSIX shell. Inside single quotes only the quote itself is special,
// so each one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QString quoted(const QString &path)
{
    QString out = path;
    out.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// A file that reports every read and write the transfer makes on it.
class CountingFile : public QFile
{
public:
    // The callback runs synchronously inside the transfer, on its thread, and whatever it captures
    // has to outlive the file.
    CountingFile(const QString &path, std::function<void()> onChunk)
        : QFile(path)
        , m_onChunk(std::move(onChunk))
    {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QFile::readData(data, maxSize);
        // End of file (0) and errors (-1) move no data and are not counted.
        if (n > 0) {
            m_onChunk();
        }
        return n;
    }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_onChunk();
        return QFile::writeData(data, size);
    }

private:
    std::function<void()> m_onChunk;
};

} // namespace

// QtTest calls initTestCase first and cleanupTestCase last. The tests in between share the remote
// folder, so each uses names of its own in it.
class TestSftpClient : public QObject
{
    Q_OBJECT

private:
    SshFixture m_f;
    QTemporaryDir m_local;
    std::unique_ptr<SshConnection> m_connection;
    // Points into the result of openSftp and is not deleted by this class. It stays null until
    // setup gets that far, so tests check it before use.
    SftpClient *m_sftp = nullptr;
    QString m_remote; // a fresh folder in the test user's home

    // Runs a shell command on the server and returns its output. The exit code isn't looked at; a
    // command that couldn't be run gives a warning and an empty array, which then fails the
    // caller's comparison.
    QByteArray run(const QString &command)
    {
        auto result = QCoro::waitFor(m_connection->exec(command));
        if (!result.ok()) {
            qWarning() << command << result.error().message();
            return {};
        }
        return result->output;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_local.isValid());
        REQUIRE_SSH_FIXTURE(m_f);
        m_connection = std::make_unique<SshConnection>();
        m_connection->setKnownHostsFile(m_local.filePath(QStringLiteral("known_hosts")));
        const SshError error = QCoro::waitFor(connectAndLogin(*m_connection, m_f));
        // An SshError is true when it holds an error, so !error, here and around many calls below,
        // means success.
        QVERIFY2(!error, qPrintable(error.message()));
        auto sftp = QCoro::waitFor(m_connection->openSftp());
        QVERIFY2(sftp.ok(), qPrintable(sftp.error().message()));
        m_sftp = *sftp;
        QCOMPARE(m_sftp->serverVersion(), 3u);
        // OpenSSH announces its limits; requests grow past the 32 KiB default.
        QVERIFY(m_sftp->readChunkSize() > SftpClient::kDefaultChunk);
        // The server's announced limit raises the chunk size, but the client's own ceiling still
        // applies.
        QVERIFY(m_sftp->readChunkSize() <= SftpClient::kMaxChunk);
        // The remote shell expands $HOME, and mktemp makes a name not yet in use, so separate runs
        // don't meet. The trim removes the trailing newline, which would otherwise become part of
        // every path.
        m_remote = QString::fromUtf8(run(QStringLiteral("mktemp -d \"$HOME/sftp-test.XXXXXX\"")))
                       .trimmed();
        QVERIFY(m_remote.startsWith(m_f.home));
    }

    void cleanupTestCase()
    {
        // Both can be unset when setup stopped early. The chmod has to come first:
        // errorsAreReadable leaves a folder with mode 000, which rm couldn't look into.
        if (m_connection && !m_remote.isEmpty()) {
            run(QStringLiteral("chmod -R u+rwx %1; rm -rf %1").arg(quoted(m_remote)));
        }
    }

    void listsTenThousandEntries()
    {
        QVERIFY(m_sftp);
        const QString dir = m_remote + QStringLiteral("/many");
        // seq writes f00001 to f10000 and xargs hands them to touch in batches; with the folder
        // sub that makes 10001 entries.
        run(QStringLiteral("mkdir %1 && cd %1 && seq -f 'f%05g' 1 10000 | xargs touch && mkdir sub")
                .arg(quoted(dir)));
        auto entries = QCoro::waitFor(m_sftp->listDirectory(dir));
        QVERIFY2(entries.ok(), qPrintable(entries.error().message()));
        // The exact count also shows that the entries "." and ".." are not passed on.
        QCOMPARE(entries->size(), 10001);
        // A set drops repeats, so its size matches the list's only if no name came twice, for
        // example across two batches of the listing.
        QSet<QString> names;
        int directories = 0;
        for (const SftpDirEntry &entry : *entries) {
            names.insert(entry.name);
            if (entry.isDirectory()) {
                ++directories;
                QCOMPARE(entry.name, QStringLiteral("sub"));
            } else {
                QVERIFY(entry.attributes.isRegularFile());
                QCOMPARE(entry.attributes.size, 0u);
            }
        }
        QCOMPARE(directories, 1);
        QCOMPARE(names.size(), 10001);
        QVERIFY(names.contains(QStringLiteral("f00001")));
        QVERIFY(names.contains(QStringLiteral("f10000")));
    }

    void transfersLargeFileBothWays()
    {
        QVERIFY(m_sftp);
        constexpr qint64 size = 256LL * 1024 * 1024;
        const QString source = m_local.filePath(QStringLiteral("source.bin"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray block(1024 * 1024, Qt::Uninitialized);
            // 256 rounds of 1 MiB each. fillRange counts 32-bit words, hence the division: 1048576
            // bytes are 262144 words.
            for (qint64 done = 0; done < size; done += block.size()) {
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                                      block.size() / 4);
                QCOMPARE(file.write(block), block.size());
            }
        }
        // Hashed after the block above has closed the file, as bytes still in QFile's buffer would
        // be missing from the sum.
        const QByteArray localSum = sha256OfFile(source);
        const QString remoteFile = m_remote + QStringLiteral("/big.bin");

        QFile in(source);
        QVERIFY(in.open(QIODevice::ReadOnly));
        qint64 lastUp = 0;
        bool upMonotonic = true;
        // Each progress report must be strictly larger than the last, so a repeated value fails as
        // well, and the final one must equal the full size.
        SshError error = QCoro::waitFor(m_sftp->upload(&in, remoteFile, [&](qint64 done) {
            upMonotonic = upMonotonic && done > lastUp;
            lastUp = done;
        }));
        QVERIFY2(!error, qPrintable(error.message()));
        QVERIFY(upMonotonic);
        QCOMPARE(lastUp, size);
        // sha256sum prints the sum, then spaces, then the path, so the first field is the sum.
        // value(0) stays valid on an empty answer.
        const QByteArray remoteSum =
            run(QStringLiteral("sha256sum %1").arg(quoted(remoteFile))).split(' ').value(0);
        QCOMPARE(remoteSum, localSum);

        const QString target = m_local.filePath(QStringLiteral("downloaded.bin"));
        QFile out(target);
        QVERIFY(out.open(QIODevice::WriteOnly));
        qint64 lastDown = 0;
        bool downMonotonic = true;
        error = QCoro::waitFor(m_sftp->download(remoteFile, &out, [&](qint64 done) {
            downMonotonic = downMonotonic && done > lastDown;
            lastDown = done;
        }));
        // Closing flushes the file, so that the size and the hash below see all of it.
        out.close();
        QVERIFY2(!error, qPrintable(error.message()));
        QVERIFY(downMonotonic);
        QCOMPARE(lastDown, size);
        QCOMPARE(QFileInfo(target).size(), size);
        QCOMPARE(sha256OfFile(target), localSum);

        // Both copies are 256 MiB, so they are removed now instead of staying in the temporary
        // folder until the end.
        QFile::remove(source);
        QFile::remove(target);
        QVERIFY(!QCoro::waitFor(m_sftp->remove(remoteFile)));
    }

    void timersRunDuringATransfer_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("download") << true;
        QTest::newRow("upload") << false;
    }

    // A bulk transfer always has more to move; the window's timers (progress,
    // animations, keep-alive) must still get their turn every few chunks
    // rather than only when the transfer pauses.
    void timersRunDuringATransfer()
    {
        QFETCH(bool, download);
        QVERIFY(m_sftp);
        constexpr qint64 size = 64LL * 1024 * 1024;
        const QString remoteFile = m_remote + QStringLiteral("/timers.bin");
        const QString localFile = m_local.filePath(QStringLiteral("timers.bin"));
        // The source is made where the transfer reads it: on the server for a download, locally
        // for an upload. For the upload, resize() gives the length without writing 64 MiB; the
        // content doesn't matter, as only pacing and size are checked.
        if (download) {
            run(QStringLiteral("head -c %1 /dev/urandom > %2").arg(size).arg(quoted(remoteFile)));
        } else {
            QFile file(localFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
        }

        // Chunks the loop moved between two ticks of a zero timer: written
        // to the local file on the way down, read from it on the way up.
        int sinceTick = 0;
        int mostBetweenTicks = 0;
        int ticks = 0;
        // Each chunk raises the running count and the maximum follows it, while a tick resets the
        // count. Five chunks, a tick and three more leave the maximum at 5.
        CountingFile local(localFile,
                           [&] { mostBetweenTicks = std::max(mostBetweenTicks, ++sinceTick); });
        QVERIFY(local.open(download ? QIODevice::WriteOnly : QIODevice::ReadOnly));
        QTimer timer;
        connect(&timer, &QTimer::timeout, &timer, [&] {
            ++ticks;
            sinceTick = 0;
        });
        // An interval of 0 makes the timer due on each pass of the event loop, so a missing tick
        // means that the loop didn't get a turn.
        timer.start(0);
        qint64 last = 0;
        const auto progress = [&](qint64 done) { last = done; };
        const SshError error = download
                                   ? QCoro::waitFor(m_sftp->download(remoteFile, &local, progress))
                                   : QCoro::waitFor(m_sftp->upload(&local, remoteFile, progress));
        timer.stop();
        local.close();
        QVERIFY2(!error, qPrintable(error.message()));
        QCOMPARE(last, size);
        // Without this check a loop that never ran the timer would show up only through the chunk
        // count.
        QVERIFY(ticks > 0);
        // 32 chunks are 8 MiB: twice the receive window and the write-ahead,
        // far more than one slice of the pump moves.
        QVERIFY2(mostBetweenTicks <= 32,
                 qPrintable(QStringLiteral("%1 chunks between two ticks").arg(mostBetweenTicks)));
        QFile::remove(localFile);
        QVERIFY(!QCoro::waitFor(m_sftp->remove(remoteFile)));
    }

    void transfersAndListingsOverlap()
    {
        QVERIFY(m_sftp);
        const QString file = m_remote + QStringLiteral("/medium.bin");
        run(QStringLiteral("head -c 20000000 /dev/urandom > %1").arg(quoted(file)));
        const QByteArray remoteSum =
            run(QStringLiteral("sha256sum %1").arg(quoted(file))).split(' ').value(0);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        // QCoro tasks start when called, so the download, the listing and the stat are all under
        // way before the first wait. The sink has to outlive the download task that writes to it.
        auto download = m_sftp->download(file, &sink);
        auto listing = m_sftp->listDirectory(m_remote);
        auto stat = m_sftp->stat(file);
        // Awaited in a different order from the start, with the long download last: each reply
        // must reach the call it belongs to, whatever else is in flight.
        auto statResult = QCoro::waitFor(stat);
        QVERIFY2(statResult.ok(), qPrintable(statResult.error().message()));
        QCOMPARE(statResult->size, 20000000u);
        auto listed = QCoro::waitFor(listing);
        QVERIFY2(listed.ok(), qPrintable(listed.error().message()));
        const SshError error = QCoro::waitFor(download);
        QVERIFY2(!error, qPrintable(error.message()));
        QCOMPARE(QCryptographicHash::hash(sink.data(), QCryptographicHash::Sha256).toHex(),
                 remoteSum);
    }

    // Uploads side by side on one channel: a file that starts while the
    // others fill the channel's queue still arrives whole (it once ended at
    // once, empty, reported as sent).
    void uploadsOverlapOnOneChannel()
    {
        QVERIFY(m_sftp);
        QList<QByteArray> contents;
        for (int i = 0; i < 12; ++i) {
            // Numbers 0, 3, 6 and 9 are 8 MiB and the other eight are 4096 bytes, so small files
            // start while large ones are still sending.
            QByteArray bytes(i % 3 == 0 ? 8 * 1024 * 1024 : 4096, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                                  bytes.size() / 4);
            contents.append(bytes);
        }
        // The buffers are declared before the tasks and so destroyed after them, which means no
        // upload outlives its source. They point into contents, which must not grow from here on,
        // as its elements could move.
        std::vector<std::unique_ptr<QBuffer>> sources;
        std::vector<QCoro::Task<SshError>> uploads;
        for (int i = 0; i < contents.size(); ++i) {
            sources.push_back(std::make_unique<QBuffer>(&contents[i]));
            QVERIFY(sources.back()->open(QIODevice::ReadOnly));
            uploads.push_back(m_sftp->upload(sources.back().get(),
                                             m_remote + QStringLiteral("/side-%1.bin").arg(i)));
        }
        // Waiting for one upload runs the event loop, so the others advance meanwhile; the order
        // of waiting doesn't decide the order of finishing.
        for (int i = 0; i < contents.size(); ++i) {
            const SshError error = QCoro::waitFor(uploads[size_t(i)]);
            QVERIFY2(!error, qPrintable(error.message()));
        }
        for (int i = 0; i < contents.size(); ++i) {
            const QString remote = m_remote + QStringLiteral("/side-%1.bin").arg(i);
            QCOMPARE(run(QStringLiteral("sha256sum %1").arg(quoted(remote))).split(' ').value(0),
                     QCryptographicHash::hash(contents.at(i), QCryptographicHash::Sha256).toHex());
        }
    }

    void fileAndDirectoryOperations()
    {
        QVERIFY(m_sftp);
        const QString dir = m_remote + QStringLiteral("/ops");
        QVERIFY(!QCoro::waitFor(m_sftp->makeDirectory(dir)));
        auto attrs = QCoro::waitFor(m_sftp->stat(dir));
        QVERIFY2(attrs.ok(), qPrintable(attrs.error().message()));
        QVERIFY(attrs->isDirectory());

        const QString a = dir + QStringLiteral("/a.txt");
        const QString b = dir + QStringLiteral("/b.txt");
        QBuffer content;
        content.setData("hello sftp\n");
        content.open(QIODevice::ReadOnly);
        QVERIFY(!QCoro::waitFor(m_sftp->upload(&content, a)));
        QVERIFY(!QCoro::waitFor(m_sftp->rename(a, b)));
        // The old name must be gone, which tells a rename from a copy.
        QCOMPARE(QCoro::waitFor(m_sftp->stat(a)).error().sftpStatus(), int(SftpPacket::NoSuchFile));
        auto moved = QCoro::waitFor(m_sftp->stat(b));
        QVERIFY(moved.ok());
        // "hello sftp" and its newline are 11 bytes.
        QCOMPARE(moved->size, 11u);
        QCOMPARE(run(QStringLiteral("cat %1").arg(quoted(b))), QByteArray("hello sftp\n"));

        // fstat on an open handle; lstat sees a link as a link.
        auto handle = QCoro::waitFor(m_sftp->open(b, SftpPacket::OpenRead));
        QVERIFY(handle.ok());
        auto fattrs = QCoro::waitFor(m_sftp->fstat(*handle));
        QVERIFY(fattrs.ok());
        QCOMPARE(fattrs->size, 11u);
        // Offset 0 and length 5 of the 11 bytes give "hello".
        auto head = QCoro::waitFor(m_sftp->read(*handle, 0, 5));
        QVERIFY(head.ok());
        QCOMPARE(*head, QByteArray("hello"));
        // Offset 100 lies beyond the 11 bytes. Reading there is a success with no data, so callers
        // recognise the end of a file by an empty result, not by an error.
        auto past = QCoro::waitFor(m_sftp->read(*handle, 100, 5));
        QVERIFY(past.ok());
        QVERIFY(past->isEmpty());
        QVERIFY(!QCoro::waitFor(m_sftp->close(*handle)));
        // The link's target is relative and resolves from the link's own folder, so it points at
        // b.txt beside it.
        run(QStringLiteral("ln -s b.txt %1/link").arg(quoted(dir)));
        auto link = QCoro::waitFor(m_sftp->lstat(dir + QStringLiteral("/link")));
        QVERIFY(link.ok());
        QVERIFY(link->isSymlink());
        // stat follows the link and reports the file behind it, where lstat above reported the
        // link itself.
        auto target = QCoro::waitFor(m_sftp->stat(dir + QStringLiteral("/link")));
        QVERIFY(target.ok());
        QVERIFY(target->isRegularFile());

        // The link goes first, and removing b afterwards succeeds because the first call deleted
        // the link and not its target. The folder comes last, since it has to be empty to be
        // removed.
        QVERIFY(!QCoro::waitFor(m_sftp->remove(dir + QStringLiteral("/link"))));
        QVERIFY(!QCoro::waitFor(m_sftp->remove(b)));
        QVERIFY(!QCoro::waitFor(m_sftp->removeDirectory(dir)));
        QCOMPARE(QCoro::waitFor(m_sftp->stat(dir)).error().sftpStatus(),
                 int(SftpPacket::NoSuchFile));
        // The server resolves a relative path from the folder the session starts in, here the
        // user's home.
        auto home = QCoro::waitFor(m_sftp->realPath(QStringLiteral(".")));
        QVERIFY(home.ok());
        QCOMPARE(*home, m_f.home);
    }

    // What an atomic replace needs: a rename over an existing file (v3's
    // own rename refuses one) and the mode set whatever the umask.
    void renameOverAndSetMode()
    {
        QVERIFY(m_sftp);
        QVERIFY(m_sftp->hasExtension("posix-rename@openssh.com"));
        QVERIFY(!m_sftp->hasExtension("no-such-extension@example.invalid"));
        const QString dir = m_remote + QStringLiteral("/replace");
        QVERIFY(!QCoro::waitFor(m_sftp->makeDirectory(dir)));
        const QString target = dir + QStringLiteral("/t.txt");
        // Lies in the same folder as the target, so the rename stays within one file system, as an
        // atomic replace requires.
        const QString fresh = dir + QStringLiteral("/.t.txt.new");
        QBuffer oldContent;
        oldContent.setData("old\n");
        oldContent.open(QIODevice::ReadOnly);
        QVERIFY(!QCoro::waitFor(m_sftp->upload(&oldContent, target)));
        QBuffer newContent;
        newContent.setData("new content\n");
        newContent.open(QIODevice::ReadOnly);
        QVERIFY(!QCoro::waitFor(m_sftp->upload(&newContent, fresh)));

        // Without the ! this expects an error. The refused rename must also leave the new file in
        // place, because the next call moves it.
        QVERIFY(QCoro::waitFor(m_sftp->rename(fresh, target)));
        const SshError renamed = QCoro::waitFor(m_sftp->posixRename(fresh, target));
        QVERIFY2(!renamed, qPrintable(renamed.message()));
        QCOMPARE(run(QStringLiteral("cat %1").arg(quoted(target))), QByteArray("new content\n"));
        QCOMPARE(QCoro::waitFor(m_sftp->stat(fresh)).error().sftpStatus(),
                 int(SftpPacket::NoSuchFile));
        // The source has just been moved away, so the same call now fails, and the message has to
        // name the path that is missing.
        const SshError missing = QCoro::waitFor(m_sftp->posixRename(fresh, target));
        QCOMPARE(missing.sftpStatus(), int(SftpPacket::NoSuchFile));
        QVERIFY2(missing.message().contains(fresh), qPrintable(missing.message()));

        SftpAttributes mode;
        // The flags tell which attributes the request carries; size, owner and times are not
        // marked.
        mode.flags = SftpAttributes::Permissions;
        mode.permissions = 0751;
        QVERIFY(!QCoro::waitFor(m_sftp->setStat(target, mode)));
        // The permissions field holds the file type as well: a regular file reports 0100751, and
        // the mask 07777 reduces that to 0751.
        QCOMPARE(QCoro::waitFor(m_sftp->stat(target))->permissions & 07777, 0751u);
        auto handle = QCoro::waitFor(m_sftp->open(target, SftpPacket::OpenRead));
        QVERIFY(handle.ok());
        // A second, different mode shows that the call through the handle took effect and not the
        // earlier one. A handle opened for reading is enough here.
        mode.permissions = 0604;
        QVERIFY(!QCoro::waitFor(m_sftp->fsetStat(*handle, mode)));
        QVERIFY(!QCoro::waitFor(m_sftp->close(*handle)));
        // Read back through the shell, which prints the mode in octal without a leading zero.
        QCOMPARE(run(QStringLiteral("stat -c %a %1").arg(quoted(target))).trimmed(),
                 QByteArray("604"));
    }

    void unreadableLocalSourceFailsTheUpload()
    {
        QVERIFY(m_sftp);
        // Opened for writing only: every read fails.
        QFile source(m_local.filePath(QStringLiteral("write-only.bin")));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write("data");
        const SshError error =
            QCoro::waitFor(m_sftp->upload(&source, m_remote + QStringLiteral("/never.bin")));
        // The kind separates a failure on this side from one the server reports, which
        // errorsAreReadable sees as Kind::Sftp. Such a failure must not close the client.
        QCOMPARE(error.kind(), SshError::Kind::Local);
        QVERIFY(m_sftp->isOpen());
    }

    // Paths are relative to the remote test folder and start with a slash, as they are appended to
    // it. The folders /locked and /full are made by the test itself; /missing is not made at all.
    void errorsAreReadable_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("stat missing")
            << "stat"
            << "/missing/file" << int(SftpPacket::NoSuchFile) << "No such file";
        QTest::newRow("list missing")
            << "list"
            << "/missing" << int(SftpPacket::NoSuchFile) << "No such file";
        QTest::newRow("download missing")
            << "download"
            << "/missing/file" << int(SftpPacket::NoSuchFile) << "No such file";
        QTest::newRow("remove missing")
            << "remove"
            << "/missing/file" << int(SftpPacket::NoSuchFile) << "No such file";
        QTest::newRow("list refused")
            << "list"
            << "/locked" << int(SftpPacket::PermissionDenied) << "Permission denied";
        QTest::newRow("read refused")
            << "download"
            << "/locked/secret" << int(SftpPacket::PermissionDenied) << "Permission denied";
        QTest::newRow("write refused")
            << "upload"
            << "/locked/new" << int(SftpPacket::PermissionDenied) << "Permission denied";
        // Version 3 of the protocol has no status for a folder that isn't empty, so the code is
        // the general Failure and the text has to tell the cause.
        QTest::newRow("rmdir non-empty")
            << "rmdir"
            << "/full" << int(SftpPacket::Failure) << "Directory not empty";
    }

    void errorsAreReadable()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, text);
        QVERIFY(m_sftp);
        const QString locked = m_remote + QStringLiteral("/locked");
        const QString full = m_remote + QStringLiteral("/full");
        // Runs for each row. From the second row on, the folder already has mode 000, so touch
        // fails there and chmod is skipped, but the state left by the first row is the one wanted.
        // Passing both paths to one arg() call keeps a percent sign in the first from being taken
        // for a marker.
        run(QStringLiteral("mkdir -p %1 %2 && touch %1/secret %2/x && chmod 000 %1")
                .arg(quoted(locked), quoted(full)));
        const QString target = m_remote + path;

        // Each branch keeps just the error of its call, so one set of checks below serves results
        // that carry a value and plain errors alike.
        SshError error;
        if (operation == QLatin1String("stat")) {
            error = QCoro::waitFor(m_sftp->stat(target)).error();
        } else if (operation == QLatin1String("list")) {
            error = QCoro::waitFor(m_sftp->listDirectory(target)).error();
        } else if (operation == QLatin1String("download")) {
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            error = QCoro::waitFor(m_sftp->download(target, &sink));
        } else if (operation == QLatin1String("upload")) {
            QBuffer source;
            source.setData("x");
            source.open(QIODevice::ReadOnly);
            error = QCoro::waitFor(m_sftp->upload(&source, target));
        } else if (operation == QLatin1String("remove")) {
            error = QCoro::waitFor(m_sftp->remove(target));
        } else if (operation == QLatin1String("rmdir")) {
            error = QCoro::waitFor(m_sftp->removeDirectory(target));
        }
        QCOMPARE(error.kind(), SshError::Kind::Sftp);
        QCOMPARE(error.sftpStatus(), status);
        QVERIFY2(error.message().contains(text), qPrintable(error.message()));
        // The full path must appear in the message, so that a user with several operations running
        // can tell which one failed.
        QVERIFY2(error.message().contains(target), qPrintable(error.message()));
        // The client stays usable after an error.
        QVERIFY(m_sftp->isOpen());
        // An open flag alone wouldn't show that requests are still answered, so one more is sent.
        QVERIFY(QCoro::waitFor(m_sftp->stat(m_remote)).ok());
    }
};

// Runs the tests under a QCoreApplication, without a display; the .moc include must follow the
// class it was generated from.
QTEST_GUILESS_MAIN(TestSftpClient)
#include "test_sftp_client.moc"
