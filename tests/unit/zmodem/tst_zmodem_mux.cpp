#include "zmodem/zmodem_frame.h"
#include "zmodem/zmodem_mux.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// A sender's opening: "**", ZDLE, 'B', then ZRQINIT with four zero bytes in
// hex (its CRC-16 is 0), CR, LF with the high bit, XON.
const QByteArray kSenderStart = QByteArray("**\x18"
                                           "B00000000000000\r\x8a\x11",
                                           21);
const QByteArray kCancel(5, '\x18');

} // namespace

class TestZmodemMux : public QObject
{
    Q_OBJECT
private slots:
    void textAroundNoTransferPassesUntouched()
    {
        QByteArray shown;
        ZmodemMux mux([](const QByteArray &) {});
        mux.setTerminalInputHandler([&](const QByteArray &bytes) { shown += bytes; });
        mux.shellOutput("plain ");
        mux.shellOutput("text\r\n");
        QTRY_COMPARE(shown, QByteArray("plain text\r\n"));
        QVERIFY(!mux.transferActive());
    }

    void brokenOffTransferCannotSilenceTheTabForEver()
    {
        QByteArray shown;
        QByteArray sent;
        ZmodemMux mux([&](const QByteArray &bytes) { sent += bytes; });
        mux.setTerminalInputHandler([&](const QByteArray &bytes) { shown += bytes; });
        mux.setFileOfferHandler([](ZmodemIncomingFile *) {});
        QSignalSpy active(&mux, &ZmodemMux::transferActiveChanged);
        mux.shellOutput(kSenderStart);
        QTRY_VERIFY(mux.transferActive());
        QTRY_VERIFY(!sent.isEmpty()); // answered as a receiver
        mux.shellOutput(kCancel);
        QTRY_VERIFY(mux.transferActive()); // swallowing what follows

        // The program behind goes on printing without a pause long enough
        // to count as quiet: its output must reach the screen after a while.
        const QByteArray before = shown;
        QElapsedTimer clock;
        clock.start();
        QTimer chatter;
        int lines = 0;
        connect(&chatter, &QTimer::timeout, this, [&] {
            mux.shellOutput(QByteArray("still printing ") + QByteArray::number(++lines) + "\r\n");
        });
        chatter.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() > before.size() && shown.contains("still printing"),
                                 10000);
        chatter.stop();
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!mux.transferActive());
        QCOMPARE(active.last().first().toBool(), false);
        // And what comes later goes straight through.
        shown.clear();
        mux.shellOutput("$ ");
        QTRY_COMPARE(shown, QByteArray("$ "));
    }
    // A send cancelled here still has file data queued ahead of the cancel
    // sequence; until it has left, the program on the other side is still
    // reading, so the exchange holds the keys however quiet the line is.
    void cancelledSendEndsOnlyOnceItsDataHasLeft()
    {
        QByteArray sent;
        qint64 queued = 0;
        ZmodemMux mux([&](const QByteArray &bytes) { sent += bytes; });
        mux.setBacklogProbe([&] { return queued; });
        const QByteArray file(1 << 20, 'x');
        mux.setFileRequestHandler([&](std::function<void(ZmodemMux::OfferList)> answer) {
            ZmodemOutgoingFile offer;
            offer.info.pathName = "big";
            offer.info.length = file.size();
            offer.read = [&](qint64 offset, qint64 max) -> std::optional<QByteArray> {
                return file.mid(offset, max);
            };
            answer({offer});
        });
        using namespace zmodem;
        mux.shellOutput(
            encodeHexHeader(Header::withFlags(FrameType::RInit, kCanFullDuplex | kCanFc32)));
        QTRY_VERIFY(sent.contains("big"));
        mux.shellOutput(encodeHexHeader(Header::withPosition(FrameType::RPos, 0)));
        QTRY_VERIFY(sent.size() > 100000);
        queued = 300000; // the channel has not caught up
        mux.cancelTransfer();
        QVERIFY(sent.endsWith(cancelSequence()));
        QTest::qWait(1500);
        QVERIFY(mux.transferActive());
        mux.terminalWrite(QByteArray("typed\r"));
        QVERIFY(!sent.endsWith("typed\r"));
        queued = 0;
        QTRY_VERIFY(!mux.transferActive());
        mux.terminalWrite(QByteArray("typed\r"));
        QVERIFY(sent.endsWith("typed\r"));
    }
};

QTEST_GUILESS_MAIN(TestZmodemMux)
#include "tst_zmodem_mux.moc"
