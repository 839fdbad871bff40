/*
 * Feeds output to a TerminalModel with a SessionLog attached and compares the file that results. A
 * plain log takes its text from the model's screen lines, a raw one from the bytes handed to
 * writeRaw(). The tests fetch the path while the log lives, destroy the log, and only then read
 * the file, so that a last unfinished line is in it too.
 */
#include "session/session_log.h"
#include "vt/terminal_model.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// What a session log file holds for what the terminal was given.
class TestSessionLog : public QObject
{
    Q_OBJECT
private:
    // Shared by all tests, so their log files gather in one folder and need distinct names.
    QTemporaryDir m_dir;

    SessionLogOptions options(bool raw = false, bool timestamps = false) const
    {
        SessionLogOptions o;
        // Nothing here creates this subfolder; open() has to.
        o.folder = m_dir.filePath(QStringLiteral("logs"));
        o.raw = raw;
        o.timestamps = timestamps;
        return o;
    }
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        // The marker makes a file that can't be opened fail the comparison visibly, where an empty
        // result could pass for an empty log.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

private slots:
    void plainTextHasNoEscapes_data()
    {
        // The pieces of output as they arrive, and the file.
        QTest::addColumn<QByteArrayList>("output");
        QTest::addColumn<QByteArray>("expected");
        // The unfinished prompt "$ " loses its trailing space and gains a line end that was never
        // sent.
        QTest::newRow("colours")
            << QByteArrayList{"\x1b[1;31mred\x1b[0m and \x1b[32mgreen\x1b[m\r\n$ "}
            << QByteArray("red and green\n$\n");
        // After six letters the cursor goes back three columns, the erase removes "def", and XY
        // lands behind "abc".
        QTest::newRow("cursor moves and erase")
            << QByteArrayList{"abcdef\x1b[3D\x1b[KXY\r\nnext\r\n"} << QByteArray("abcXY\nnext\n");
        QTest::newRow("a line wider than the screen is two screen lines")
            << QByteArrayList{QByteArray(100, 'w') + "\r\n"}
            << QByteArray(80, 'w') + "\n" + QByteArray(20, 'w') + "\n";
        // The clear wipes "one" and "two" off the screen before the log closes, yet both must stay
        // in the file, once each.
        QTest::newRow("a cleared screen is written again as it settles")
            << QByteArrayList{"one\r\ntwo\r\n", "\x1b[H\x1b[2Jthree\r\n"}
            << QByteArray("one\ntwo\nthree\n");
        // Mode 1049 switches to the alternate screen and back; what is drawn in between must not
        // reach the file.
        QTest::newRow("a full-screen program's screen is left out")
            << QByteArrayList{"before\r\n", "\x1b[?1049hTOP SCREEN\r\nmore", "\x1b[?1049lafter\r\n"}
            << QByteArray("before\nafter\n");
    }
    void plainTextHasNoEscapes()
    {
        QFETCH(QByteArrayList, output);
        QFETCH(QByteArray, expected);
        TerminalModel model(80, 24, 1000);
        QString error;
        std::unique_ptr<SessionLog> log(
            SessionLog::open(&model, QStringLiteral("example.org"), options(), &error));
        QVERIFY2(log, qPrintable(error));
        for (const QByteArray &piece : std::as_const(output))
            model.write(piece);
        const QString path = log->filePath();
        log.reset();
        QCOMPARE(contents(path), expected);
    }

    void linesThatScrollOffAreKept()
    {
        // More lines than the screen holds and more than the scroll-back keeps.
        TerminalModel model(80, 24, 50);
        std::unique_ptr<SessionLog> log(
            SessionLog::open(&model, QStringLiteral("h"), options(), nullptr));
        QVERIFY(log);
        QByteArray expected;
        // The model can hold at most 24 + 50 = 74 of these 300 lines at the end, so the log has to
        // take them as they pass.
        for (int i = 1; i <= 300; ++i) {
            model.write(QByteArray("line-") + QByteArray::number(i) + "\r\n");
            expected += "line-" + QByteArray::number(i) + "\n";
        }
        const QString path = log->filePath();
        log.reset();
        QCOMPARE(contents(path), expected);
    }

    void rawKeepsTheBytes()
    {
        TerminalModel model(80, 24, 1000);
        std::unique_ptr<SessionLog> log(
            SessionLog::open(&model, QStringLiteral("h"), options(true), nullptr));
        QVERIFY(log);
        const QByteArray bytes("\x1b[31mred\x1b[0m\r\n");
        log->writeRaw(bytes);
        model.write(bytes); // the model's own text is not a raw log's
        const QString path = log->filePath();
        log.reset();
        // Escapes and the carriage return stay, and nothing is added; text taken from the model as
        // well would make the file longer.
        QCOMPARE(contents(path), bytes);
    }

    void timeStampsStartEachLine_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::newRow("plain") << false;
        QTest::newRow("raw") << true;
    }
    void timeStampsStartEachLine()
    {
        QFETCH(bool, raw);
        TerminalModel model(80, 24, 1000);
        std::unique_ptr<SessionLog> log(
            SessionLog::open(&model, QStringLiteral("h"), options(raw, true), nullptr));
        QVERIFY(log);
        // In pieces that split a line, as a network delivers them.
        for (const QByteArray &piece :
             {QByteArray("fir"), QByteArray("st\r\nsec"), QByteArray("ond\r\n")}) {
            // Both paths are fed for either kind of log. Two lines are expected each time, so a
            // log must ignore the path that isn't its own.
            log->writeRaw(piece);
            model.write(piece);
        }
        const QString path = log->filePath();
        log.reset();
        const QStringList lines =
            QString::fromUtf8(contents(path)).split(u'\n', Qt::SkipEmptyParts);
        // The middle piece ends one line and begins another. A stamp per piece instead of per line
        // would land inside "first" or "second" and break the endings checked below.
        QCOMPARE(lines.size(), 2);
        const QRegularExpression stamp(
            QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
        QVERIFY2(stamp.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QVERIFY(lines[0].endsWith(raw ? QStringLiteral("first\r") : QStringLiteral("first")));
        QVERIFY(lines[1].endsWith(raw ? QStringLiteral("second\r") : QStringLiteral("second")));
        QVERIFY(stamp.match(lines[1]).hasMatch());
    }

    void fileIsOwnerOnlyAndNamedAfterHostAndTime()
    {
        TerminalModel model(80, 24, 1000);
        // File names carry whole seconds: a log opened at 05.7 s is named 05, which would seem
        // earlier than a start taken at 05.6 s. The extra second allows for that.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        std::unique_ptr<SessionLog> first(
            SessionLog::open(&model, QStringLiteral("db/1 ../x"), options(), nullptr));
        // Opened while the first is still alive and usually within the same second, so host and
        // time alone would give the same name.
        std::unique_ptr<SessionLog> second(
            SessionLog::open(&model, QStringLiteral("db/1 ../x"), options(), nullptr));
        QVERIFY(first && second);
        QVERIFY(first->filePath() != second->filePath());
        for (const SessionLog *log : {first.get(), second.get()}) {
            const QFileInfo info(log->filePath());
            QCOMPARE(info.dir().path(), options().folder);
            // Qt reports the current user's rights beside the owner's, so those bits are masked
            // out. What remains must be exactly owner read and write.
            QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                     QFile::ReadOwner | QFile::WriteOwner);
            // Slashes and the space become underscores while dots stay, so the host part cannot
            // lead into another folder.
            QVERIFY2(info.fileName().startsWith(QStringLiteral("db_1_.._x_")),
                     qPrintable(info.fileName()));
        }
        // Only the first file is held to this exact form, since the second needs something to tell
        // it apart.
        const QRegularExpression form(
            QStringLiteral("^db_1_.._x_(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)\\.log$"));
        const auto match = form.match(QFileInfo(first->filePath()).fileName());
        QVERIFY(match.hasMatch());
        const QDateTime named =
            QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        QVERIFY(named >= before && named <= QDateTime::currentDateTime());
        // The folder it made is its owner's alone too.
        QCOMPARE(QFileInfo(options().folder).permissions() &
                     (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup |
                      QFile::WriteGroup | QFile::ExeGroup),
                 QFileDevice::Permissions());
        // A host of just ".." gets an underscore in front, so the file name doesn't start with a
        // dot.
        QCOMPARE(SessionLog::fileNameFor(QStringLiteral(".."), named),
                 QStringLiteral("_.._") + match.captured(1) + QStringLiteral(".log"));
    }
};

QTEST_GUILESS_MAIN(TestSessionLog)
#include "tst_session_log.moc"
