#include "cloud/http_service.h"
#include "core/build_settings.h"
#include "platform/error_reporter.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <stdexcept>

namespace {

// A server on 127.0.0.1 that answers every request with one fixed reply, or
// never when silent.
class LocalServer : public QObject
{
public:
    QTcpServer server;
    QByteArray lastRequest;

    explicit LocalServer(bool silent)
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this, silent] {
            QTcpSocket *peer = server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, [this, peer, silent] {
                lastRequest += peer->readAll();
                if (!silent && lastRequest.contains("\r\n\r\n"))
                    peer->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                                "Connection: close\r\n\r\nhello");
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
};

} // namespace

class TestHttpService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ErrorReporter::Options options;
        options.dataDir = BuildSettings::dataDir();
        ErrorReporter::instance().init(options);
    }

    void callbacks_data()
    {
        QTest::addColumn<int>("server"); // 0 answers, 1 silent, 2 closed port
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("reply") << 0 << QStringList{"success:hello", "done"};
        QTest::newRow("silent, timed out") << 1 << QStringList{"error", "done"};
        QTest::newRow("refused") << 2 << QStringList{"error", "done"};
    }

    void callbacks()
    {
        QFETCH(int, server);
        QFETCH(QStringList, expected);
        LocalServer local(server == 1);
        HttpService service;
        service.setBaseUrl(server == 2 ? QStringLiteral("http://127.0.0.1:9/") : local.url());
        service.setTimeoutMs(300);
        QStringList calls;
        service.get(
            QStringLiteral("/download/4"),
            [&](const QByteArray &body) { calls << QStringLiteral("success:") + body; },
            [&](const QString &) { calls << QStringLiteral("error"); },
            [&] { calls << QStringLiteral("done"); });
        QCOMPARE(service.pendingCount(), 1);
        QTRY_COMPARE(calls, expected);
        QCOMPARE(service.pendingCount(), 0);
        if (server != 2)
            QVERIFY(local.lastRequest.startsWith("GET /download/4 HTTP/1.1"));
    }

    void throwingCallbackIsReportedAndDoneStillRuns()
    {
        LocalServer local(false);
        HttpService service;
        service.setBaseUrl(local.url());
        bool done = false;
        const int before = ErrorReporter::instance().reportCount();
        service.get(
            QStringLiteral("/x"), [](const QByteArray &) { throw std::runtime_error("bad body"); },
            {}, [&] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(ErrorReporter::instance().reportCount(), before + 1);
    }

    void processWideService()
    {
        QCOMPARE(&httpService(), &httpService());
        QCOMPARE(httpService().baseUrl(), BuildSettings::apiUrl());
    }
};

QTEST_GUILESS_MAIN(TestHttpService)
#include "tst_http_service.moc"
