#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// The program itself, started as a user would: with the cloud server
// unreachable it comes up, stays up and creates its data folder.
class TestProgramStart : public QObject
{
    Q_OBJECT

private slots:
    void startsWithServerUnreachable_data()
    {
        QTest::addColumn<bool>("silentServer");
        QTest::newRow("closed port") << false;
        QTest::newRow("silent listener") << true;
    }

    void startsWithServerUnreachable()
    {
        QFETCH(bool, silentServer);
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QTcpServer silent;
        QString api = QStringLiteral("http://127.0.0.1:9");
        if (silentServer) {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            api = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        }
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRUN_DATA_DIR"), data.path());
        env.insert(QStringLiteral("KESTRUN_API_URL"), api);
        env.insert(QStringLiteral("KESTRUN_REPORT_DSN"), QString());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(KESTRUN_PROGRAM), QStringList());
        QVERIFY(program.waitForStarted());
        if (silentServer)
            QTRY_VERIFY(silent.hasPendingConnections());
        QTest::qWait(1500);
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(QFile::exists(QDir(data.path()).filePath(QStringLiteral("kestrun.db"))));
        // Nothing went wrong enough to be reported.
        QVERIFY(!QFile::exists(QDir(data.path()).filePath(QStringLiteral("error_reports.log"))));
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
