#include "platform/icmp_ping.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

// Pings the loopback interface for real: the kernel answers ICMP echo on
// 127.0.0.0/8, so a reply must come back.
class TestIcmpPing : public QObject
{
    Q_OBJECT
private slots:
    void loopbackAnswers_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("address") << QStringLiteral("127.0.0.1");
        QTest::newRow("other loopback address") << QStringLiteral("127.0.0.2");
        QTest::newRow("name") << QStringLiteral("localhost");
    }

    void loopbackAnswers()
    {
        QFETCH(QString, host);
        const PingResult result = QCoro::waitFor(IcmpPing::ping(host));
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(*result.roundTripMicros >= 0);
        QVERIFY(*result.roundTripMicros < 2000 * 1000);
        QCOMPARE(result.milliseconds(), int(*result.roundTripMicros / 1000));
    }

    void failuresGiveMinusOne_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv6 only") << QStringLiteral("::1");
        QTest::newRow("unresolvable name") << QStringLiteral("no-such-host.invalid");
    }

    void failuresGiveMinusOne()
    {
        QFETCH(QString, host);
        const PingResult result = QCoro::waitFor(IcmpPing::ping(host, 2000));
        QVERIFY(!result.ok());
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(result.milliseconds(), -1);
    }

    void finishedIsNeverEmittedFromStart()
    {
        // Callers connect after start(); an immediate failure must still reach them.
        IcmpPing ping;
        QSignalSpy finished(&ping, &IcmpPing::finished);
        ping.start(QStringLiteral("::1"));
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(1000));
        QCOMPARE(finished.count(), 1);
    }

    void timeoutEndsThePing()
    {
        // A zero time-out fires on the loop's first turn, before the echo is
        // even sent: the ping must end with the time-out, not hang or crash.
        IcmpPing ping;
        QSignalSpy finished(&ping, &IcmpPing::finished);
        ping.start(QStringLiteral("127.0.0.1"), 0);
        QVERIFY(finished.wait(3000));
        const auto result = finished.first().first().value<PingResult>();
        QVERIFY(!result.ok());
        QCOMPARE(result.error, QStringLiteral("timed out"));
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestIcmpPing)
#include "tst_icmp_ping.moc"
