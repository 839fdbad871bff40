/*
 * Drives the error reporter from its entry points: exceptions thrown in event handlers, coroutines
 * that fail later, guarded calls and plain messages. Each case looks for the outcome in the local
 * report file, the report count, the sent signal or the bytes that reach a small HTTP server on
 * loopback. The reporter is one instance shared by the whole run, so init() deletes the report
 * file and sets an empty DSN before each case, and counts are compared with a value read at the
 * start of the case. Cases that need delivery call initReporter() again with their own DSN.
 */
#include "app/kestrun_application.h"
#include "async/start_owned.h"
#include "core/build_settings.h"
#include "platform/error_reporter.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <stdexcept>

namespace {

class ThrowingWidget : public QWidget
{
protected:
    void mousePressEvent(QMouseEvent *) override { throw std::runtime_error("press went wrong"); }
};

// Throws for QEvent::User alone; other events go on to QObject, so timers and deferred deletion
// still work on this object.
class ThrowingObject : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw std::logic_error("posted event went wrong");
        return QObject::event(e);
    }
};

// The coroutine suspends at co_await and throws only when the event loop resumes it about 10 ms
// later, so the exception cannot reach the code that started the task.
QCoro::Task<> failLater()
{
    QTimer timer;
    timer.start(10);
    co_await timer;
    throw std::runtime_error("async step went wrong");
}

QCoro::Task<int> answerLater(int value)
{
    QTimer timer;
    timer.start(20);
    co_await timer;
    co_return value;
}

// Reads the file afresh on each call, so a later check sees reports written since. A file that is
// absent or cannot be opened gives an empty array, and the contains() checks then fail.
QByteArray readLog()
{
    QFile file(ErrorReporter::instance().reportFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stand-in for the error-report service on 127.0.0.1: records each request
// and answers 200.
class StoreEndpoint : public QObject
{
public:
    QTcpServer server;
    // Bytes from all connections are appended here and never cleared, so a case that looks at the
    // request makes its own endpoint and sends once.
    QByteArray received;
    int connections = 0;

    StoreEndpoint()
    {
        // No port is given, so the system picks a free one; callers read it from serverPort().
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = server.nextPendingConnection()) {
                ++connections;
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                    received += peer->readAll();
                    // A request may arrive in several pieces. Until the blank line that ends the
                    // headers is there, the slot returns and waits for the next readyRead.
                    const qsizetype end = received.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Header names are case-insensitive, so the search runs on a lowered copy;
                    // offsets in it also fit the original. The 15 below is the length of
                    // "content-length:".
                    const qsizetype lengthAt = received.toLower().indexOf("content-length:");
                    const int length =
                        received
                            .mid(lengthAt + 15, received.indexOf("\r\n", lengthAt) - lengthAt - 15)
                            .trimmed()
                            .toInt();
                    // The answer waits for the whole body: headers ending at offset 200 with a
                    // length of 500 need 200 + 4 + 500 = 704 bytes, the 4 being the blank line's
                    // own characters.
                    if (received.size() >= end + 4 + length)
                        peer->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                    "Connection: close\r\n\r\n{}");
                });
            }
        });
    }
};

} // namespace

class TestErrorReporter : public QObject
{
    Q_OBJECT

private:
    void initReporter(const QString &dsn)
    {
        ErrorReporter::Options options;
        options.dsn = dsn;
        options.release = QStringLiteral("kestrun@test");
        options.dataDir = BuildSettings::dataDir();
        ErrorReporter::instance().init(options);
    }

private slots:
    // Runs before every case and data row. The empty DSN also undoes the one a previous case may
    // have set.
    void init()
    {
        QFile::remove(ErrorReporter::instance().reportFilePath());
        initReporter(QString());
    }

    void eventHandlerExceptionIsReportedAndAppGoesOn()
    {
        ThrowingWidget widget;
        widget.resize(100, 100);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        const int before = ErrorReporter::instance().reportCount();
        QTest::mouseClick(&widget, Qt::LeftButton);
        QCOMPARE(ErrorReporter::instance().reportCount(), before + 1);
        QVERIFY(readLog().contains("press went wrong"));
        QVERIFY(readLog().contains("std::runtime_error"));

        // Through the event loop itself, then the loop keeps serving.
        ThrowingObject object;
        // postEvent takes ownership of the event, which must therefore be on the heap. It is
        // delivered by the loop that QTRY_VERIFY spins, ahead of the 20 ms timer, so the count has
        // settled once later is true.
        QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
        bool later = false;
        QTimer::singleShot(20, this, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(ErrorReporter::instance().reportCount(), before + 2);
        QVERIFY(readLog().contains("posted event went wrong"));
    }

    void asyncOperationExceptionIsReported()
    {
        const int before = ErrorReporter::instance().reportCount();
        QObject owner;
        startOwned(&owner, failLater(), QStringLiteral("test operation"));
        // The task is still waiting on its timer, so nothing may be reported yet. The owner lives
        // until the end of the case, so the failure finds it alive.
        QCOMPARE(ErrorReporter::instance().reportCount(), before);
        QTRY_COMPARE(ErrorReporter::instance().reportCount(), before + 1);
        const QByteArray log = readLog();
        QVERIFY(log.contains("async step went wrong"));
        QVERIFY(log.contains("test operation"));
    }

    void ownedTaskDeliversOnlyToALivingOwner_data()
    {
        QTest::addColumn<bool>("ownerDies");
        QTest::newRow("owner lives") << false;
        QTest::newRow("owner deleted while the task waits") << true;
    }

    void ownedTaskDeliversOnlyToALivingOwner()
    {
        QFETCH(bool, ownerDies);
        auto *owner = new QObject;
        QPointer<QObject> watch(owner);
        int delivered = 0;
        bool finished = false;
        startOwned(
            owner, answerLater(42),
            [&delivered, owner](int value) {
                // Touches the owner, as a real continuation does.
                owner->setObjectName(QStringLiteral("answered"));
                delivered = value;
            },
            QStringLiteral("owned task"));
        // A second task tells when the first must have ended too.
        startOwned(
            this, answerLater(0), [&finished](int) { finished = true; }, QStringLiteral("witness"));
        // Both tasks are suspended at this point, which makes sure the owner is deleted while its
        // task is waiting, not after it has delivered.
        QCOMPARE(delivered, 0);
        if (ownerDies)
            delete owner;
        // Both tasks wait 20 ms and the witness started second. The extra 20 ms of event loop
        // leaves room for timers that fire slightly out of order.
        QTRY_VERIFY(finished);
        QTest::qWait(20);
        QCOMPARE(delivered, ownerDies ? 0 : 42);
        if (!ownerDies) {
            QCOMPARE(watch->objectName(), QStringLiteral("answered"));
            delete owner;
        }
    }

    void reportFileIsOwnerOnly()
    {
        ErrorReporter::instance().captureMessage(QStringLiteral("T"), QStringLiteral("m"),
                                                 QStringLiteral("w"));
        QFile file(ErrorReporter::instance().reportFilePath());
        QVERIFY(file.exists());
        // Owner bits are masked out: mode 0600 leaves nothing and passes, while 0640 leaves
        // ReadGroup and fails. init() removed the file, so these are the permissions it was
        // created with.
        QCOMPARE(file.permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    void parseDsn_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "https://abc@o1.example.invalid/42" << true
                               << "https://o1.example.invalid/api/42/store/"
                               << "abc";
        // The last path segment is the project and whatever precedes it stays in front of "api":
        // /sub/7 becomes /sub/api/7/store/, with the port kept.
        QTest::newRow("port and path")
            << "http://k@127.0.0.1:9000/sub/7" << true << "http://127.0.0.1:9000/sub/api/7/store/"
            << "k";
        QTest::newRow("secret ignored")
            << "https://pub:secret@h/3" << true << "https://h/api/3/store/"
            << "pub";
        QTest::newRow("no key") << "https://h/3" << false << ""
                                << "";
        QTest::newRow("no project") << "https://k@h/" << false << ""
                                    << "";
        QTest::newRow("other scheme") << "ftp://k@h/3" << false << ""
                                      << "";
        QTest::newRow("empty") << "" << false << ""
                               << "";
    }

    void parseDsn()
    {
        QFETCH(QString, dsn);
        QFETCH(bool, ok);
        QFETCH(QString, store);
        QFETCH(QString, key);
        QUrl url;
        QString publicKey;
        QCOMPARE(ErrorReporter::parseDsn(dsn, &url, &publicKey), ok);
        // Rejected rows check the return value only, so their blank store and key columns are
        // never compared.
        if (ok) {
            QCOMPARE(url.toString(), store);
            QCOMPARE(publicKey, key);
        }
    }

    void sentToStoreEndpointWhenDsnSet()
    {
        StoreEndpoint endpoint;
        initReporter(
            QStringLiteral("http://publickey@127.0.0.1:%1/42").arg(endpoint.server.serverPort()));
        QSignalSpy sent(&ErrorReporter::instance(), &ErrorReporter::sent);
        // guard() must swallow the exception after reporting it; if it escaped, the checks below
        // would not be reached.
        ErrorReporter::instance().guard([] { throw std::runtime_error("delivered error"); },
                                        QStringLiteral("guarded call"));
        QTRY_COMPARE(sent.count(), 1);
        QCOMPARE(sent.first().first().toBool(), true);
        const QByteArray request = endpoint.received;
        QVERIFY2(request.startsWith("POST /api/42/store/ HTTP/1.1"), request.constData());
        QVERIFY(request.contains("X-Sentry-Auth: Sentry sentry_version=7"));
        QVERIFY(request.contains("sentry_key=publickey"));
        // The JSON body starts 4 bytes after the start of the blank line.
        const QJsonObject event =
            QJsonDocument::fromJson(request.mid(request.indexOf("\r\n\r\n") + 4)).object();
        QCOMPARE(event.value(QStringLiteral("event_id")).toString().size(), 32);
        QCOMPARE(event.value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        const QJsonObject exception = event.value(QStringLiteral("exception"))
                                          .toObject()
                                          .value(QStringLiteral("values"))
                                          .toArray()
                                          .first()
                                          .toObject();
        QCOMPARE(exception.value(QStringLiteral("value")).toString(),
                 QStringLiteral("delivered error"));
        QCOMPARE(exception.value(QStringLiteral("type")).toString(),
                 QStringLiteral("std::runtime_error"));
        // The local report is written all the same.
        QVERIFY(readLog().contains("delivered error"));
    }

    void nothingSentWithoutDsn()
    {
        StoreEndpoint endpoint;
        initReporter(QString());
        QVERIFY(!ErrorReporter::instance().storeUrl().isValid());
        QSignalSpy sent(&ErrorReporter::instance(), &ErrorReporter::sent);
        ErrorReporter::instance().captureMessage(QStringLiteral("E"), QStringLiteral("local only"),
                                                 QStringLiteral("here"));
        // An absence cannot be polled for, so the loop runs for a fixed 300 ms in which a stray
        // request or signal would show up.
        QTest::qWait(300);
        QCOMPARE(sent.count(), 0);
        QCOMPARE(endpoint.connections, 0);
        QVERIFY(readLog().contains("local only"));
    }

    void unreachableServiceDoesNotStopTheApp()
    {
        // Relies on no server answering on port 9 of this machine. The sent signal is expected for
        // a failed delivery too, carrying false.
        initReporter(QStringLiteral("http://k@127.0.0.1:9/1"));
        QSignalSpy sent(&ErrorReporter::instance(), &ErrorReporter::sent);
        ErrorReporter::instance().captureMessage(QStringLiteral("E"), QStringLiteral("x"),
                                                 QStringLiteral("y"));
        QTRY_COMPARE(sent.count(), 1);
        QCOMPARE(sent.first().first().toBool(), false);
    }
};

int main(int argc, char **argv)
{
    // The event handler cases run under KestrunApplication, hence a main of its own here. It must
    // exist before any widget and, declared first, outlives the test object.
    KestrunApplication app(argc, argv);
    TestErrorReporter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_error_reporter.moc"
