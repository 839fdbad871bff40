/*
 * Feeds hand-built monitor streams to MonitorStreamSplitter and checks the events that come out. A
 * marker is a line that starts with the token and a letter: H for hello, B and E around a block's
 * output, C for the end of a cycle. The splitter keeps unfinished input between calls to feed(),
 * so each run uses a fresh one. describe() turns events into strings for comparison, and the later
 * tests check how much input is held back.
 */
#include "session/monitor_stream_splitter.h"

#include <QTest>

namespace {

using Event = MonitorStreamSplitter::Event;
using Kind = MonitorStreamSplitter::Event::Kind;

// Both the splitter and block() must use this token, or no marker would be recognised.
const QByteArray kToken = "kst0123abcd";

// The events as one line each, so a table can state them.
QStringList describe(const QList<Event> &events)
{
    QStringList lines;
    for (const Event &event : events) {
        switch (event.kind) {
        case Kind::Hello:
            lines << QStringLiteral("hello");
            break;
        case Kind::CycleEnd:
            lines << QStringLiteral("cycle");
            break;
        case Kind::Overflow:
            lines << QStringLiteral("overflow %1").arg(QString::fromLatin1(event.name));
            break;
        case Kind::Block:
            // The brackets make a lost or added newline at the end of the output visible.
            lines << QStringLiteral("%1 %2 [%3]")
                         .arg(QString::fromLatin1(event.name))
                         .arg(event.exitStatus)
                         .arg(QString::fromLatin1(event.output));
            break;
        }
    }
    return lines;
}

QByteArray block(const QByteArray &name, const QByteArray &output, const QByteArray &status = "0")
{
    // The newline after the output is part of the framing: an end marker must start a line even if
    // the output does not end in one. The splitter removes exactly that newline, so "x\n" is sent
    // as "x\n\n" and comes back as "x\n".
    return kToken + " B " + name + "\n" + output + "\n" + kToken + " E " + name + " " + status +
           "\n";
}

} // namespace

class TestMonitorStreamSplitter : public QObject
{
    Q_OBJECT
private slots:
    void stream_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("hello") << kToken + " H\n" << QStringList{"hello"};
        QTest::newRow("one cycle")
            << kToken + " H\n" + block("pwd", "/home/u\n") + block("df", "a 1\nb 2\n") + kToken +
                   " C\n"
            << QStringList{"hello", "pwd 0 [/home/u\n]", "df 0 [a 1\nb 2\n]", "cycle"};
        QTest::newRow("empty output") << block("net", "") << QStringList{"net 0 []"};
        QTest::newRow("no final newline")
            << block("top", "last line") << QStringList{"top 0 [last line]"};
        QTest::newRow("exit status") << block("df", "x\n", "124") << QStringList{"df 124 [x\n]"};
        // A missing exit status is reported as -1, which keeps it apart from success.
        QTest::newRow("status missing") << kToken + " B df\nx\n\n" + kToken + " E df\n"
                                        << QStringList{"df -1 [x\n]"};
        // The output holds a complete end marker, but not at the start of a line, so it has to
        // stay plain output.
        QTest::newRow("token inside a line") << block("df", "say " + kToken + " E df 0\n")
                                             << QStringList{"df 0 [say " + kToken + " E df 0\n]"};
        QTest::newRow("other token at a line start")
            << block("df", "kst9999 E df 0\n") << QStringList{"df 0 [kst9999 E df 0\n]"};
        QTest::newRow("greeting before the loop") << "Welcome!\nlast login\n" + kToken + " H\n"
                                                  << QStringList{"hello"};
        // The token must be followed by a blank; a longer word that merely begins with it is
        // ignored.
        QTest::newRow("longer token is no marker") << kToken + "x H\n" << QStringList{};
        QTest::newRow("unfinished block") << kToken + " B df\nhalf" << QStringList{};
        // An end marker counts only once its line is complete, so nothing is reported yet.
        QTest::newRow("unfinished end marker")
            << kToken + " B df\nx\n\n" + kToken + " E d" << QStringList{};
    }

    // Whatever the chunks the stream arrives in, the events are the same.
    void stream()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, events);
        MonitorStreamSplitter whole(kToken, 1024);
        QCOMPARE(describe(whole.feed(stream)), events);
        MonitorStreamSplitter bytewise(kToken, 1024);
        QList<Event> got;
        // One byte at a time splits every marker at every possible place, which shows that no
        // event depends on a marker arriving whole.
        for (char c : std::as_const(stream))
            got += bytewise.feed(QByteArrayView(&c, 1));
        QCOMPARE(describe(got), events);
    }

    void bound_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("overflows");
        // The limit of 100 applies to the output alone, not to the markers: exactly 100 bytes pass
        // and 101 do not.
        QTest::newRow("at the limit") << QByteArray(100, 'a') << false;
        QTest::newRow("one byte over") << QByteArray(101, 'a') << true;
        QTest::newRow("far over") << QByteArray(100000, 'a') << true;
    }

    void bound()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, overflows);
        MonitorStreamSplitter splitter(kToken, 100);
        const QByteArray stream = block("df", output) + block("free", "m\n");
        QList<Event> got;
        // Steps of 7 bytes cut across markers. The last piece may be shorter, and min() keeps
        // first() within what is left.
        for (qsizetype at = 0; at < stream.size(); at += 7) {
            got += splitter.feed(QByteArrayView(stream).sliced(at).first(
                std::min<qsizetype>(7, stream.size() - at)));
            // Never more held than a block and its end marker.
            QVERIFY(splitter.pendingBytes() <= 100 + kToken.size() + 32);
        }
        if (overflows) {
            // Overflow ends the stream: it is reported once, without the output, and the complete
            // "free" block behind it gives no event.
            QCOMPARE(describe(got), QStringList{"overflow df"});
        } else {
            QCOMPARE(describe(got),
                     (QStringList{"df 0 [" + QString::fromLatin1(output) + "]", "free 0 [m\n]"}));
        }
    }

    void strayLinesAreNotHeld()
    {
        MonitorStreamSplitter splitter(kToken, 100);
        // This is one line of 100000 bytes without a newline, outside any block. It must be
        // dropped as it arrives, yet the splitter has to remember that it is still inside a line.
        for (int i = 0; i < 100; ++i)
            QVERIFY(splitter.feed(QByteArray(1000, 'g')).isEmpty());
        QVERIFY(splitter.pendingBytes() <= 5000);
        // The newline ends the long line, so the marker after it stands at a line start and is
        // recognised again.
        QCOMPARE(describe(splitter.feed("\n" + kToken + " H\n")), QStringList{"hello"});
    }
};

QTEST_GUILESS_MAIN(TestMonitorStreamSplitter)
#include "tst_monitor_stream_splitter.moc"
