/*
 * Checks that TerminalModel lays its rows out anew when the width changes: wrapped text splits or
 * joins again, while explicit line ends stay and colours, links, wide characters and the cursor
 * follow the text. The tests build their own models, so no state passes between them. They write
 * terminal output, resize (all but the one on copied text, which reads a selection straight away)
 * and compare what they read back. Helpers turn a model into string lists for this: one with full
 * cell detail, one with the text of the screen, one with wrapped rows joined.
 */
#include "vt/terminal_model.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Every cell of scroll-back and screen with its colours, attributes and
// link, the marks, where rows wrap, and the cursor: what a view shows.
QStringList modelState(const TerminalModel &m)
{
    QStringList out;
    for (int l = 0; l < m.lineCount(); ++l) {
        const TerminalRow &row = m.line(l);
        QString line;
        int width = int(row.cells.size());
        // Trailing cells equal to a default cell are left out, so a row stored short and the same
        // row padded with blanks give one string. A blank with a background colour differs from
        // the default cell and stays in.
        while (width > 0 && row.cells[width - 1] == TerminalCell{})
            --width;
        for (int c = 0; c < width; ++c) {
            const TerminalCell &cell = row.cells[c];
            line += QStringLiteral("%1/%2/%3/%4/%5 ")
                        .arg(uint(cell.ch), 0, 16)
                        .arg(cell.fg, 0, 16)
                        .arg(cell.bg, 0, 16)
                        .arg(cell.attrs, 0, 16)
                        .arg(cell.link);
        }
        for (const auto &cluster : row.clusters)
            line += QStringLiteral("+%1:%2").arg(cluster.first).arg(cluster.second.size());
        // The wrap mark is part of the state: two models with the same text but different joins
        // must not compare equal, as their next resize would differ.
        if (row.wrapped)
            line += QStringLiteral(" ~");
        out << line;
    }
    out << QStringLiteral("cursor %1,%2").arg(m.cursor().row).arg(m.cursor().col);
    return out;
}

// Line numbers count the history first, so screen row r is line scrollbackCount() + r. Blank rows
// are kept, so the list has rows() entries and expected lists must be padded to match.
QStringList screenLines(const TerminalModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rows(); ++r)
        out << m.lineText(m.scrollbackCount() + r);
    return out;
}

// The text of every logical line (rows joined where they wrapped), without
// the empty lines at the end. Blank cells are left out: the streams fed
// here hold no spaces, so a blank is never text (it is the room a wide
// character left at the end of a row).
QStringList logicalLines(const TerminalModel &m)
{
    QStringList out;
    QString current;
    for (int l = 0; l < m.lineCount(); ++l) {
        const TerminalRow &row = m.line(l);
        QString text;
        for (int c = 0; c < int(row.cells.size()); ++c) {
            const TerminalCell &cell = row.cells[c];
            // The left half of a wide character carries its text, so the right half is skipped.
            if (cell.attrs & TerminalAttr::WideRight)
                continue;
            if (cell.ch != 0)
                text += QString::fromUcs4(&cell.ch, 1);
        }
        current += text;
        // The last row closes its line even if it is marked as wrapped; without this its text
        // would be lost.
        if (!row.wrapped || l == m.lineCount() - 1) {
            out << current;
            current.clear();
        }
    }
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Letters from a to z, over and over: letters(30) is the alphabet followed by "abcd". The repeat
// makes it easy to see in an expected row where the text was cut.
QString letters(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(u'a' + i % 26);
    return s;
}

} // namespace

// Qt Test runs the private slots in turn. A slot whose name ends in _data fills the table for the
// slot of the same name without it, which then runs once for each row of the table.
class TestReflow : public QObject
{
    Q_OBJECT

private slots:
    void narrowedAndWidenedBackIsTheSame_data();
    void narrowedAndWidenedBackIsTheSame();
    void longLineRewraps();
    void explicitLineEndsNeverJoin_data();
    void explicitLineEndsNeverJoin();
    void wideCharactersAtTheEdge_data();
    void wideCharactersAtTheEdge();
    void cursorStaysOnItsCharacter_data();
    void cursorStaysOnItsCharacter();
    void scrollbackLinesReflow();
    void scrollbackCapacityIsKept();
    void alternateScreenIsNotReflowed();
    void erasedWrapNoLongerJoins();
    void randomStreamKeepsItsLines();
    void copiedTextJoinsWrappedRows_data();
    void copiedTextJoinsWrappedRows();
};

void TestReflow::narrowedAndWidenedBackIsTheSame_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("narrowTo");

    // The 72 characters take 3 rows at 30 columns and 7 at 11 columns. With the second prompt that
    // is 8 rows, so the narrow form just fills the screen.
    QTest::newRow("long line") << QByteArray("$ ") + letters(70).toLatin1() + "\r\n$ " << 30 << 8
                               << 11;
    QTest::newRow("colours and a link")
        << QByteArray("\x1b[31;1mred bold \x1b[44mon blue\x1b[0m "
                      "\x1b]8;;https://example.test/\x1b\\linked text\x1b]8;;\x1b\\ plain tail")
        << 20 << 6 << 7;
    // At 12 columns the text up to x takes 11, so the emoji does not fit in the last one and
    // starts the next row. The blank it leaves must not turn into text when the rows are joined.
    QTest::newRow("wide characters")
        << QByteArray("ab中文字符x😀yz汉字汉字end\r\nnext") << 12 << 6 << 5;
    QTest::newRow("combining marks")
        << QByteArray("cafe\xcc\x81 na\xc3\xafve e\xcc\x81\xcc\x82 ok") << 10 << 4 << 3;
    // At 20 columns this makes 1 + 3 + 1 + 1 + 2 + 1 = 9 rows on a screen of 5, so 4 rows are in
    // the history before the first resize.
    QTest::newRow("full screen with history")
        << QByteArray("one\r\n") + letters(45).toLatin1() + "\r\ntwo\r\nthree\r\n" +
               letters(25).toLatin1() + "\r\n$ "
        << 20 << 5 << 9;
    // Narrower takes every blank row below the prompt and then some rows
    // above it; wider gives the blank rows back rather than history.
    QTest::newRow("history, and the blank rows run out")
        << QByteArray("old\r\n\r\n\r\n\r\n\r\n\x1b[H\x1b[J") + letters(30).toLatin1() + "\r\n$ "
        << 20 << 5 << 5;
    QTest::newRow("line exactly as wide") << QByteArray("abcdefghij\r\nklm") << 10 << 4 << 5;
    // The 42 characters end at column 10 of the third row. Moving left by 15 stops at column 0, so
    // the cursor stands on a character in the middle of the logical line.
    QTest::newRow("cursor in the middle")
        << QByteArray("$ ") + letters(40).toLatin1() + "\x1b[15D" << 16 << 6 << 7;
}

void TestReflow::narrowedAndWidenedBackIsTheSame()
{
    QFETCH(QByteArray, input);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, narrowTo);

    // The history limit of 100 leaves room for the rows that narrowing adds. Rows dropped at the
    // limit could not come back when the model is widened.
    TerminalModel m(cols, rows, 100);
    m.write(input);
    const QStringList before = modelState(m);
    m.resize(narrowTo, rows);
    QCOMPARE(m.cols(), narrowTo);
    // Without this a resize that changed nothing would pass the comparison below.
    QVERIFY(modelState(m) != before);
    m.resize(cols, rows);
    QCOMPARE(modelState(m), before);
    // And the other way round: wider first, then back.
    m.resize(cols * 2 + 3, rows);
    m.resize(cols, rows);
    QCOMPARE(modelState(m), before);
}

void TestReflow::longLineRewraps()
{
    TerminalModel m(20, 5, 100);
    m.write(QByteArray("$ ") + letters(30).toLatin1() + "\r\n$ ");
    // The prompt is written as "$ " and read back as "$", as lineText() leaves out blanks at the
    // end of a row. The cursor checks below show that the blank still counts: column 2, not 1.
    QCOMPARE(screenLines(m), (QStringList{"$ abcdefghijklmnopqr", "stuvwxyzabcd", "$", "", ""}));
    m.resize(10, 5);
    // The 32 characters now take four rows and the prompt the fifth. The two blank rows below the
    // prompt are used up first, which is why the history stays empty.
    QCOMPARE(screenLines(m), (QStringList{"$ abcdefgh", "ijklmnopqr", "stuvwxyzab", "cd", "$"}));
    QCOMPARE(m.cursor().row, 4);
    QCOMPARE(m.cursor().col, 2);
    QCOMPARE(m.scrollbackCount(), 0);
    m.resize(40, 5);
    QCOMPARE(screenLines(m), (QStringList{"$ abcdefghijklmnopqrstuvwxyzabcd", "$", "", "", ""}));
    QCOMPARE(m.cursor().row, 1);
    QCOMPARE(m.cursor().col, 2);
    // New text after the reflow wraps at the new width and joins the line.
    m.write(QByteArray("\x1b[1;33Hxyzxyzxyz"));
    // Column 33 in the sequence is index 32, just behind the 32 characters. Eight of the nine new
    // ones fill the row to 40; the last wraps and overwrites the prompt in row 1.
    QCOMPARE(m.lineText(0), QStringLiteral("$ abcdefghijklmnopqrstuvwxyzabcdxyzxyzxy"));
    QCOMPARE(m.lineText(1), QStringLiteral("z"));
    m.resize(20, 5);
    QCOMPARE(screenLines(m),
             (QStringList{"$ abcdefghijklmnopqr", "stuvwxyzabcdxyzxyzxy", "z", "", ""}));
}

void TestReflow::explicitLineEndsNeverJoin_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("wide");

    QTest::newRow("crlf") << QByteArray("abc\r\ndef") << QStringList{"abc", "def"};
    // Ten letters fill the row and leave the wrap pending. The line end that follows must drop it
    // without marking the row as wrapped, or "klm" would join the first line at 30 columns.
    QTest::newRow("full row then crlf")
        << QByteArray("abcdefghij\r\nklm") << QStringList{"abcdefghij", "klm"};
    QTest::newRow("full row then cursor move")
        << QByteArray("abcdefghij\x1b[2;1Hklm") << QStringList{"abcdefghij", "klm"};
    QTest::newRow("full row then lf")
        << QByteArray("abcdefghij\n\rklm") << QStringList{"abcdefghij", "klm"};
    // The reverse case: 12 letters really wrap at 10 columns and must join again, while the line
    // end after them still holds.
    QTest::newRow("wrapped then crlf")
        << QByteArray("abcdefghijkl\r\nmn") << QStringList{"abcdefghijkl", "mn"};
}

void TestReflow::explicitLineEndsNeverJoin()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, wide);

    TerminalModel m(10, 4, 100);
    m.write(input);
    m.resize(30, 4);
    QStringList expected = wide;
    // screenLines() gives one entry for each of the 4 rows, so the expected list is filled up with
    // empty ones.
    while (expected.size() < 4)
        expected << QString();
    QCOMPARE(screenLines(m), expected);
}

void TestReflow::wideCharactersAtTheEdge_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("newCols");
    QTest::addColumn<QStringList>("screen");

    // A wide character whose left half would land in the last column
    // starts the next row.
    QTest::newRow("narrower, wide at the edge")
        << QByteArray("abcd中文") << 20 << 5 << QStringList{"abcd", "中文", ""};
    // Three letters and a wide character make exactly 5 columns, so no gap is left at the edge.
    QTest::newRow("narrower, fits exactly")
        << QByteArray("abc中文") << 20 << 5 << QStringList{"abc中", "文", ""};
    // At 5 columns the first row holds "abcd" and one blank that is not text. Widening must leave
    // that blank out rather than put it between d and the wide character.
    QTest::newRow("wider, the gap closes")
        << QByteArray("abcd中文") << 5 << 20 << QStringList{"abcd中文", "", ""};
    // Two columns do not fit in one, yet the character must keep its text and take a row. Together
    // with the checks in the test this means its cell may not be marked as a left half.
    QTest::newRow("one column") << QByteArray("a中b") << 10 << 1 << QStringList{"a", "中", "b"};
}

void TestReflow::wideCharactersAtTheEdge()
{
    QFETCH(QByteArray, input);
    QFETCH(int, cols);
    QFETCH(int, newCols);
    QFETCH(QStringList, screen);

    TerminalModel m(cols, 3, 100);
    m.write(input);
    m.resize(newCols, 3);
    QCOMPARE(screenLines(m), screen);
    // No row ends in half a character.
    for (int l = 0; l < m.lineCount(); ++l) {
        const auto &cells = m.line(l).cells;
        QVERIFY(int(cells.size()) <= newCols);
        if (!cells.empty())
            QVERIFY(!(cells.back().attrs & TerminalAttr::WideLeft));
    }
}

void TestReflow::cursorStaysOnItsCharacter_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("newCols");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QString>("lineAfterTyping");

    // 20 columns; the character under the cursor, then what typing there
    // does to the line (row 0 once rows are joined again).
    QTest::newRow("end of a long line")
        << QByteArray("0123456789abcdefghijklmnopq") << 10 << 2 << 7 << QByteArray("XY")
        << QStringLiteral("0123456789abcdefghijklmnopqXY");
    // The sequence counts from 1, so this is offset 14, the letter e. At 10 columns that is row 1,
    // column 4, and X replaces the e.
    QTest::newRow("middle of a long line")
        << QByteArray("0123456789abcdefghijklmnopq\x1b[1;15H") << 10 << 1 << 4 << QByteArray("X")
        << QStringLiteral("0123456789abcdXfghijklmnopq");
    // The cursor waits on the last column with the wrap pending. That state must survive the
    // resize: otherwise X would overwrite j instead of following it.
    QTest::newRow("pending wrap at the edge")
        << QByteArray("0123456789abcdefghij") << 10 << 1 << 9 << QByteArray("X")
        << QStringLiteral("0123456789abcdefghijX");
    // The cursor stands at column 10, which no longer exists at 10 columns. It goes to column 9
    // with the wrap pending, so that X still lands behind the 9.
    QTest::newRow("after the text, at the new edge")
        << QByteArray("0123456789") << 10 << 0 << 9 << QByteArray("X")
        << QStringLiteral("0123456789X");
    QTest::newRow("wider") << QByteArray("0123456789abcdefghijklmnopq") << 40 << 0 << 27
                           << QByteArray("X") << QStringLiteral("0123456789abcdefghijklmnopqX");
    // The cursor is on column 9, the left half of the second wide character. At 8 columns the
    // first one does not fit behind the seven digits and starts row 1, so the second is at row 1,
    // column 2.
    QTest::newRow("on a wide character") << QByteArray("0123456中文字\x1b[1;10H") << 8 << 1 << 2
                                         << QByteArray("") << QStringLiteral("0123456中文字");
}

void TestReflow::cursorStaysOnItsCharacter()
{
    QFETCH(QByteArray, input);
    QFETCH(int, newCols);
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(QByteArray, typed);
    QFETCH(QString, lineAfterTyping);

    TerminalModel m(20, 4, 100);
    m.write(input);
    m.resize(newCols, 4);
    QCOMPARE(m.cursor().row, row);
    QCOMPARE(m.cursor().col, col);
    m.write(typed);
    m.resize(200, 4);
    QCOMPARE(m.lineText(0), lineAfterTyping);
}

void TestReflow::scrollbackLinesReflow()
{
    TerminalModel m(20, 3, 100);
    // Two long lines scroll into the history, then short ones.
    m.write(letters(30).toLatin1() + "\r\n" + letters(45).toLatin1() + "\r\nx\r\ny\r\nz");
    // The two long lines take 2 and 3 rows and the short ones 3 more: 8 rows, of which the screen
    // holds the last 3.
    QCOMPARE(m.scrollbackCount(), 5);
    QCOMPARE(m.lines().first(), QStringLiteral("abcdefghijklmnopqrst"));
    m.resize(50, 3);
    // Each long line is one row again: the history shrank by three rows.
    QCOMPARE(m.scrollbackCount(), 2);
    QCOMPARE(m.lines(), (QStringList{letters(30), letters(45), "x", "y", "z"}));
    m.resize(10, 3);
    // At 10 columns the lines take 3 + 5 + 3 = 11 rows, so 8 are history. The second long line
    // must start on a row of its own, even though the row before it is full.
    QCOMPARE(m.scrollbackCount(), 8);
    QCOMPARE(m.lines().mid(0, 4),
             (QStringList{"abcdefghij", "klmnopqrst", "uvwxyzabcd", "abcdefghij"}));
    QCOMPARE(screenLines(m), (QStringList{"x", "y", "z"}));
    QCOMPARE(m.cursor().row, 2);
    QCOMPARE(m.cursor().col, 1);
}

void TestReflow::scrollbackCapacityIsKept()
{
    TerminalModel m(40, 3, 6);
    for (int i = 0; i < 8; ++i)
        m.write(QByteArray::number(i) + letters(39).toLatin1() + "\r\n");
    // Eight full lines and the empty one with the cursor make 9 rows. Less the 3 on the screen
    // that is just the limit of 6, so nothing has been dropped yet.
    QCOMPARE(m.scrollbackCount(), 6);
    const qint64 first = m.firstLineNumber();
    // Each line takes four rows at ten columns: only the newest six rows of
    // history stay.
    m.resize(10, 3);
    QCOMPARE(m.scrollbackCount(), 6);
    QCOMPARE(m.lines().last(), QString());
    // Rows dropped from the front raise the number of the first line kept.
    QVERIFY(m.firstLineNumber() > first);
    // The newest history: all of line 6, the first half of line 7.
    const QStringList lines = m.lines();
    QCOMPARE(lines.at(0), QStringLiteral("6abcdefghi"));
    QCOMPARE(lines.at(5), QStringLiteral("jklmnopqrs"));
    QCOMPARE(screenLines(m), (QStringList{"tuvwxyzabc", "defghijklm", ""}));
}

void TestReflow::alternateScreenIsNotReflowed()
{
    TerminalModel m(20, 4, 100);
    m.write(QByteArray("$ ") + letters(30).toLatin1() + "\r\n$ vim");
    m.write(QByteArray("\x1b[?1049h\x1b[H") + letters(20).toLatin1() + "\x1b[2;1Hshort");
    QVERIFY(m.altScreen());
    m.resize(10, 4);
    // The program's own screen is cut, as before; it redraws it itself.
    QCOMPARE(screenLines(m), (QStringList{"abcdefghij", "short", "", ""}));
    m.write(QByteArray("\x1b[?1049l"));
    // The shell's screen behind it was reflowed, its cursor with it.
    QCOMPARE(screenLines(m), (QStringList{"ijklmnopqr", "stuvwxyzab", "cd", "$ vim"}));
    QCOMPARE(m.scrollbackCount(), 1);
    // At 10 columns the shell's two lines take 4 + 1 = 5 rows on a screen of 4, so the first one
    // moved into the history while the other screen was shown.
    QCOMPARE(m.lines().first(), QStringLiteral("$ abcdefgh"));
    QCOMPARE(m.cursor().row, 3);
    QCOMPARE(m.cursor().col, 5);
}

void TestReflow::erasedWrapNoLongerJoins()
{
    TerminalModel m(10, 4, 100);
    m.write(QByteArray("abcdefghijklm"));
    // The shell redraws its line shorter: the first row is erased to its end.
    m.write(QByteArray("\x1b[1;4H\x1b[K"));
    m.resize(20, 4);
    // Erasing to the end of the row must also clear its wrap mark. If it stayed, "klm" would be
    // pulled up into the first row.
    QCOMPARE(screenLines(m), (QStringList{"abc", "klm", "", ""}));
}

void TestReflow::randomStreamKeepsItsLines()
{
    // Seeded so that a failure can be run again.
    QRandomGenerator rng(20270102);
    static const char32_t kWide[] = {U'中', U'文', U'字', U'😀'};
    for (int round = 0; round < 40; ++round) {
        const int cols = 8 + int(rng.bounded(40));
        const int rows = 3 + int(rng.bounded(10));
        // A stream has at most 1699 pieces, so even at one column the limit of 10000 is not
        // reached. A dropped row would make the comparison of lines fail.
        TerminalModel m(cols, rows, 10000);
        QString stream;
        const int length = 200 + int(rng.bounded(1500));
        for (int i = 0; i < length; ++i) {
            const quint32 kind = rng.bounded(100);
            if (kind < 6)
                stream += QStringLiteral("\r\n");
            else if (kind < 10)
                stream += QString::fromUcs4(&kWide[rng.bounded(4)], 1);
            else
                stream += QChar(char16_t(0x21 + rng.bounded(0x7e - 0x21)));
        }
        m.write(stream);
        QStringList before = stream.split(QStringLiteral("\r\n"));
        // Empty lines at the end go, as they do in logicalLines(); the two lists could not be
        // compared otherwise.
        while (!before.isEmpty() && before.last().isEmpty())
            before.removeLast();
        QCOMPARE(logicalLines(m), before);
        // From 1 to cols columns, so one column and an unchanged width both can occur.
        const int narrow = 1 + int(rng.bounded(cols));
        m.resize(narrow, rows);
        QCOMPARE(logicalLines(m), before);
        const int wide = cols + int(rng.bounded(60));
        m.resize(wide, rows + int(rng.bounded(3)));
        QCOMPARE(logicalLines(m), before);
        m.resize(cols, rows);
        QCOMPARE(logicalLines(m), before);
        const TerminalPoint cursor = m.cursor();
        QVERIFY(cursor.row >= 0 && cursor.row < m.rows() && cursor.col >= 0 &&
                cursor.col < m.cols());
    }
}

// What a selection copies: a line the terminal wrapped comes out whole.
void TestReflow::copiedTextJoinsWrappedRows_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("lastRow");
    QTest::addColumn<int>("lastCol");
    QTest::addColumn<QString>("copied");

    // The model is 4 by 4, so the letters take three rows. The end of a selection is inclusive and
    // may lie behind the text: row 2 holds just "ij", and nothing is added for the rest.
    QTest::newRow("wrapped") << QByteArray("abcdefghij") << 2 << 3 << "abcdefghij";
    QTest::newRow("line end at the edge") << QByteArray("abcd\r\nef") << 1 << 3 << "abcd\nef";
    // Blanks that were written in the last columns of a wrapped row belong to the line and must be
    // copied.
    QTest::newRow("blanks at the wrap are text") << QByteArray("ab  cd") << 1 << 3 << "ab  cd";
    // Here the last column is blank because the wide character did not fit. Unlike written blanks,
    // it must not show up in the copy.
    QTest::newRow("room a wide character left")
        << QByteArray("abc\xe4\xb8\xad") << 1 << 3 << QString::fromUtf8("abc\xe4\xb8\xad");
    QTest::newRow("wrapped, then a line end")
        << QByteArray("abcdef\r\nxy") << 2 << 3 << "abcdef\nxy";
    // A wrapped row at the end of the selection adds no line end and takes nothing from the next
    // row.
    QTest::newRow("selection ends on the wrapped row")
        << QByteArray("abcdefgh") << 0 << 3 << "abcd";
}

void TestReflow::copiedTextJoinsWrappedRows()
{
    QFETCH(QByteArray, input);
    QFETCH(int, lastRow);
    QFETCH(int, lastCol);
    QFETCH(QString, copied);

    TerminalModel m(4, 4, 100);
    m.write(input);
    QCOMPARE(m.text({0, 0}, {lastRow, lastCol}), copied);
}

// The model needs no window, so a QCoreApplication is enough. The moc file is included because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestReflow)
#include "tst_reflow.moc"
