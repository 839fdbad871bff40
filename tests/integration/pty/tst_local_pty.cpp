#include "platform/local_pty.h"
#include "session/local_shell.h"
#include "vt/terminal_model.h"

#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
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
    void localeRules_data();
    void localeRules();
    void typedChineseReachesTheShell_data();
    void typedChineseReachesTheShell();
    void startsInTheHomeFolder();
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
    // Ends the line with a carriage return, which is what the Enter key sends in a terminal.
    void type(const QString &line) { m_model->sendText(line + QLatin1Char('\r')); }
    // Compares whole lines, so the echoed command line, which has the prompt in front of it, is
    // not taken for the command's output.
    bool screenHasLine(const QString &line) const { return m_model->lines().contains(line); }

    // Declared before the shell, so the shell is also destroyed first if cleanup() has not run.
    std::unique_ptr<TerminalModel> m_model;
    std::unique_ptr<LocalShell> m_shell;
};

// Qt Test calls this before each data row, not just before each function, so a row starts with an
// empty screen. The model is made first because the shell is given a plain pointer to it.
void TestLocalPty::init()
{
    m_model = std::make_unique<TerminalModel>();
    m_shell = std::make_unique<LocalShell>(m_model.get());
}

// The reverse of init(): the shell holds a plain pointer to the model, so it has to be gone before
// the model is.
void TestLocalPty::cleanup()
{
    m_shell.reset();
    m_model.reset();
}

// Starts bash with its built-in prompt, which begins with "bash-", the text the tests wait for.
// Returns the outcome instead of checking it here, because QVERIFY returns only from the function
// it stands in; the caller's QVERIFY is what ends the test.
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

namespace {

// The locale variables of this process, cleared and then set as a row asks;
// the former values come back when the guard goes.
class LocaleGuard
{
public:
    // Takes NAME=value pairs. section(u'=', 1) is everything after the first '=', so a value may
    // itself contain one.
    explicit LocaleGuard(const QStringList &assignments)
    {
        for (const char *name : kNames) {
            // Saves only variables that are set, so the destructor can tell an unset one from an
            // empty one.
            if (qEnvironmentVariableIsSet(name))
                m_saved.insert(QByteArray(name), qgetenv(name));
            qunsetenv(name);
        }
        for (const QString &a : assignments)
            qputenv(a.section(u'=', 0, 0).toLatin1(), a.section(u'=', 1).toUtf8());
    }
    ~LocaleGuard()
    {
        // Clearing comes first: a variable that the row set but that was unset before has no saved
        // value and must go away again.
        for (const char *name : kNames)
            qunsetenv(name);
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
            qputenv(it.key().constData(), it.value());
    }

private:
    // A locale variable used in a row has to be listed here. One that is not listed would neither
    // be cleared before the row nor removed after it.
    static constexpr const char *kNames[] = {"LANG",        "LANGUAGE", "LC_ALL", "LC_CTYPE",
                                             "LC_MESSAGES", "LC_TIME",  "LC_TYPE"};
    QMap<QByteArray, QByteArray> m_saved;
};

} // namespace

// Each row expects one whole output line. The brackets make an empty value visible: an unset
// variable prints "[]" and not a blank line, which an empty part of the screen would match too.
void TestLocalPty::environment_data()
{
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");

    QTest::newRow("TERM") << QStringList() << "echo \"[$TERM]\""
                          << "[xterm-256color]";
    QTest::newRow("no locale named: C.UTF-8") << QStringList() << "echo \"[$LANG]\""
                                              << "[C.UTF-8]";
    QTest::newRow("LANG passes") << QStringList{"LANG=C.UTF-8"} << "echo \"[$LANG]\""
                                 << "[C.UTF-8]";
    // The expected value depends on the machine: the name passes unchanged where the locale is
    // installed and is replaced where it is not.
    QTest::newRow("LANG of a missing locale: C.UTF-8")
        << QStringList{"LANG=en_US.UTF-8"} << "echo \"[$LANG]\""
        << (LocalPty::isLocaleInstalled("en_US.UTF-8") ? "[en_US.UTF-8]" : "[C.UTF-8]");
    QTest::newRow("LC_CTYPE passes")
        << QStringList{"LANG=C", "LC_CTYPE=C.UTF-8"} << "echo \"[$LANG|$LC_CTYPE]\""
        << "[C|C.UTF-8]";
    QTest::newRow("LC_MESSAGES passes")
        << QStringList{"LANG=C.UTF-8", "LC_MESSAGES=C"} << "echo \"[$LC_MESSAGES]\""
        << "[C]";
    QTest::newRow("LC_ALL without UTF-8: C.UTF-8")
        << QStringList{"LC_ALL=C"} << "echo \"[$LC_ALL]\""
        << "[C.UTF-8]";
    // Asks the C library which character set is in force, so the row tests the effect of the
    // replacement and not just the variable's text.
    QTest::newRow("the shell's own locale is UTF-8")
        << QStringList{"LANG=xx_XX.UTF-8"} << "echo \"[$(locale charmap)]\""
        << "[UTF-8]";
    QTest::newRow("HOME passes") << QStringList() << "echo \"[$HOME]\""
                                 << "[" + qEnvironmentVariable("HOME") + "]";
    QTest::newRow("other variable stays out") << QStringList() << "echo \"[$KESTRUN_PROBE]\""
                                              << "[]";
    // Counts the exported names that match none of the patterns in full. PWD, SHLVL, _ and OLDPWD
    // are allowed because bash maintains them itself, so 0 means that nothing else came through
    // from this process.
    QTest::newRow("only listed names")
        << QStringList{"LC_TIME=C"}
        << "echo \"[$(env | cut -d= -f1 | grep -cvxE "
           "'TERM|LANG|LANGUAGE|LC_[A-Z]+|PATH|HOME|USER|LOGNAME|DISPLAY|PWD|SHLVL|_|OLDPWD')]\""
        << "[0]";
}

void TestLocalPty::environment()
{
    QFETCH(QStringList, set);
    QFETCH(QString, command);
    QFETCH(QString, expected);

    // Set only around the start of the shell: a child gets its environment when it is started, so
    // the variable can be removed before the prompt shows.
    qputenv("KESTRUN_PROBE", "must-not-pass");
    {
        LocaleGuard locale(set);
        QVERIFY(startBash());
    }
    qunsetenv("KESTRUN_PROBE");
    QTRY_VERIFY(m_model->lineText(0).startsWith(QStringLiteral("bash-")));
    type(command);
    QTRY_VERIFY2(screenHasLine(expected), qPrintable(m_model->allText()));
}

// The rules alone, for locales this machine may not have: "xx_XX" is nowhere.
void TestLocalPty::localeRules_data()
{
    // "from" is the environment handed in; "locale" is what must follow TERM in the child's list,
    // in exactly this order.
    QTest::addColumn<QStringList>("from");
    QTest::addColumn<QStringList>("locale");

    QTest::newRow("nothing") << QStringList() << QStringList{"LANG=C.UTF-8"};
    QTest::newRow("installed UTF-8 kept")
        << QStringList{"LANG=C.UTF-8"} << QStringList{"LANG=C.UTF-8"};
    QTest::newRow("missing replaced")
        << QStringList{"LANG=xx_XX.UTF-8"} << QStringList{"LANG=C.UTF-8"};
    // LANG stays C, so messages and sort order remain plain; just the character classes change.
    QTest::newRow("C gets UTF-8 character classes")
        << QStringList{"LANG=C"} << QStringList{"LANG=C", "LC_CTYPE=C.UTF-8"};
    // The spelling "utf8" counts as UTF-8 as well, so nothing is added although LANG names no
    // character set.
    QTest::newRow("LC_CTYPE decides over LANG")
        << QStringList{"LANG=C", "LC_CTYPE=C.utf8"} << QStringList{"LANG=C", "LC_CTYPE=C.utf8"};
    QTest::newRow("LC_CTYPE without UTF-8") << QStringList{"LANG=C.UTF-8", "LC_CTYPE=POSIX"}
                                            << QStringList{"LANG=C.UTF-8", "LC_CTYPE=C.UTF-8"};
    QTest::newRow("missing category replaced") << QStringList{"LANG=C.UTF-8", "LC_TIME=xx_XX.UTF-8"}
                                               << QStringList{"LANG=C.UTF-8", "LC_TIME=C.UTF-8"};
    // LC_ALL overrides the other locale variables, so it is the one to replace; LANG goes along
    // unchanged.
    QTest::newRow("LC_ALL decides")
        << QStringList{"LANG=C.UTF-8", "LC_ALL=C"} << QStringList{"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    QTest::newRow("LANGUAGE is a list, passed as it is")
        << QStringList{"LANGUAGE=zh_CN:en", "LANG=C.UTF-8"}
        << QStringList{"LANG=C.UTF-8", "LANGUAGE=zh_CN:en"};
    QTest::newRow("misspelt name is nobody's")
        << QStringList{"LC_TYPE=C.UTF-8", "LANG=C.UTF-8"} << QStringList{"LANG=C.UTF-8"};
}

// Calls childEnvironment() directly, with no shell involved. TERM must come first and is taken
// off; the rest is compared as a whole, so the probe variable getting through would fail the test
// just as a wrong locale would.
void TestLocalPty::localeRules()
{
    QFETCH(QStringList, from);
    QFETCH(QStringList, locale);
    QProcessEnvironment env;
    for (const QString &a : from)
        env.insert(a.section(u'=', 0, 0), a.section(u'=', 1));
    env.insert(QStringLiteral("KESTRUN_PROBE"), QStringLiteral("x"));
    QStringList got = LocalPty::childEnvironment(env);
    QCOMPARE(got.takeFirst(), QStringLiteral("TERM=xterm-256color"));
    QCOMPARE(got, locale);
}

// Bash in a locale without UTF-8 reads each byte of typed Chinese as a Meta
// key (a line of dashes, or history recalled); in its UTF-8 locale the bytes
// reach the command as typed.
void TestLocalPty::typedChineseReachesTheShell_data()
{
    QTest::addColumn<QStringList>("set");
    QTest::newRow("nothing named") << QStringList();
    QTest::newRow("a missing locale named") << QStringList{"LANG=xx_XX.UTF-8"};
    QTest::newRow("C named") << QStringList{"LANG=C"};
}

void TestLocalPty::typedChineseReachesTheShell()
{
    QFETCH(QStringList, set);
    // A home with an empty ~/.inputrc: readline's defaults, not whatever
    // /etc/inputrc this machine has (Debian's switches the Meta handling off).
    QTemporaryDir home;
    QFile inputrc(home.filePath(QStringLiteral(".inputrc")));
    QVERIFY(inputrc.open(QIODevice::WriteOnly));
    inputrc.close();
    const QByteArray oldHome = qgetenv("HOME");
    // HOME has to point here when bash starts, since that is how readline finds .inputrc. The
    // child keeps its own copy, so this process can take the old value back right after the start.
    qputenv("HOME", QFile::encodeName(home.path()));
    {
        LocaleGuard locale(set);
        QVERIFY(startBash());
    }
    qputenv("HOME", oldHome);
    QTRY_VERIFY(m_model->lineText(0).startsWith(QStringLiteral("bash-")));
    // Typed as a user types it: the characters, then Enter. Readline in a
    // locale without UTF-8 shows them as "\344\270..." and edits them as
    // Meta keys.
    type(QStringLiteral("printf '%s' 中文 | od -An -c"));
    // In UTF-8 the first character is E4 B8 AD and the second E6 96 87, which od prints in octal
    // as 344 270 255 and 346 226 207.
    QTRY_VERIFY2(screenHasLine(QStringLiteral(" 344 270 255 346 226 207")),
                 qPrintable(m_model->allText()));
    // The command line must show the characters too, which covers the echo as well as the bytes
    // the command received.
    QVERIFY(m_model->allText().contains(QStringLiteral("printf '%s' 中文 | od -An -c")));
}

void TestLocalPty::startsInTheHomeFolder()
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // Kept in a variable because a failing QVERIFY would return at once and leave HOME changed for
    // the tests that follow.
    const bool started = startBash();
    qputenv("HOME", oldHome);
    QVERIFY(started);
    QTRY_VERIFY(m_model->lineText(0).startsWith(QStringLiteral("bash-")));
    // -P resolves symbolic links, as canonicalFilePath() does for the expected path, so a
    // temporary folder reached through a link still compares equal.
    type(QStringLiteral("echo \"[$(pwd -P)]\""));
    QTRY_VERIFY2(screenHasLine("[" + QFileInfo(home.path()).canonicalFilePath() + "]"),
                 qPrintable(m_model->allText()));
}

void TestLocalPty::exitCodeIsShown_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");

    QTest::newRow("exit 3") << "exit 3" << 3;
    QTest::newRow("exit 0") << "exit" << 0;
    // $$ is the shell's own process ID. An end by a signal is reported as 128 plus the signal's
    // number, here 128 + 9 = 137.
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
    // Columns come first here, while stty prints rows first, so 132 by 40 comes back as "40 132".
    m_model->resize(132, 40, 1000, 800);
    type(QStringLiteral("stty size"));
    QTRY_VERIFY(screenHasLine(QStringLiteral("40 132")));
}

// The program exits as soon as it has written its last line, when part of the output may still be
// waiting in the pseudo-terminal. None of that rest may be lost.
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
    // The lines are consecutive numbers: 999 lines before 50000 must stand 50000 - 999 = 49001. A
    // lost or doubled line in between would shift it.
    QCOMPARE(lines.at(at - 999), QStringLiteral("49001"));
    // The exit line comes right after the last number, so the end is reported only after the
    // output has been taken in.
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
    // The keys enter insert mode with i, type the text and leave the mode with Escape (\x1b);
    // without the Escape, ":q!" would be typed into the text. -u NONE keeps the user's vimrc out.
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
    // Full-screen programs switch to the alternate screen, so this tells that the program is up
    // before keys are sent to it.
    QTRY_VERIFY(m_model->altScreen());
    m_model->sendText(keys);
    // Line numbers include the scrollback, so scrollbackCount() is the index of the top row of the
    // visible screen.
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
    // A marker: the test replaces it with the path of a plain file without execute permission,
    // which is known only at run time.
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
    // Checked without a turn of the event loop, so start() itself has to find out that the program
    // cannot be run.
    QVERIFY(!pty.start(program, {}, 80, 24, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!pty.isRunning());
}

void TestLocalPty::defaultProgramIsAShell()
{
    const QString program = LocalPty::defaultProgram();
    QVERIFY(QFileInfo(program).isExecutable());
    QVERIFY(m_shell->start());
    // The shell must do the sum: the echoed line holds "$((6*7))", so "marker-42" can come only
    // from the command's output.
    type(QStringLiteral("echo \"marker-$((6*7))\""));
    QTRY_VERIFY(m_model->lines().contains(QStringLiteral("marker-42")));
}

QTEST_GUILESS_MAIN(TestLocalPty)
#include "tst_local_pty.moc"
