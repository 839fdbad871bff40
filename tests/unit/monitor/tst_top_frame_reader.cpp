#include "session/monitor_parser.h"
#include "session/top_frame_reader.h"

#include <QProcess>
#include <QTest>

namespace {

// Has an empty line after the summary as well as at its end, so a reader that stopped at the first
// empty line would lose the processes.
const QByteArray kFirst = "top - 10:00:00 up 1 day,  1 user,  load average: 0.00, 0.00, 0.00\n"
                          "Tasks:   2 total,   1 running,   1 sleeping,   0 stopped,   0 zombie\n"
                          "%Cpu(s):  1.0 us,  2.0 sy,  0.0 ni, 97.0 id,  0.0 wa,  0.0 hi\n"
                          "\n"
                          "    PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ "
                          "COMMAND\n"
                          "      1 root      20   0   1000    100     50 S   0.0   0.0   0:01.00 "
                          "init\n"
                          "     42 me        20   0   2000    200     60 R   1.0   0.0   0:00.10 "
                          "top\n"
                          "\n";
// Has no Tasks line and only one process, so it cannot be mistaken for the first frame in a
// comparison.
const QByteArray kSecond = "top - 10:00:02 up 1 day,  1 user,  load average: 0.00, 0.00, 0.00\n"
                           "%Cpu(s):  5.0 us,  5.0 sy,  0.0 ni, 90.0 id,  0.0 wa,  0.0 hi\n"
                           "\n"
                           "    PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     "
                           "TIME+ COMMAND\n"
                           "     42 me        20   0   2000    200     60 R   3.0   0.0   0:00.16 "
                           "top\n"
                           "\n";

} // namespace

class TestTopFrameReader : public QObject
{
    Q_OBJECT
private slots:
    // However the stream is cut, each frame is whole once its closing empty
    // line is there, without waiting for the next frame.
    void framesAtAnyCut_data()
    {
        // Bytes per feed() call; 0 stands for the whole stream in one call.
        QTest::addColumn<int>("chunk");
        QTest::newRow("all at once") << 0;
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("7 bytes") << 7;
        // The stray line in front shifts the stream by 29 bytes, so these cuts still fall inside
        // the frames and not between them.
        QTest::newRow("a frame at once") << int(kFirst.size());
    }

    void framesAtAnyCut()
    {
        QFETCH(int, chunk);
        const QByteArray stream = "stray line before top starts\n" + kFirst + kSecond;
        const qsizetype step = chunk > 0 ? chunk : stream.size();
        TopFrameReader reader(1 << 20);
        QList<QByteArray> seen;
        for (qsizetype at = 0; at < stream.size(); at += step) {
            if (reader.feed(QByteArrayView(stream).sliced(at, qMin(step, stream.size() - at))))
                seen << reader.latestFrame();
        }
        QCOMPARE(reader.latestFrame(), kSecond);
        QCOMPARE(seen.last(), kSecond);
        QCOMPARE(reader.framesCompleted(), 2);
        if (step < kSecond.size())
            QCOMPARE(seen, (QList<QByteArray>{kFirst, kSecond}));
        QVERIFY(!reader.overflowed());
    }

    // A frame without its closing empty line ends where the next begins.
    void frameCutShortEndsAtTheNextHeader()
    {
        TopFrameReader reader(1 << 20);
        // Stops after the init line, so the frame has a process but no closing empty line.
        const QByteArray cut = kFirst.first(kFirst.indexOf("     42"));
        QVERIFY(!reader.feed(cut));
        QVERIFY(reader.latestFrame().isEmpty());
        // One call ends the cut frame at the new header and completes the second one, which is the
        // frame that remains.
        QVERIFY(reader.feed(kSecond));
        QCOMPARE(reader.latestFrame(), kSecond);
    }

    void oversizedFrameEndsTheStream_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Dropping the last newline removes the closing empty line, so the 600 bytes that follow
        // still belong to the frame and push it past the limit.
        QTest::newRow("long frame") << kFirst.first(kFirst.size() - 1) + QByteArray(600, 'x');
        QTest::newRow("line without end") << QByteArray(600, 'x');
    }

    void oversizedFrameEndsTheStream()
    {
        QFETCH(QByteArray, data);
        // Both inputs are longer than 512 bytes, and neither completes a frame before that.
        TopFrameReader reader(512);
        QVERIFY(!reader.feed(data));
        QVERIFY(reader.overflowed());
        // Overflow is final: even a whole, well-formed frame is refused afterwards.
        QVERIFY(!reader.feed(kSecond));
        QVERIFY(reader.latestFrame().isEmpty());
    }

    // This machine's top, kept running with wide lines: every frame gives
    // the figures a single run gives. The last frame stays incomplete: top
    // ends a frame only as it starts the next.
    void framesOfThisMachinesTop()
    {
        QProcess top;
        top.start(QStringLiteral("top"),
                  {QStringLiteral("-b"), QStringLiteral("-d"), QStringLiteral("0.2"),
                   QStringLiteral("-n"), QStringLiteral("3"), QStringLiteral("-w"),
                   QStringLiteral("512")});
        QVERIFY(top.waitForFinished(30000));
        TopFrameReader reader(4 << 20);
        const QByteArray out = top.readAllStandardOutput();
        // Checked first, so that a top which printed fewer frames fails here and not in the count
        // at the end.
        QCOMPARE(out.count("top - "), 3);
        int frames = 0;
        // Pieces of 1000 bytes cut the real output at places that have nothing to do with its
        // lines.
        for (qsizetype at = 0; at < out.size(); at += 1000) {
            if (!reader.feed(
                    QByteArrayView(out).sliced(at, qMin<qsizetype>(1000, out.size() - at))))
                continue;
            ++frames;
            const QString frame = QString::fromUtf8(reader.latestFrame());
            QVERIFY(frame.startsWith(QStringLiteral("top - ")));
            // A second header would mean that two frames were joined.
            QCOMPARE(frame.count(QStringLiteral("top - ")), 1);
            const auto columns = MonitorParser::firstProcessLine(frame);
            QVERIFY(columns);
            // The twelve columns run from PID to COMMAND, as in the frames above.
            QCOMPARE(columns->size(), 12);
            QVERIFY(MonitorParser::parseTasks(MonitorParser::tasksCommandOutput(frame)).total > 0);
            QVERIFY(MonitorParser::parseAllCpu(MonitorParser::cpuCommandOutput(frame)));
        }
        QCOMPARE(frames, 2);
    }
};

QTEST_GUILESS_MAIN(TestTopFrameReader)
#include "tst_top_frame_reader.moc"
