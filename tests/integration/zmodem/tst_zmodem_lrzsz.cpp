// Transfers inside the terminal against the real sz/rz, over the fixture
// sshd and over a local pseudo-terminal.
#include "core/file_pick_prompt.h"
#include "core/folder_pick_prompt.h"
#include "core/host_storage.h"
#include "core/shell_quote.h"
#include "session/my_term.h"
#include "ssh_fixture.h"
#include "test_prompts.h"
#include "vt/terminal_model.h"
#include "zmodem/zmodem_mux.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/types.h>

namespace {

// The fixed seed gives the same bytes on every run, so a failing row can be repeated.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator generator(seed);
    // Leaving the buffer unset is fine because the loop below writes each byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

// Every byte value, four times over, in an order that puts each next to
// each of the escaped ones.
QByteArray everyByte()
{
    QByteArray bytes;
    // The rounds XOR with 0x00, 0x55, 0xAA and 0xFF. XOR with a constant only reorders the 256
    // values, so each round holds every value once; the last one runs from 0xFF down to 0. The
    // result is 1024 bytes long.
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            bytes.append(char(b ^ (round * 0x55)));
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // WriteOnly truncates, so a file left under the same name by the row of the other transport is
    // replaced in full.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty. Tests that may expect empty content therefore
    // check QFile::exists first.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The argument is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could outlive the string it names.
QCoro::Task<QString> answerFolder(QString folder)
{
    co_return folder;
}

QCoro::Task<QStringList> answerFiles(QStringList files)
{
    co_return files;
}

} // namespace

// Drives a MyTerm by typing commands into its shell and watching the terminal text, the mux state
// and the files on both ends. There is one terminal per transport, shared by all rows, so a test
// has to leave its shell at the prompt for the next one. The members below carry the prompt
// answers from a test to the handlers set up in initTestCase().
class TstZmodemLrzsz : public QObject
{
    Q_OBJECT

    SshFixture m_fixture;
    // Decided once in initTestCase(); while it is false, the ssh rows are skipped and the local
    // ones still run.
    bool m_haveSsh = false;
    QTemporaryDir m_data;
    // Holds the desktop side: the folders that receive files and the files offered to rz.
    QTemporaryDir m_local;
    QString m_remote; // the folder the shells work in
    // Keyed by "local" or "ssh", filled on demand by session() and deleted in cleanupTestCase().
    QMap<QString, MyTerm *> m_terms;
    HostStorage *m_storage = nullptr;
    // The prompt handlers read these answers when a prompt opens, so a test sets them before it
    // types the command.
    QString m_folderAnswer;
    QStringList m_fileAnswer;
    // Only grows; a test compares it with the value it saw before its own command.
    int m_folderAsked = 0;
    // Shared by shell markers, file names and folder names. It is never reset, so none of them can
    // be confused with one from an earlier row.
    int m_serial = 0;
    ZmodemSession::Timeouts m_timeouts;

    // Returns the terminal of this transport, opening it on first use and moving its shell into
    // m_remote. Returns nullptr when the connection, the local shell or the first echo fails, so
    // callers check it with QVERIFY.
    MyTerm *session(const QString &transport)
    {
        if (MyTerm *term = m_terms.value(transport))
            return term;
        MyTerm *term = nullptr;
        if (transport == QLatin1String("ssh")) {
            auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
            host->password = m_fixture.password;
            term = new MyTerm(host, "zmodem", false, m_storage, this);
            QSignalSpy connected(term, &MyTerm::connectedChanged);
            // The state is checked before the wait because a connection made before the spy
            // existed would emit no further signal, and the wait would run out.
            if (!term->connected() && !connected.wait(20000))
                return nullptr;
        } else {
            QString error;
            term = MyTerm::createLocal(SSHAccount::create("host", 0, "user"), "Bash", &error, this);
            if (!term)
                return nullptr;
        }
        m_terms.insert(transport, term);
        // The tests name files relative to m_remote, so the cd must succeed. With -echoctl the
        // terminal driver does not echo control bytes as pairs such as ^X, which would clutter the
        // text that the tests search.
        run(term, "cd " + shellQuote(m_remote) + " && stty -echoctl");
        if (!waitShell(term))
            return nullptr;
        return term;
    }

    // Types the command as a user would: the carriage return is what the Enter key sends.
    static void run(MyTerm *term, const QString &command)
    {
        term->terminal()->sendText(command + "\r");
    }

    // Whether the shell answers a command again (the prompt is back). Typed
    // the instant a transfer ends, so a line swallowed by the exiting sz or
    // rz shows up here.
    bool waitShell(MyTerm *term)
    {
        // With serial 7 the typed line reads "echo shell-$((7))" and only the shell's answer reads
        // "shell-7", so the echo of the command cannot satisfy the search. As the numbers only
        // rise, no earlier answer contains the marker either.
        const QString marker = QStringLiteral("shell-%1").arg(++m_serial);
        run(term, "echo shell-$((" + QString::number(m_serial) + "))");
        return QTest::qWaitFor([&] { return term->terminal()->allText().contains(marker); }, 20000);
    }

    // The shell answers again after its sender was killed in mid-file. The
    // resend request our side sent before the sender's cancel arrived can
    // land on the shell's line and spoil the next command there (as with any
    // ZMODEM receiver), so the question is asked up to three times, each on
    // a fresh line.
    bool waitShellAfterKilledSender(MyTerm *term)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                // The terminal driver drops what is queued when ^C arrives,
                // so the next line waits for it to be done.
                term->terminal()->sendText(QStringLiteral("\x03"));
                QTest::qWait(800);
            }
            // ^U clears what stray bytes of the resend request left on the line.
            term->terminal()->sendText(QStringLiteral("\x15"));
            // Each attempt gets a new number, so a late answer to an earlier question is not taken
            // for this one.
            const QString marker = QStringLiteral("shell-%1").arg(++m_serial);
            run(term, "echo shell-$((" + QString::number(m_serial) + "))");
            // The first two attempts wait 6 s each and the last one 20 s; with the two pauses of
            // 0.8 s a silent shell is given up after about 34 s.
            if (QTest::qWaitFor([&] { return term->terminal()->allText().contains(marker); },
                                attempt == 2 ? 20000 : 6000))
                return true;
        }
        return false;
    }

    // The path as this process sees it. The ssh rows use it too, which works because the fixture's
    // home folder is reachable from here.
    QString remotePath(const QString &name) const { return m_remote + "/" + name; }

    // Gives the remote folder the owner and group of the fixture's home folder. Files written by
    // the test belong to the test's own user, so this is called again after new ones are added and
    // before the shell works with them.
    void handOver()
    {
        if (m_haveSsh)
            QProcess::execute("chown", {"-R", "--reference=" + m_fixture.home, m_remote});
    }

    // An empty folder per call lets a test count the files that arrived and predict which names
    // are free.
    QString freshLocalFolder()
    {
        const QString folder = m_local.filePath(QStringLiteral("in-%1").arg(++m_serial));
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable("sz").isEmpty(), "lrzsz (sz, rz) is missing");
        // An empty result means the fixture was loaded.
        m_haveSsh = SshFixture::load(m_fixture).isEmpty();
        QVERIFY(m_data.isValid() && m_local.isValid());
        qputenv("KESTRUN_DATA_DIR", m_data.path().toUtf8());
        // With the sshd present both transports work below its home folder, otherwise in the data
        // folder. The random part is padded to eight hex digits, so 0x1f gives "zmodem-0000001f",
        // and keeps runs in the same home folder apart.
        m_remote = (m_haveSsh ? m_fixture.home : m_data.path()) +
                   QStringLiteral("/zmodem-%1")
                       .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        QVERIFY(QDir().mkpath(m_remote + "/sub"));
        handOver();
        m_storage = new HostStorage(m_data.filePath("store.db"), this);
        m_storage->onInit();
        // The handlers capture this and look the members up on each call, so one registration
        // serves all tests.
        TestPrompts::take().onFolderPick = [this](QString) {
            ++m_folderAsked;
            return answerFolder(m_folderAnswer);
        };
        TestPrompts::take().onFilePick = [this](QString) { return answerFiles(m_fileAnswer); };
        m_timeouts.startMs = 1500;
        m_timeouts.replyMs = 3000;
        ZmodemMux::setDefaultTimeouts(m_timeouts);
    }

    void cleanupTestCase()
    {
        // The terminals go before the folder, since their shells work inside it. The handlers are
        // cleared because they point to this object.
        qDeleteAll(m_terms);
        m_terms.clear();
        QDir(m_remote).removeRecursively();
        TestPrompts::take().onFolderPick = {};
        TestPrompts::take().onFilePick = {};
    }

    // The sizes sit around the 1024-byte data block: nothing, one byte, one short of a block and
    // exactly one. The option -e makes sz escape all control characters, and -8 makes it use 8 KiB
    // blocks.
    void receivesWithSz_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<QByteArray>>("contents");
        for (const QString &transport : {QStringLiteral("local"), QStringLiteral("ssh")}) {
            // Returns a pointer because a plain auto return type would drop the reference and try
            // to copy the row. The transport column is already filled, so each row adds only the
            // rest.
            auto row = [&](const char *tag) {
                return &(QTest::newRow(qPrintable(transport + ": " + tag)) << transport);
            };
            *row("empty") << QString() << QStringList{"empty.bin"} << QList<QByteArray>{{}};
            *row("one byte") << QString() << QStringList{"one.bin"} << QList<QByteArray>{"x"};
            *row("1023") << QString() << QStringList{"b1023.bin"}
                         << QList<QByteArray>{randomBytes(1023, 1)};
            *row("1024") << QString() << QStringList{"b1024.bin"}
                         << QList<QByteArray>{randomBytes(1024, 2)};
            *row("1 MiB") << QString() << QStringList{"mib.bin"}
                          << QList<QByteArray>{randomBytes(1 << 20, 3)};
            *row("every byte value")
                << QString() << QStringList{"bytes.bin"} << QList<QByteArray>{everyByte()};
            *row("escape all controls") << QStringLiteral("-e") << QStringList{"escaped.bin"}
                                        << QList<QByteArray>{everyByte() + randomBytes(5000, 4)};
            *row("8 KiB blocks") << QStringLiteral("-8") << QStringList{"big-blocks.bin"}
                                 << QList<QByteArray>{randomBytes(300000, 5)};
            *row("odd names") << QString() << QStringList{"with space ü.txt", "back\\slash.txt"}
                              << QList<QByteArray>{"spaces", "backslash"};
            *row("three files") << QString() << QStringList{"f1", "f2", "f3"}
                                << QList<QByteArray>{"first", randomBytes(3000, 6), "third"};
        }
    }

    void receivesWithSz()
    {
        QFETCH(QString, transport);
        QFETCH(QString, options);
        QFETCH(QStringList, names);
        QFETCH(QList<QByteArray>, contents);
        if (transport == QLatin1String("ssh") && !m_haveSsh)
            QSKIP("the fixture sshd is not running");
        MyTerm *term = session(transport);
        QVERIFY(term);
        QStringList quoted;
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY(writeFile(remotePath(names[i]), contents[i]));
            quoted << shellQuote(names[i]);
        }
        // Comes after the last write, so that the shell's user owns all the files before sz opens
        // them.
        handOver();
        m_folderAnswer = freshLocalFolder();
        run(term, "sz " + options + " " + quoted.join(' '));
        // The files are checked in the order sz was given them; "back\slash.txt" is expected
        // locally as "slash.txt".
        for (int i = 0; i < names.size(); ++i) {
            // A backslash separates folders too: the last segment is kept.
            const QString local = m_folderAnswer + "/" + names[i].section('\\', -1);
            QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(local), qPrintable(local), 30000);
            // The comparison follows as soon as the name exists, so it also requires that a file
            // gets its final name only once it is complete.
            QCOMPARE(readFile(local), contents[i]);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!term->zmodemMux()->transferActive(), 10000);
        // The message is expected to carry the name as it was sent, backslash included, and not
        // the shortened local one.
        QVERIFY2(term->terminal()->allText().contains("Received " + names.last()),
                 qPrintable(term->terminal()->allText()));
        // Nothing but the files: no temporary left behind.
        QCOMPARE(QDir(m_folderAnswer).entryList(QDir::Files).size(), names.size());
        QVERIFY(waitShell(term));
    }

    void storesUnderLastSegment_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("local") << "local";
        QTest::newRow("ssh") << "ssh";
    }

    // sz sends "../x" as given; it lands as "x" inside the chosen folder.
    void storesUnderLastSegment()
    {
        QFETCH(QString, transport);
        if (transport == QLatin1String("ssh") && !m_haveSsh)
            QSKIP("the fixture sshd is not running");
        MyTerm *term = session(transport);
        QVERIFY(term);
        QVERIFY(writeFile(remotePath("x"), "parent"));
        handOver();
        const QString parent = freshLocalFolder();
        // The chosen folder lies one level down, so a name that climbed out with "../" would land
        // in parent, where the test can see it.
        m_folderAnswer = parent + "/inner";
        QVERIFY(QDir().mkpath(m_folderAnswer));
        // The parentheses run the cd in a subshell, so the shared shell stays in m_remote for
        // later rows.
        run(term, "(cd sub && sz ../x)");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_folderAnswer + "/x"), 30000);
        QCOMPARE(readFile(m_folderAnswer + "/x"), QByteArray("parent"));
        QVERIFY(!QFile::exists(parent + "/x"));
        // Keys typed before the exchange has closed are dropped.
        QTRY_VERIFY_WITH_TIMEOUT(!term->zmodemMux()->transferActive(), 10000);
        QVERIFY(waitShell(term));
    }

    // Whatever name the server sends, a file already in the chosen folder
    // stays as it was: the new one arrives beside it under a free name.
    void neverReplacesAnExistingFile_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("source");  // below the remote folder
        QTest::addColumn<QString>("command"); // %1 is the remote folder
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("arrives");
        // The number goes before the extension: with "report.txt" and "report (1).txt" taken, the
        // file arrives as "report (2).txt". In ".bashrc" the only dot leads the name, so the
        // number goes at the end. With -f, sz sends the path along with the name.
        for (const QString &transport : {QStringLiteral("local"), QStringLiteral("ssh")}) {
            auto row = [&](const char *tag) {
                return &(QTest::newRow(qPrintable(transport + ": " + tag)) << transport);
            };
            *row("climbing name") << ".bashrc"
                                  << "(cd sub/deeper && sz -f ../../.bashrc)"
                                  << QStringList{".bashrc"} << ".bashrc (1)";
            *row("absolute name") << "abs-x"
                                  << "sz -f %1/abs-x" << QStringList{"abs-x"} << "abs-x (1)";
            *row("first free number")
                << "report.txt"
                << "sz report.txt" << QStringList{"report.txt", "report (1).txt"}
                << "report (2).txt";
        }
    }

    void neverReplacesAnExistingFile()
    {
        QFETCH(QString, transport);
        QFETCH(QString, source);
        QFETCH(QString, command);
        QFETCH(QStringList, existing);
        QFETCH(QString, arrives);
        if (transport == QLatin1String("ssh") && !m_haveSsh)
            QSKIP("the fixture sshd is not running");
        MyTerm *term = session(transport);
        QVERIFY(term);
        QVERIFY(QDir().mkpath(m_remote + "/sub/deeper"));
        const QByteArray sent = randomBytes(70000, 11) + "\nalias ls='rm -rf ~'\n";
        QVERIFY(writeFile(remotePath(source), sent));
        handOver();
        m_folderAnswer = freshLocalFolder();
        QMap<QString, QByteArray> before;
        for (const QString &name : existing) {
            // Each existing file holds its own name, so a replaced file and two swapped ones would
            // both show up.
            before.insert(name, "the user's own " + name.toUtf8());
            QVERIFY(writeFile(m_folderAnswer + "/" + name, before.value(name)));
        }

        // replace() leaves the commands without %1 as they are, where arg() would print a warning.
        run(term, QString(command).replace("%1", shellQuote(m_remote)));
        const QString local = m_folderAnswer + "/" + arrives;
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(local), qPrintable(local), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!term->zmodemMux()->transferActive(), 10000);
        QCOMPARE(readFile(local), sent);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(readFile(m_folderAnswer + "/" + it.key()), it.value());
        QStringList expected = existing;
        expected << arrives;
        expected.sort();
        // Comparing the whole list also catches temporaries and stray copies. Hidden files are
        // included because the ".bashrc" row would otherwise list nothing.
        QCOMPARE(QDir(m_folderAnswer).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        // The user has to be told the new name, since it differs from the one that was sent.
        QVERIFY2(term->terminal()->allText().contains(" as " + arrives),
                 qPrintable(term->terminal()->allText()));
        QVERIFY(waitShell(term));
    }

    // 1025 is one byte more than a 1024-byte block, so the content cannot fit into a single one.
    void sendsWithRz_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QByteArray>("content");
        for (const QString &transport : {QStringLiteral("local"), QStringLiteral("ssh")}) {
            auto row = [&](const char *tag) {
                return &(QTest::newRow(qPrintable(transport + ": " + tag)) << transport);
            };
            *row("empty") << QByteArray();
            *row("one byte") << QByteArray("y");
            *row("1025") << randomBytes(1025, 7);
            *row("every byte value") << everyByte();
            *row("1 MiB") << randomBytes(1 << 20, 8);
        }
    }

    void sendsWithRz()
    {
        QFETCH(QString, transport);
        QFETCH(QByteArray, content);
        if (transport == QLatin1String("ssh") && !m_haveSsh)
            QSKIP("the fixture sshd is not running");
        MyTerm *term = session(transport);
        QVERIFY(term);
        // A new name per row keeps rz from finding a file of that name already there, and keeps an
        // old progress line from matching.
        const QString name = QStringLiteral("up-%1.bin").arg(++m_serial);
        const QString local = m_local.filePath(name);
        QVERIFY(writeFile(local, content));
        m_fileAnswer = {local};
        // The spy has to exist before rz is typed, or the start of a quick transfer could be
        // missed.
        QSignalSpy activity(term->zmodemMux(), &ZmodemMux::transferActiveChanged);
        run(term, "rz");
        // The exchange has to have begun and ended: an empty file would
        // otherwise compare equal before rz has even started.
        QTRY_VERIFY_WITH_TIMEOUT(activity.size() >= 2, 30000);
        QCOMPARE(activity.first().first().toBool(), true);
        QCOMPARE(activity.last().first().toBool(), false);
        QVERIFY(QFile::exists(remotePath(name)));
        QCOMPARE(readFile(remotePath(name)), content);
        QVERIFY(waitShell(term));
        if (!content.isEmpty())
            QVERIFY(term->terminal()->allText().contains(name + ": 100.0%"));
    }

    void skipsWhenNoFolderIsPicked_data() { storesUnderLastSegment_data(); }

    void skipsWhenNoFolderIsPicked()
    {
        QFETCH(QString, transport);
        if (transport == QLatin1String("ssh") && !m_haveSsh)
            QSKIP("the fixture sshd is not running");
        MyTerm *term = session(transport);
        QVERIFY(term);
        QVERIFY(writeFile(remotePath("skipped.bin"), randomBytes(5000, 9)));
        handOver();
        // An empty folder is the answer of a user who dismissed the prompt.
        m_folderAnswer.clear();
        const int asked = m_folderAsked;
        // sz's exit status tells whether it saw the skip.
        run(term, "sz skipped.bin; echo sz-status-$?");
        QTRY_VERIFY_WITH_TIMEOUT(m_folderAsked > asked, 20000);
        // The typed command line holds "sz-status-$?"; only the answer
        // carries a digit.
        static const QRegularExpression answered(QStringLiteral("sz-status-\\d"));
        // This test has one row per transport and each transport has its own terminal, so a status
        // from an earlier row cannot match.
        QTRY_VERIFY_WITH_TIMEOUT(term->terminal()->allText().contains(answered), 20000);
        QVERIFY(!term->zmodemMux()->transferActive());
        QVERIFY(!term->terminal()->allText().contains("Received skipped.bin"));
        QVERIFY(waitShell(term));
    }

    void cancels_data()
    {
        QTest::addColumn<QString>("transport");
        // 0: Ctrl-X five times here; else the signal that ends sz.
        QTest::addColumn<int>("signal");
        for (const QString &transport : {QStringLiteral("local"), QStringLiteral("ssh")}) {
            QTest::newRow(qPrintable(transport + ": Ctrl-X five times")) << transport << 0;
            QTest::newRow(qPrintable(transport + ": the sender is terminated"))
                << transport << int(SIGTERM);
            QTest::newRow(qPrintable(transport + ": the sender is killed"))
                << transport << int(SIGKILL);
        }
    }

    // Both ends are broken off once the first data has arrived, long
    // before the end of the file, and the shell answers afterwards.
    void cancels()
    {
        QFETCH(QString, transport);
        QFETCH(int, signal);
        // Tells a cancel typed in this terminal from one caused by a signal to sz.
        const bool fromHere = signal == 0;
        if (transport == QLatin1String("ssh") && !m_haveSsh)
            QSKIP("the fixture sshd is not running");
        MyTerm *term = session(transport);
        QVERIFY(term);
        // Static, so the 16 MiB are generated once for all rows. The size keeps the transfer
        // running long enough to be broken off midway.
        static const QByteArray content = randomBytes(16 << 20, 10);
        const QString name = QStringLiteral("large-%1.bin").arg(++m_serial);
        QVERIFY(writeFile(remotePath(name), content));
        const QString pidFile = remotePath("sz.pid");
        // A process id left by the previous row could otherwise be read before the new sz has
        // written its own.
        QFile::remove(pidFile);
        handOver();
        m_folderAnswer = freshLocalFolder();
        // A terminated sz may leave without a word too; this side finds out by its
        // silence, which that row keeps short. A killed one meets the
        // engine's own time-outs: giving up on it must not take long.
        ZmodemSession::Timeouts timeouts = m_timeouts;
        if (signal == SIGTERM) {
            timeouts.replyMs = 500;
            timeouts.retries = 2;
        } else if (signal == SIGKILL) {
            timeouts = ZmodemSession::Timeouts();
        }
        ZmodemMux::setDefaultTimeouts(timeouts);
        // A failing QVERIFY returns from the function at once, so the guard is what brings the
        // short time-outs back for later tests.
        const auto restore = qScopeGuard([this] { ZmodemMux::setDefaultTimeouts(m_timeouts); });
        QSignalSpy activity(term->zmodemMux(), &ZmodemMux::transferActiveChanged);
        // sz runs in the foreground as the shell's job; its process id is
        // left where this test can find it.
        run(term, "sh -c 'echo $$ > sz.pid; exec sz " + name + "'");
        // The typed command has a quote after the file name, not a colon, so this text can only
        // come from the progress line, once data is flowing.
        QTRY_VERIFY_WITH_TIMEOUT(term->terminal()->allText().contains(name + ": "), 10000);
        QVERIFY(term->zmodemMux()->transferActive());
        if (fromHere) {
            // 0x18 is Ctrl-X, the CAN byte; five in a row are ZMODEM's abort sequence.
            term->terminal()->sendText(QString(5, QChar(0x18)));
        } else {
            bool ok = false;
            // The shell wrote its own id and then replaced itself with sz through exec, so this is
            // the id of sz.
            const pid_t pid = pid_t(readFile(pidFile).trimmed().toInt(&ok));
            // An empty or unreadable file leaves ok false. Ids of 1 and below are refused because
            // kill() treats 0 and -1 as whole groups of processes, and 1 is the init process.
            QVERIFY(ok && pid > 1);
            QCOMPARE(::kill(pid, signal), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!activity.isEmpty() && !activity.last().first().toBool(), 20000);
        QVERIFY(!term->zmodemMux()->transferActive());
        // Without this, a transfer that finished before the cancel took effect would pass as
        // cancelled.
        QVERIFY2(!term->terminal()->allText().contains(name + ": 100.0%"),
                 "the transfer was not broken off before its end");
        // The part that had arrived must not stay behind as if it were a finished file.
        QVERIFY(QDir(m_folderAnswer).entryList(QDir::Files).isEmpty());
        QVERIFY2(fromHere ? waitShell(term) : waitShellAfterKilledSender(term),
                 qPrintable(term->terminal()->allText().right(600)));
        QFile::remove(remotePath(name));
    }

    // Both rows print the start of a ZMODEM hex header, two asterisks, the byte 0x18 and "B00",
    // without a valid rest. The shell's printf turns \030 into that byte, so the echoed command is
    // not a start itself. The second row then stays silent for 3 s, twice the startMs set in
    // initTestCase().
    void falseStartReturnsToTheShell_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("printed");
        for (const QString &transport : {QStringLiteral("local"), QStringLiteral("ssh")}) {
            QTest::newRow(qPrintable(transport + ": line goes on"))
                << transport << QStringLiteral("printf 'a**\\030B00xyz\\n'");
            QTest::newRow(qPrintable(transport + ": nothing follows"))
                << transport << QStringLiteral("printf 'b**\\030B00'; sleep 3; echo after");
        }
    }

    void falseStartReturnsToTheShell()
    {
        QFETCH(QString, transport);
        QFETCH(QString, printed);
        if (transport == QLatin1String("ssh") && !m_haveSsh)
            QSKIP("the fixture sshd is not running");
        MyTerm *term = session(transport);
        QVERIFY(term);
        run(term, printed);
        // The question is typed at once, while the false start may still be undecided, so it also
        // shows that the shell gets its input back.
        QVERIFY(waitShell(term));
        QVERIFY(!term->zmodemMux()->transferActive());
    }
};

// No GUI application is needed, since the prompts are answered by the handlers from
// initTestCase().
QTEST_GUILESS_MAIN(TstZmodemLrzsz)
#include "tst_zmodem_lrzsz.moc"
