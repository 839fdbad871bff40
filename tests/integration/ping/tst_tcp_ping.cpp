#include "platform/host_ping.h"
#include "platform/loopback_guard.h"
#include "platform/tcp_ping.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

// The TCP stand-in for ping against real loopback sockets: a listening port
// answers, a closed one does not, and the loopback guard refuses other
// destinations before any connect.
class TestTcpPing : public QObject
{
    Q_OBJECT
private slots:
    void listeningPortAnswers()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const PingResult result =
            QCoro::waitFor(TcpPing::ping(QStringLiteral("127.0.0.1"), server.serverPort()));
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(result.viaTcp);
        QVERIFY(*result.roundTripMicros < 2000 * 1000);
        // The handshake reached the listener.
        QTRY_VERIFY(server.hasPendingConnections());
    }

    void closedPortGivesNoTime()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        server.close();
        const PingResult result = QCoro::waitFor(TcpPing::ping(QStringLiteral("127.0.0.1"), port));
        QVERIFY(!result.ok());
        QCOMPARE(result.milliseconds(), -1);
        QVERIFY(result.error.contains(QString::number(port)));
    }

    void guardRefusesOtherDestinations_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("documentation address") << QStringLiteral("192.0.2.1");
        QTest::newRow("reserved name") << QStringLiteral("ssh.invalid");
    }

    void guardRefusesOtherDestinations()
    {
        QFETCH(QString, host);
        QVERIFY(LoopbackGuard::active());
        QElapsedTimer clock;
        clock.start();
        const PingResult result = QCoro::waitFor(TcpPing::ping(host, 22, 5000));
        QVERIFY(!result.ok());
        QVERIFY2(!result.error.isEmpty(), "refused with a reason");
        // Refused at once, not after a connect attempt timed out.
        QVERIFY(clock.elapsed() < 1000);
    }

    // ICMP first; without an answer (here: ICMP not tried at all) the TCP
    // time, marked as such.
    void hostPingFallsBack()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        PingResult icmp =
            QCoro::waitFor(HostPing::ping(QStringLiteral("127.0.0.1"), server.serverPort()));
        QVERIFY2(icmp.ok(), qPrintable(icmp.error));
        QVERIFY(!icmp.viaTcp);
        HostPing::setIcmpAllowed(false);
        const PingResult tcp =
            QCoro::waitFor(HostPing::ping(QStringLiteral("127.0.0.1"), server.serverPort()));
        HostPing::setIcmpAllowed(true);
        QVERIFY2(tcp.ok(), qPrintable(tcp.error));
        QVERIFY(tcp.viaTcp);
    }
};

QTEST_GUILESS_MAIN(TestTcpPing)
#include "tst_tcp_ping.moc"
