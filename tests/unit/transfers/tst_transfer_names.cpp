/*
 * Table-driven checks of the string rules behind file transfers, plus one scripted run of the
 * transfer rate estimate. The rules cover making file names acceptable, splitting paths,
 * formatting progress, numbering copies, joining remote paths and choosing where an archive entry
 * is unpacked. Each _data slot fills the rows for the slot of the same name, which Qt Test calls
 * once per row. The code under test gets paths, sizes and times as plain arguments, so no real
 * transfer or clock is involved.
 */
#include "session/file_transfers.h"
#include "session/tar_gz_extractor.h"
#include "session/transfer_names.h"
#include "session/transfer_rate.h"

#include <QTest>

class TestTransferNames : public QObject
{
    Q_OBJECT
private slots:
    // The rows fix three rules: the path is cleaned of dot segments first, a run of refused
    // characters becomes one underscore, and just the last segment is changed.
    void sanitizeFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pipe and star") << "x|y*z.txt"
                                       << "x_y_z.txt";
        // Two neighbouring refused characters give one underscore, not two.
        QTest::newRow("a run becomes one") << "r<>1.txt"
                                           << "r_1.txt";
        QTest::newRow("every unsafe character")
            << QStringLiteral("a<b>c:d\"e|f?g*h.txt") << "a_b_c_d_e_f_g_h.txt";
        QTest::newRow("backslash in the name") << QStringLiteral("a\\b.txt") << "a_b.txt";
        // Newline, tab and byte 0x01 are replaced too. The dot after \x01 also ends the hex
        // escape, which would otherwise swallow any hex digits that followed.
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x01.txt") << "a_b_c_.txt";
        QTest::newRow("folder kept, last segment made safe") << "/home/u/KestrunDownload/x|y.txt"
                                                             << "/home/u/KestrunDownload/x_y.txt";
        QTest::newRow("folder part is not touched") << "/tmp/a|b/c?d"
                                                    << "/tmp/a|b/c_d";
        QTest::newRow("dot segments resolved") << "/tmp/a/../b/./c*.txt"
                                               << "/tmp/b/c_.txt";
        QTest::newRow("leading dot folder counts as none") << "./q?.txt"
                                                           << "q_.txt";
        // The slash is dropped, yet a|b keeps its bar because the slash marks it as a folder and
        // not as a file name.
        QTest::newRow("trailing slash names a folder") << "/tmp/a|b/"
                                                       << "/tmp/a|b";
        QTest::newRow("plain name unchanged") << "report.pdf"
                                              << "report.pdf";
        QTest::newRow("spaces and quotes stay") << "it's a file.txt"
                                                << "it's a file.txt";
        QTest::newRow("root file") << "/x:y"
                                   << "/x_y";
        QTest::newRow("empty") << ""
                               << "";
    }
    void sanitizeFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(TransferNames::sanitizeFileName(path), expected);
        // FileTransfers offers the same function, and both entry points have to agree on every
        // row.
        QCOMPARE(FileTransfers::sanitizeFileName(path), expected);
    }

    // A trailing slash doesn't count as an empty last segment. A bare name has "." as its parent,
    // and the root is its own parent with no folder name.
    void parentAndFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("folder");
        QTest::newRow("srv app") << "/srv/app"
                                 << "/srv"
                                 << "app";
        QTest::newRow("trailing slash") << "/srv/app/"
                                        << "/srv"
                                        << "app";
        QTest::newRow("below root") << "/app"
                                    << "/"
                                    << "app";
        QTest::newRow("space") << "/home/u/my folder"
                               << "/home/u"
                               << "my folder";
        QTest::newRow("relative") << "app"
                                  << "."
                                  << "app";
        QTest::newRow("root has no name") << "/"
                                          << "/"
                                          << "";
    }
    void parentAndFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QFETCH(QString, folder);
        const auto [gotParent, gotFolder] = FileTransfers::getParentDirAndFolderName(path);
        QCOMPARE(gotParent, parent);
        QCOMPARE(gotFolder, folder);
    }

    void percent_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("expected");
        QTest::newRow("42.5") << qint64(425) << qint64(1000) << "42.50%";
        QTest::newRow("third") << qint64(1) << qint64(3) << "33.33%";
        QTest::newRow("done") << qint64(7) << qint64(7) << "100.00%";
        QTest::newRow("start") << qint64(0) << qint64(7) << "0.00%";
        // Zero of zero counts as finished, so an empty file shows 100% and no division by zero
        // takes place.
        QTest::newRow("empty file") << qint64(0) << qint64(0) << "100.00%";
    }
    void percent()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(QString, expected);
        QCOMPARE(TransferNames::percent(done, total), expected);
    }

    // The number goes before the extension. A leading dot marks a hidden file and starts no
    // extension, so .bashrc gets its number at the end while .config.json is split at its second
    // dot.
    void numberedName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extension") << "/d/report.pdf" << 1 << "/d/report (1).pdf";
        QTest::newRow("second") << "/d/report.pdf" << 2 << "/d/report (2).pdf";
        QTest::newRow("no extension") << "/d/Makefile" << 1 << "/d/Makefile (1)";
        QTest::newRow("hidden") << "/d/.bashrc" << 1 << "/d/.bashrc (1)";
        QTest::newRow("hidden with extension") << "/d/.config.json" << 3 << "/d/.config (3).json";
        // .tar.gz is kept together as one extension, whereas a.b.txt below is split at its last
        // dot.
        QTest::newRow("tar.gz") << "/d/backup.tar.gz" << 1 << "/d/backup (1).tar.gz";
        QTest::newRow("two dots") << "/d/a.b.txt" << 1 << "/d/a.b (1).txt";
        // Dots are looked for in the last segment alone, so the one in d.x is ignored.
        QTest::newRow("dot in the folder") << "/d.x/name" << 1 << "/d.x/name (1)";
        QTest::newRow("bare name") << "x.txt" << 10 << "x (10).txt";
        QTest::newRow("trailing dot") << "/d/x." << 1 << "/d/x (1).";
    }
    void numberedName()
    {
        QFETCH(QString, path);
        QFETCH(int, n);
        QFETCH(QString, expected);
        QCOMPARE(TransferNames::numberedName(path, n), expected);
    }

    // Exactly one slash joins the parts, whether or not the folder already ends in one, as the
    // root does.
    void remoteChild()
    {
        QCOMPARE(TransferNames::remoteChild("/srv", "a.txt"), "/srv/a.txt");
        QCOMPARE(TransferNames::remoteChild("/", "a.txt"), "/a.txt");
        QCOMPARE(TransferNames::remoteChild("/srv/", "a.txt"), "/srv/a.txt");
    }

    // Names are resolved against /out and accepted if the result is /out or lies below it. Dot
    // segments are not refused as such: app/x/../a.txt ends inside, while app/../../evil.txt ends
    // at /evil.txt.
    void targetFor_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // "" = skipped
        QTest::newRow("plain") << "app/a.txt"
                               << "/out/app/a.txt";
        QTest::newRow("dot slash") << "./app/a.txt"
                                   << "/out/app/a.txt";
        QTest::newRow("inner dotdot stays inside") << "app/x/../a.txt"
                                                   << "/out/app/a.txt";
        QTest::newRow("climbs out") << "../evil.txt"
                                    << "";
        QTest::newRow("climbs out later") << "app/../../evil.txt"
                                          << "";
        QTest::newRow("only dotdot") << ".."
                                     << "";
        QTest::newRow("absolute") << "/etc/evil"
                                  << "";
        // On a POSIX system this would be an ordinary relative name, but it is refused there as
        // well.
        QTest::newRow("drive letter") << "C:/evil"
                                      << "";
        QTest::newRow("backslash root") << "\\evil"
                                        << "";
        // Resolves to /out2/evil, which begins with the text "/out". A bare prefix comparison
        // would let it through, so the match has to end at a path separator.
        QTest::newRow("sibling with common prefix") << "../out2/evil"
                                                    << "";
        QTest::newRow("the folder itself") << "./"
                                           << "/out";
        QTest::newRow("empty") << ""
                               << "";
    }
    void targetFor()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const std::optional<QString> target = TarGzExtractor::targetFor("/out", name);
        // A skipped entry becomes a null QString, which Qt treats as equal to the empty string in
        // the table.
        QCOMPARE(target.value_or(QString()), expected);
    }

    // Times are in milliseconds and sizes in bytes: start() takes the total and the starting time,
    // update() the bytes done so far and the current time. A time left of -1 means it is not known
    // yet.
    void rateAndTimeLeft()
    {
        TransferRate rate;
        rate.start(10000, 1000);
        QCOMPARE(rate.secondsLeft(), -1);
        QCOMPARE(rate.bytesPerSecond(), 0);
        rate.update(10, 1020); // too early to tell
        QCOMPARE(rate.bytesPerSecond(), 0);
        QCOMPARE(rate.secondsLeft(), -1);
        // 500 bytes in 200 ms give 2500 bytes/s.
        rate.update(500, 1200); // inside the first window: the average so far
        QCOMPARE(rate.bytesPerSecond(), 2500);
        QCOMPARE(rate.secondsLeft(), 4); // 9500 / 2500 rounded up
        QCOMPARE(rate.fraction(), 0.05);
        // The window is now full and its own rate replaces the early average of 2500, with no
        // smoothing between the two.
        rate.update(1000, 2000); // 1000 bytes in 1 s
        QCOMPARE(rate.bytesPerSecond(), 1000);
        QCOMPARE(rate.secondsLeft(), 9);
        // The new window moved 2000 bytes in one second. The expected value weights the old rate
        // by 0.7 and the new one by 0.3: 700 + 600 = 1300.
        rate.update(3000, 3000); // 2000 bytes/s now, smoothed
        QCOMPARE(rate.bytesPerSecond(), 1300);
        QCOMPARE(rate.secondsLeft(), 6); // 7000 / 1300 rounded up
        rate.update(10000, 4000);
        QCOMPARE(rate.fraction(), 1.0);
        // With nothing left to send the answer is 0, which differs from the -1 for unknown.
        QCOMPARE(rate.secondsLeft(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTransferNames)
#include "tst_transfer_names.moc"
