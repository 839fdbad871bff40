#include "app/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Run as root, a child is started as nobody: /proc shows a non-dumpable
// process as root's, which only tells anything when the process is not.
constexpr uid_t kNobody = 65534;

uid_t childUid()
{
    return ::geteuid() == 0 ? kNobody : ::geteuid();
}

void startAsChild(QProcess &process, const QString &program, const QStringList &arguments)
{
    if (::geteuid() == 0) {
        process.setChildProcessModifier([] {
            const gid_t group = kNobody;
            if (::setgroups(1, &group) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
        });
    }
    process.start(program, arguments);
}

// The owner of the process's /proc entry; the kernel gives it to root while
// the process is not dumpable.
uid_t procOwner(qint64 pid)
{
    struct stat st
    {};
    if (::stat(QByteArray("/proc/" + QByteArray::number(pid) + "/status").constData(), &st) != 0)
        return uid_t(-1);
    return st.st_uid;
}

} // namespace

// The program itself, started as a user would: with the cloud server
// unreachable it comes up, stays up and creates its data folder.
class TestProgramStart : public QObject
{
    Q_OBJECT

private slots:
    void startsWithServerUnreachable_data()
    {
        QTest::addColumn<bool>("silentServer");
        // Nothing listens there, so the request is refused; the next row lets the system accept
        // the connection but never answers, so the request stays open.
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
        // Waits until the program's request has really reached the listener, so the time below
        // passes with it unanswered.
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

    // A crash must not leave the passwords it held in a core file, nor may
    // another process of the user read its memory: the running program is
    // not dumpable. A plain program started the same way shows that the
    // check tells the two apart.
    void runningProgramIsNotDumpable()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(data.path()).constData(), kNobody, kNobody), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRUN_DATA_DIR"), data.path());
        env.insert(QStringLiteral("HOME"), data.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), data.path());
        env.insert(QStringLiteral("KESTRUN_API_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("KESTRUN_REPORT_DSN"), QString());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess plain;
        plain.setProcessEnvironment(env);
        startAsChild(plain, QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(plain.waitForStarted());
        QTRY_COMPARE(procOwner(plain.processId()), childUid());
        plain.kill();
        plain.waitForFinished(5000);

        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        // A copy in the case's own folder: the build tree may lie in a
        // folder the unprivileged child cannot enter (a private clone).
        const QString copy = QDir(data.path()).filePath(QStringLiteral("kestrun"));
        QVERIFY(QFile::copy(QStringLiteral(KESTRUN_PROGRAM), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther |
                                                QFile::ReadGroup | QFile::ExeGroup));
        startAsChild(program, copy, QStringList());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        // Up and past its start: the store is made after main's first steps.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(QDir(data.path()).filePath(QStringLiteral("kestrun.db"))) ||
                program.state() != QProcess::Running,
            15000);
        QVERIFY2(program.state() == QProcess::Running, program.readAll().constData());
        QCOMPARE(procOwner(program.processId()), uid_t(0));
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
    }

    // A second start hands its host to the running program and ends; the
    // running one opens the tab (its connection attempt shows in its log)
    // and stays up.
    void laterStartHandsOverItsHost()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        // Listening once lets the system choose a free port; after close() nothing answers there,
        // and the tab's attempt is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRUN_DATA_DIR"), data.path());
        env.insert(QStringLiteral("KESTRUN_API_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("KESTRUN_REPORT_DSN"), QString());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(QStringLiteral(KESTRUN_PROGRAM), QStringList());
        QVERIFY(first.waitForStarted());
        const QString socket = SingleInstance::socketPathFor(data.path());
        // Once the socket exists the first start can be found; a second one started sooner might
        // take itself for the first.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 10000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        const QString target = QStringLiteral("ssh://nobody@127.0.0.1:%1").arg(port);
        second.start(QStringLiteral(KESTRUN_PROGRAM), {target});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        const QByteArray expected =
            QStringLiteral("connect to \"127.0.0.1\" %1").arg(port).toUtf8();
        QByteArray log;
        // readAll() takes what has come so far, so the pieces are collected in log; a line split
        // between two reads would otherwise be missed.
        QTRY_VERIFY_WITH_TIMEOUT((log += first.readAll()).contains(expected), 10000);
        QCOMPARE(first.state(), QProcess::Running);

        // A badly named host is refused by the later start itself.
        second.start(QStringLiteral(KESTRUN_PROGRAM), {QStringLiteral("ssh://nobody@")});
        QVERIFY(second.waitForFinished(10000));
        // 2 tells a refused argument from the 0 of a completed hand-over.
        QCOMPARE(second.exitCode(), 2);
        QVERIFY(second.readAll().contains("kestrun: "));

        first.terminate();
        QVERIFY(first.waitForFinished(5000));
        // The first start is gone: the next one runs on its own again.
        QProcess third;
        third.setProcessEnvironment(env);
        // Uses the same folder as before and must stay running, unlike the second, which ended
        // after its hand-over.
        third.start(QStringLiteral(KESTRUN_PROGRAM), QStringList());
        QVERIFY(third.waitForStarted());
        QTest::qWait(1500);
        QCOMPARE(third.state(), QProcess::Running);
        third.terminate();
        QVERIFY(third.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
