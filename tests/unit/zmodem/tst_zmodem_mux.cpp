#include "zmodem/zmodem_frame.h"
#include "zmodem/zmodem_incoming_file.h"
#include "zmodem/zmodem_mux.h"
#include "zmodem/zmodem_sender.h"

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

// The remote end of a download: a sender engine standing in for sz, wired
// to a mux the way a shell would be. keysAfter collects what the mux passes
// to the shell once the sender has finished.
struct RemoteSender
{
    QByteArray file = QByteArray(3000, 'z');
    QByteArray keysAfter;
    QByteArray received;
    bool offered = false;
    bool over = false;
    std::unique_ptr<ZmodemSender> sender;
    ZmodemMux mux{[this](const QByteArray &bytes) { toSender(bytes); }};
    QTimer pump;

    RemoteSender()
    {
        ZmodemSender::Handlers handlers;
        handlers.readyForFile = [this] {
            if (std::exchange(offered, true)) {
                sender->finishSession();
                return;
            }
            ZmodemFileInfo info;
            info.pathName = "f";
            info.length = file.size();
            sender->offerFile(info);
        };
        handlers.read = [this](qint64 offset, qint64 max) -> std::optional<QByteArray> {
            return file.mid(offset, max);
        };
        sender = std::make_unique<ZmodemSender>(handlers);
        mux.setFileOfferHandler([this](ZmodemIncomingFile *offer) {
            offer->accept(0, [this](QByteArrayView bytes) {
                received.append(bytes.data(), bytes.size());
                return true;
            });
        });
        QObject::connect(&pump, &QTimer::timeout, &mux, [this] {
            if (sender->wantsToSend())
                sender->pump(16 * 1024);
            if (sender->hasOutput())
                mux.shellOutput(sender->takeOutput());
        });
        QObject::connect(&mux, &ZmodemMux::transferActiveChanged, &mux,
                         [this](bool active) { over = !active; });
        pump.start(1);
    }

    void toSender(const QByteArray &bytes)
    {
        if (over)
            keysAfter += bytes;
        else
            sender->feed(bytes);
    }

    void start() { mux.shellOutput(kSenderStart); }
};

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

    // The program that sent the file may still swallow terminal input while
    // it exits; a line typed the instant the transfer is over waits for the
    // shell to speak again, then goes out whole.
    void keysTypedRightAfterATransferWaitForTheShell_data()
    {
        QTest::addColumn<bool>("promptComes");
        QTest::addColumn<bool>("typedAsItEnds");
        QTest::newRow("prompt") << true << false;
        QTest::newRow("no prompt") << false << false;
        QTest::newRow("typed as it ends, prompt") << true << true;
        QTest::newRow("typed as it ends, no prompt") << false << true;
    }

    void keysTypedRightAfterATransferWaitForTheShell()
    {
        QFETCH(bool, promptComes);
        QFETCH(bool, typedAsItEnds);
        RemoteSender remote;
        auto type = [&] {
            remote.mux.terminalWrite(QByteArray("ls"));
            remote.mux.terminalWrite(QByteArray("\r"));
        };
        if (typedAsItEnds)
            connect(&remote.mux, &ZmodemMux::transferActiveChanged, this, [&](bool active) {
                if (!active)
                    type();
            });
        QByteArray shown;
        remote.mux.setTerminalInputHandler([&](const QByteArray &bytes) { shown += bytes; });
        remote.start();
        QTRY_VERIFY(remote.mux.transferActive());
        QTRY_VERIFY_WITH_TIMEOUT(!remote.mux.transferActive(), 10000);
        QCOMPARE(remote.received, remote.file);

        if (!typedAsItEnds)
            type();
        QTest::qWait(300);
        QCOMPARE(remote.keysAfter, QByteArray());
        QElapsedTimer clock;
        clock.start();
        if (promptComes)
            remote.mux.shellOutput("$ ");
        QTRY_COMPARE_WITH_TIMEOUT(remote.keysAfter, QByteArray("ls\r"), 5000);
        if (promptComes)
            QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // From then on keys go straight through.
        remote.mux.terminalWrite(QByteArray("x"));
        QCOMPARE(remote.keysAfter, QByteArray("ls\rx"));
        QVERIFY(shown.contains("$ ") == promptComes);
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
