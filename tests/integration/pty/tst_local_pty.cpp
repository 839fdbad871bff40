#include "platform/local_pty.h"
#include "session/local_shell.h"
#include "vt/terminal_model.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Real bash in a real pseudo-terminal, without start-up files so the prompt
// and environment are bash's own.
class TestLocalPty : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void promptAppearsAndInputEchoes();
    void environment_data();
    void environment();
    void exitCodeIsShown_data();
    void exitCodeIsShown();
    void resizeIsSeenByStty();
    void largeOutputArrivesComplete();
    void fullScreenPrograms_data();
    void fullScreenPrograms();
    void programThatCannotStart_data();
    void programThatCannotStart();
    void defaultProgramIsAShell();

private:
    bool startBash();
    void type(const QString &line) { m_model->sendText(line + QLatin1Char('\r')); }
    bool screenHasLine(const QString &line) const { return m_model->lines().contains(line); }

    std::unique_ptr<TerminalModel> m_model;
    std::unique_ptr<LocalShell> m_shell;
};

void TestLocalPty::init()
{
    m_model = std::make_unique<TerminalModel>();
    m_shell = std::make_unique<LocalShell>(m_model.get());
}

void TestLocalPty::cleanup()
{
    m_shell.reset();
    m_model.reset();
}

bool TestLocalPty::startBash()
{
    QString error;
    const bool ok =
        m_shell->start(QStringLiteral("/bin/bash"),
                       {QStringLiteral("--norc"), QStringLiteral("--noprofile")}, &error);
    if (!ok)
        qWarning() << error;
    return ok;
}

void TestLocalPty::promptAppearsAndInputEchoes()
{
    QVERIFY(startBash());
    QTRY_VERIFY(m_model->lineText(0).startsWith(QStringLiteral("bash-")));
    type(QStringLiteral("echo one two"));
    QTRY_VERIFY(m_model->lineText(0).endsWith(QStringLiteral("echo one two")));
    QTRY_COMPARE(m_model->lineText(1), QStringLiteral("one two"));
    QTRY_VERIFY(m_model->lineText(2).startsWith(QStringLiteral("bash-")));
}

void TestLocalPty::environment_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");

    QTest::newRow("TERM") << "echo \"[$TERM]\""
                          << "[xterm-256color]";
    QTest::newRow("LANG") << "echo \"[$LANG]\""
                          << "[en_US.UTF-8]";
    QTest::newRow("HOME passes") << "echo \"[$HOME]\""
                                 << "[" + qEnvironmentVariable("HOME") + "]";
    QTest::newRow("other variable stays out") << "echo \"[$KESTRUN_PROBE]\""
                                              << "[]";
    QTest::newRow("LC_ALL stays out") << "echo \"[$LC_ALL]\""
                                      << "[]";
    QTest::newRow("only listed names")
        << "echo \"[$(env | cut -d= -f1 | grep -cvxE "
           "'TERM|LANG|PATH|HOME|USER|LOGNAME|DISPLAY|LC_TYPE|PWD|SHLVL|_|OLDPWD')]\""
        << "[0]";
}

void TestLocalPty::environment()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);

    qputenv("KESTRUN_PROBE", "must-not-pass");
    qputenv("LC_ALL", "C");
    QVERIFY(startBash());
    qunsetenv("KESTRUN_PROBE");
    qunsetenv("LC_ALL");
    QTRY_VERIFY(m_model->lineText(0).startsWith(QStringLiteral("bash-")));
    type(command);
    QTRY_VERIFY(screenHasLine(expected));
}

void TestLocalPty::exitCodeIsShown_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");

    QTest::newRow("exit 3") << "exit 3" << 3;
    QTest::newRow("exit 0") << "exit" << 0;
    QTest::newRow("killed") << "kill -9 $$" << 137;
}

void TestLocalPty::exitCodeIsShown()
{
    QFETCH(QString, command);
    QFETCH(int, code);

    QSignalSpy finished(m_shell.get(), &LocalShell::finished);
    QVERIFY(startBash());
    QTRY_VERIFY(m_model->lineText(0).startsWith(QStringLiteral("bash-")));
    type(command);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), code);
    QVERIFY(m_model->allText().endsWith(
        QStringLiteral("the process exited with exit code %1").arg(code)));
    QVERIFY(!m_shell->pty()->isRunning());
}

void TestLocalPty::resizeIsSeenByStty()
{
    QVERIFY(startBash());
    QTRY_VERIFY(m_model->lineText(0).startsWith(QStringLiteral("bash-")));
    type(QStringLiteral("stty size"));
    QTRY_COMPARE(m_model->lineText(1), QStringLiteral("24 80"));
    m_model->resize(132, 40, 1000, 800);
    type(QStringLiteral("stty size"));
    QTRY_VERIFY(screenHasLine(QStringLiteral("40 132")));
}

void TestLocalPty::largeOutputArrivesComplete()
{
    QSignalSpy finished(m_shell.get(), &LocalShell::finished);
    QString error;
    QVERIFY(m_shell->start(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("seq 1 50000")}, &error));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    const QStringList lines = m_model->lines();
    const int at = lines.indexOf(QStringLiteral("50000"));
    QVERIFY(at > 0);
    QCOMPARE(lines.at(at - 999), QStringLiteral("49001"));
    QCOMPARE(lines.at(at + 1), QStringLiteral("the process exited with exit code 0"));
}

void TestLocalPty::fullScreenPrograms_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("quit");

    QTest::newRow("less") << "less"
                          << "seq 1 200 | sed 's/^/row /' | less"
                          << ""
                          << "row 1"
                          << "q";
    QTest::newRow("vim") << "vim"
                         << "vim -u NONE -N --cmd 'set encoding=utf-8'"
                         << "ihello 中文\x1b"
                         << "hello 中文"
                         << ":q!\r";
}

void TestLocalPty::fullScreenPrograms()
{
    QFETCH(QString, program);
    QFETCH(QString, start);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QFETCH(QString, quit);
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP("program not installed");
    QVERIFY(startBash());
    QTRY_VERIFY(m_model->lineText(0).startsWith(QStringLiteral("bash-")));
    type(start);
    QTRY_VERIFY(m_model->altScreen());
    m_model->sendText(keys);
    QTRY_COMPARE(m_model->lineText(m_model->scrollbackCount()), shown);
    m_model->sendText(quit);
    QTRY_VERIFY(!m_model->altScreen());
    // The shell's screen is back as it was, with the command line on it.
    QVERIFY(m_model->lineText(0).endsWith(start));
}

void TestLocalPty::programThatCannotStart_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("missing") << "/nonexistent/kestrun-shell";
    QTest::newRow("not on PATH") << "kestrun-no-such-shell";
    QTest::newRow("not executable") << "NOEXEC";
}

void TestLocalPty::programThatCannotStart()
{
    QFETCH(QString, program);
    QTemporaryDir dir;
    if (program == QLatin1String("NOEXEC")) {
        program = dir.filePath(QStringLiteral("plain.txt"));
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("echo hi\n");
    }
    LocalPty pty;
    QString error;
    QVERIFY(!pty.start(program, {}, 80, 24, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!pty.isRunning());
}

void TestLocalPty::defaultProgramIsAShell()
{
    const QString program = LocalPty::defaultProgram();
    QVERIFY(QFileInfo(program).isExecutable());
    QVERIFY(m_shell->start());
    type(QStringLiteral("echo \"marker-$((6*7))\""));
    QTRY_VERIFY(m_model->lines().contains(QStringLiteral("marker-42")));
}

QTEST_GUILESS_MAIN(TestLocalPty)
#include "tst_local_pty.moc"
