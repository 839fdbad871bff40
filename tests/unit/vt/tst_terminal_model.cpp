/*
 * Feeds raw terminal bytes to TerminalModel and checks what a user or a program would see of the
 * result: text, cells, cursor, scroll-back, selection, signals and the bytes sent back. A test
 * builds its own model, or for one test a bare TerminalScrollback, so nothing carries over from
 * one test to the next. Input goes in through write(), and replies, pastes and key presses come
 * out through the output handler, which has to be set before they are triggered. The helpers in
 * the unnamed namespaces turn a model into string lists or compare rows, so that whole screens can
 * be checked in one step.
 */
#include "vt/terminal_model.h"
#include "vt/terminal_scrollback.h"
#include "vt/terminal_selection.h"

#include <QSignalSpy>
#include <QTest>
#include <malloc.h>

namespace {

QStringList screenLines(const TerminalModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rows(); ++r)
        out << m.lineText(m.scrollbackCount() + r);
    return out;
}

// Screen lines up to the last non-empty one, so expectations stay short.
QStringList trimmedScreen(const TerminalModel &m)
{
    // Blank lines above or between text stay, since their position is part of what is tested. A
    // blank screen gives an empty list.
    QStringList out = screenLines(m);
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Everything a view or a copy can see: every cell of scroll-back and screen
// with its colours and attributes, the clusters, the cursor and the title.
QStringList modelState(const TerminalModel &m)
{
    // One string per line, then the cursor and the title, so two models can be compared with a
    // single == and a difference shows up as readable text.
    QStringList out;
    for (int l = 0; l < m.lineCount(); ++l) {
        const TerminalRow &row = m.line(l);
        QString line;
        // Default cells at the end of a row are left out, so a row that stores them equals one
        // that does not. A blank cell with a coloured background differs from TerminalCell{} and
        // stays in.
        int width = int(row.cells.size());
        while (width > 0 && row.cells[width - 1] == TerminalCell{})
            --width;
        for (int c = 0; c < width; ++c) {
            const TerminalCell &cell = row.cells[c];
            line += QStringLiteral("%1/%2/%3/%4 ")
                        .arg(uint(cell.ch), 0, 16)
                        .arg(cell.fg, 0, 16)
                        .arg(cell.bg, 0, 16)
                        .arg(cell.attrs, 0, 16);
        }
        for (const auto &cluster : row.clusters)
            line += QStringLiteral("+%1:%2").arg(cluster.first).arg(cluster.second.size());
        out << line;
    }
    out << QStringLiteral("cursor %1,%2").arg(m.cursor().row).arg(m.cursor().col);
    out << QStringLiteral("title ") + m.title();
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared here. A slot whose name ends in
// _data is not a test of its own: it fills the table for the slot of the same name, which then
// runs once per row and reads the row with QFETCH.
class TestTerminalModel : public QObject
{
    Q_OBJECT

private slots:
    void screenText_data();
    void screenText();
    void cellAttributes_data();
    void cellAttributes();
    void utf8SplitAcrossWrites_data();
    void utf8SplitAcrossWrites();
    void defaults();
    void scrollbackKeepsLastThousandLines();
    void scrollbackKeepsEveryCell_data();
    void scrollbackKeepsEveryCell();
    void scrollbackGivesLinesBack_data();
    void scrollbackGivesLinesBack();
    void scrollbackOfTenThousandLinesIsSmall();
    void scrollbackLengthChanges_data();
    void scrollbackLengthChanges();
    void fullScreenAppsDoNotFillScrollback();
    void selectionText_data();
    void selectionText();
    void selectionFollowsScrolledText();
    void wholeBufferText();
    void bracketedPaste_data();
    void bracketedPaste();
    void keys_data();
    void keys();
    void resizeReachesHandlerAndKeepsText();
    void clearAndHome();
    void titleBellAndMouse();
    void damageMarksChangedRows();
    void answersDeviceAttributes();
    void textFastPath_data();
    void textFastPath();
    void hostileOutput_data();
    void hostileOutput();
    void writeFromASlotWaitsForTheParser();
};

// Rows of input, the screen without its blank tail, and the cursor after the write. Escape
// sequences count rows and columns from 1, the expected cursor from 0.
void TestTerminalModel::screenText_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("screen");
    QTest::addColumn<int>("cursorRow");
    QTest::addColumn<int>("cursorCol");

    // 20 columns by 5 rows.
    QTest::newRow("plain") << QByteArray("hello") << QStringList{"hello"} << 0 << 5;
    QTest::newRow("crlf") << QByteArray("a\r\nb") << QStringList{"a", "b"} << 1 << 1;
    // A line feed moves down without going back to column 0, so "cd" starts at column 2 and the
    // cursor ends at 4.
    QTest::newRow("lf keeps column") << QByteArray("ab\ncd") << QStringList{"ab", "  cd"} << 1 << 4;
    // Row 3, column 5 is row 2, column 4 counted from 0; printing X moves the cursor on to column
    // 5.
    QTest::newRow("cup") << QByteArray("\x1b[3;5HX") << QStringList{"", "", "    X"} << 2 << 5;
    QTest::newRow("cub overwrite") << QByteArray("abc\x1b[2DZ") << QStringList{"aZc"} << 0 << 2;
    QTest::newRow("backspace") << QByteArray("ab\bX") << QStringList{"aX"} << 0 << 2;
    // The first tab stop is at column 8, so b lands there and the cursor ends at 9.
    QTest::newRow("tab") << QByteArray("a\tb") << QStringList{"a       b"} << 0 << 9;
    // Column 3 is index 2. Erasing from there clears c to f and does not move the cursor.
    QTest::newRow("el to end") << QByteArray("abcdef\x1b[3G\x1b[K") << QStringList{"ab"} << 0 << 2;
    // Erasing to the start includes the cell under the cursor: at index 3, cells 0 to 3 go blank
    // and "ef" stays.
    QTest::newRow("el to start") << QByteArray("abcdef\x1b[4G\x1b[1K") << QStringList{"    ef"} << 0
                                 << 3;
    // Erasing the whole screen leaves the cursor where it was, at row 1, column 3.
    QTest::newRow("ed all") << QByteArray("abc\r\ndef\x1b[2J") << QStringList{} << 1 << 3;
    // From row 1, column 1 on, the rest of that row and the row below are erased; "abc" and the d
    // before the cursor stay.
    QTest::newRow("ed below") << QByteArray("abc\r\ndef\r\nghi\x1b[2;2H\x1b[J")
                              << QStringList{"abc", "d"} << 1 << 1;
    // 25 letters on 20 columns: 20 fill the first row and 5 go on in the next.
    QTest::newRow("autowrap") << QByteArray("abcdefghijklmnopqrstuvwxy")
                              << QStringList{"abcdefghijklmnopqrst", "uvwxy"} << 1 << 5;
    QTest::newRow("scroll") << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6")
                            << QStringList{"2", "3", "4", "5", "6"} << 4 << 1;
    // Rows 2 to 4 form the region. a, b and c fill it, and the line feed before d scrolls just
    // those rows, so a is dropped while "top" and "bot" stay in place.
    QTest::newRow("scroll region")
        << QByteArray("\x1b[2;4r\x1b[1;1Htop\x1b[5;1Hbot\x1b[2;1Ha\r\nb\r\nc\r\nd")
        << QStringList{"top", "b", "c", "d", "bot"} << 3 << 1;
    // Moving up from the region's top row scrolls the region down instead: x goes from row 1 to
    // row 2 and the cursor stays on row 1.
    QTest::newRow("reverse index at region top")
        << QByteArray("\x1b[2;4r\x1b[2;1Hx\x1b[2;1H\x1bM") << QStringList{"", "", "x"} << 1 << 0;
    QTest::newRow("insert chars") << QByteArray("abcdef\x1b[1G\x1b[2@") << QStringList{"  abcdef"}
                                  << 0 << 0;
    QTest::newRow("delete chars") << QByteArray("abcdef\x1b[1G\x1b[2P") << QStringList{"cdef"} << 0
                                  << 0;
    QTest::newRow("insert line") << QByteArray("a\r\nb\r\nc\x1b[2;1H\x1b[L")
                                 << QStringList{"a", "", "b", "c"} << 1 << 0;
    QTest::newRow("delete line") << QByteArray("a\r\nb\r\nc\x1b[1;1H\x1b[M")
                                 << QStringList{"b", "c"} << 0 << 0;
    // The alternate screen starts blank, so nothing of "main" shows behind "ALT".
    QTest::newRow("alt screen") << QByteArray("main\x1b[?1049h\x1b[HALT") << QStringList{"ALT"} << 0
                                << 3;
    // Leaving the alternate screen brings back both the text and the cursor position after "main",
    // column 4.
    QTest::newRow("alt screen left")
        << QByteArray("main\x1b[?1049h\x1b[HALT\x1b[?1049l") << QStringList{"main"} << 0 << 4;
    // Two wide characters take two columns each and x takes one, so the cursor is at 5.
    QTest::newRow("wide cjk") << QByteArray("中文x") << QStringList{"中文x"} << 0 << 5;
    QTest::newRow("emoji two cells") << QByteArray("😀a") << QStringList{"😀a"} << 0 << 3;
    // 19 letters leave one free column, too few for a wide character. It moves to the next row
    // whole and the last cell stays blank.
    QTest::newRow("wide wraps whole") << QByteArray("abcdefghijklmnopqrs中")
                                      << QStringList{"abcdefghijklmnopqrs", "中"} << 1 << 2;
    // Column 2 is the right half of the wide character. Overwriting it must blank the left half
    // too, or half a character would remain.
    QTest::newRow("overwrite half of wide")
        << QByteArray("中\x1b[2Gx") << QStringList{" x"} << 0 << 2;
    // The accent joins the cell of the e and takes no column of its own, so the cursor ends at 2.
    QTest::newRow("combining mark")
        << QByteArray("e\xcc\x81!") << QStringList{"e\u0301!"} << 0 << 2;
    // The byte 0xff cannot occur in UTF-8 and becomes one U+FFFD. The literal is in two parts
    // because b is a hex digit and would be read as part of the escape.
    QTest::newRow("malformed byte") << QByteArray("a\xff"
                                                  "b")
                                    << QStringList{"a\ufffdb"} << 0 << 3;
    // Two bytes of a three-byte character, cut off by z, give a single U+FFFD; the z itself must
    // not be swallowed.
    QTest::newRow("truncated sequence")
        << QByteArray("\xe4\xb8z") << QStringList{"\ufffdz"} << 0 << 2;
    // Continuation bytes without a lead byte are replaced one by one, unlike the cut sequence
    // above.
    QTest::newRow("lone continuation")
        << QByteArray("\x80\x80ok") << QStringList{"\ufffd\ufffdok"} << 0 << 4;
}

// The input goes in as one write, so the parser sees whole sequences; splits between writes are
// tested separately.
void TestTerminalModel::screenText()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, screen);
    QFETCH(int, cursorRow);
    QFETCH(int, cursorCol);

    TerminalModel m(20, 5);
    m.write(input);
    QCOMPARE(trimmedScreen(m), screen);
    QCOMPARE(m.cursor().row, cursorRow);
    QCOMPARE(m.cursor().col, cursorCol);
}

// Rows give the input, the column to look at on the first screen row, and the character, colours
// and attributes expected in that cell.
void TestTerminalModel::cellAttributes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("col");
    QTest::addColumn<uint>("ch");
    QTest::addColumn<uint>("fg");
    QTest::addColumn<uint>("bg");
    QTest::addColumn<uint>("attrs");

    using namespace TerminalAttr;
    const uint none = TerminalColor::Default;
    QTest::newRow("default") << QByteArray("X") << 0 << uint('X') << none << none << 0u;
    QTest::newRow("red") << QByteArray("\x1b[31mR") << 0 << uint('R') << TerminalColor::indexed(1)
                         << none << 0u;
    // Codes 90 to 97 are the bright colours, which follow the eight normal ones: 92 - 90 + 8 = 10.
    QTest::newRow("bright green") << QByteArray("\x1b[92mG") << 0 << uint('G')
                                  << TerminalColor::indexed(10) << none << 0u;
    QTest::newRow("blue background")
        << QByteArray("\x1b[44mB") << 0 << uint('B') << none << TerminalColor::indexed(4) << 0u;
    QTest::newRow("256 colour") << QByteArray("\x1b[38;5;200mX") << 0 << uint('X')
                                << TerminalColor::indexed(200) << none << 0u;
    QTest::newRow("256 background") << QByteArray("\x1b[48;5;17mX") << 0 << uint('X') << none
                                    << TerminalColor::indexed(17) << 0u;
    QTest::newRow("true colour") << QByteArray("\x1b[38;2;10;20;30mX") << 0 << uint('X')
                                 << TerminalColor::rgb(10, 20, 30) << none << 0u;
    QTest::newRow("true background") << QByteArray("\x1b[48;2;1;2;3mX") << 0 << uint('X') << none
                                     << TerminalColor::rgb(1, 2, 3) << 0u;
    QTest::newRow("attributes") << QByteArray("\x1b[1;3;4;7;9mX") << 0 << uint('X') << none << none
                                << uint(Bold | Italic | Underline | Reverse | Strike);
    // SGR 21 has to set DoubleUnderline by itself, without the plain Underline bit.
    QTest::newRow("double underline")
        << QByteArray("\x1b[21mX") << 0 << uint('X') << none << none << uint(DoubleUnderline);
    // Code 0 undoes bold, foreground and background together, so X looks as if nothing had been
    // set.
    QTest::newRow("reset") << QByteArray("\x1b[1;31;42m\x1b[0mX") << 0 << uint('X') << none << none
                           << 0u;
    QTest::newRow("bold off") << QByteArray("\x1b[1m\x1b[22mX") << 0 << uint('X') << none << none
                              << 0u;
    // Column 5 has had no text. Erasing the line still gives the cell the current background, with
    // character 0 and the default foreground.
    QTest::newRow("erase uses background")
        << QByteArray("\x1b[44m\x1b[2K") << 5 << 0u << none << TerminalColor::indexed(4) << 0u;
    // A wide character is stored in its left cell. The right cell holds character 0 and the
    // WideRight mark, so a reader of the cells can skip it.
    QTest::newRow("wide left half")
        << QByteArray("中") << 0 << uint(U'中') << none << none << uint(WideLeft);
    QTest::newRow("wide right half")
        << QByteArray("中") << 1 << 0u << none << none << uint(WideRight);
}

void TestTerminalModel::cellAttributes()
{
    QFETCH(QByteArray, input);
    QFETCH(int, col);
    QFETCH(uint, ch);
    QFETCH(uint, fg);
    QFETCH(uint, bg);
    QFETCH(uint, attrs);

    TerminalModel m(20, 5);
    m.write(input);
    const TerminalCell &cell = m.screenRow(0).cells.at(col);
    QCOMPARE(uint(cell.ch), ch);
    QCOMPARE(cell.fg, fg);
    QCOMPARE(cell.bg, bg);
    QCOMPARE(uint(cell.attrs), attrs);
}

// The first write ends in the middle of a UTF-8 character. The decoder has to hold those bytes
// until the next write, not replace them with U+FFFD.
void TestTerminalModel::utf8SplitAcrossWrites_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("line");

    QTest::newRow("alone") << QByteArray("\xe4\xb8") << QByteArray("\xad!")
                           << QStringLiteral("中!");
    QTest::newRow("after text") << QByteArray("abc\xe4") << QByteArray("\xb8\xad!")
                                << QStringLiteral("abc中!");
    // The first write puts the e on the screen; the accent completed by the second write must
    // still join that cell.
    QTest::newRow("combining mark after text")
        << QByteArray("abcde\xcc") << QByteArray("\x81z") << QStringLiteral("abcde\u0301z");
    // Three bytes of a four-byte character wait for the last one.
    QTest::newRow("four bytes") << QByteArray("ok \xf0\x9f\x98") << QByteArray("\x80")
                                << QStringLiteral("ok 😀");
}

void TestTerminalModel::utf8SplitAcrossWrites()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, line);

    TerminalModel m(20, 5);
    m.write(first);
    m.write(second);
    QCOMPARE(m.lineText(0), line);
}

// A model built without arguments. lineCount() covers scroll-back and screen together, so with
// nothing scrolled off it equals the 24 rows.
void TestTerminalModel::defaults()
{
    TerminalModel m;
    QCOMPARE(m.cols(), 80);
    QCOMPARE(m.rows(), 24);
    QCOMPARE(m.scrollbackCapacity(), 10000);
    QCOMPARE(m.scrollbackCount(), 0);
    QCOMPARE(m.lineCount(), 24);
}

void TestTerminalModel::scrollbackLengthChanges_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("printed");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("kept");
    // 24 rows: of N printed lines (and the cursor line), N - 23 scroll off.
    QTest::newRow("shrink keeps the newest") << 100 << 123 << 40 << 40;
    // 73 - 23 = 50 lines fill the ring exactly. A longer ring must keep them all.
    QTest::newRow("grow keeps everything") << 50 << 73 << 500 << 50;
    // 33 - 23 = 10 lines in a ring for 100: the part not yet used must not turn into lines when
    // the length changes.
    QTest::newRow("grow before the ring is full") << 100 << 33 << 1000 << 10;
    // A length of 0 drops the whole scroll-back and leaves the screen alone.
    QTest::newRow("none") << 100 << 123 << 0 << 0;
    // The length asked for is cut to MaxScrollback, and the 10 lines stay.
    QTest::newRow("past the maximum") << 10 << 33 << 1000000 << 10;
}

// Fills the ring, notes its newest line and the screen, changes the length, and checks that the
// loss was at the old end. Then it prints more lines to see that the ring still works with its new
// length.
void TestTerminalModel::scrollbackLengthChanges()
{
    QFETCH(int, before);
    QFETCH(int, printed);
    QFETCH(int, after);
    QFETCH(int, kept);
    TerminalModel m(80, 24, before);
    QSignalSpy cleared(&m, &TerminalModel::scrollbackCleared);
    for (int i = 1; i <= printed; ++i)
        m.write("line " + QByteArray::number(i) + "\r\n");
    const QString newestKept = m.lineText(m.scrollbackCount() - 1);
    // firstLineNumber() is the absolute number of the oldest line kept, so the newest scroll-back
    // line is count - 1 further on.
    const qint64 newestNumber = m.firstLineNumber() + m.scrollbackCount() - 1;
    const QStringList screen = m.lines().mid(m.scrollbackCount());

    m.setScrollbackCapacity(after);
    // The cast gives std::min two arguments of one type.
    QCOMPARE(m.scrollbackCapacity(), std::min(after, int(TerminalModel::MaxScrollback)));
    QCOMPARE(m.scrollbackCount(), kept);
    QCOMPARE(m.lines().mid(m.scrollbackCount()), screen);
    // min(before, printed - 23) is how many lines there were before the change. The signal is
    // expected once when some of them were dropped: 40 < 100 gives 1, while 50 < 50 gives 0.
    QCOMPARE(cleared.count(), kept < std::min(before, printed - 23) ? 1 : 0);
    if (kept > 0) {
        // The same line keeps its absolute number.
        QCOMPARE(m.lineText(kept - 1), newestKept);
        // Lines dropped at the old end raise firstLineNumber() by the same amount. Shrinking from
        // 100 to 40 raises it by 60, so first + 39 now names the line that first + 99 named
        // before.
        QCOMPARE(m.firstLineNumber() + kept - 1, newestNumber);
    }
    // Output goes on into the new length: each line pushes one more off.
    const int more = 300;
    for (int i = 1; i <= more; ++i)
        m.write("more " + QByteArray::number(i) + "\r\n");
    // Shrunk to 40 the ring stays full at 40; grown to 500 it holds 50 + 300 = 350.
    QCOMPARE(m.scrollbackCount(), std::min(m.scrollbackCapacity(), kept + more));
}

namespace {

// Stricter than modelState(): trailing default cells count, so rows of different length are not
// the same, and the wrapped flag has to match as well.
bool sameRow(const TerminalRow &a, const TerminalRow &b)
{
    return a.cells == b.cells && a.clusters == b.clusters && a.wrapped == b.wrapped;
}

// Builds a cell directly, without a parser, so tests can use values that no output would produce.
// What is not passed is 0.
TerminalCell cellOf(char32_t ch, uint32_t fg = 0, uint32_t bg = 0, uint16_t attrs = 0)
{
    TerminalCell c;
    c.ch = ch;
    c.fg = fg;
    c.bg = bg;
    c.attrs = attrs;
    return c;
}

} // namespace

// Lines that scroll off keep every cell as it was on the screen: characters,
// colours, attributes, links, wide halves, clusters and the row's length.
void TestTerminalModel::scrollbackKeepsEveryCell_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("plain") << QByteArray("hello world");
    QTest::newRow("colours") << QByteArray(
        "\x1b[31mred\x1b[1;38;5;90mbold\x1b[38;2;1;2;3;48;2;4;5;6mrgb\x1b[m end");
    QTest::newRow("underline colour and styles")
        << QByteArray("\x1b[4:3;58;5;200mcurly\x1b[0;7;9;53;2mrev\x1b[m.");
    QTest::newRow("wide and combining") << QByteArray("中文 e\xcc\x81 \xf0\x9f\x98\x80 x");
    // The erase colours the rest of the row, so its trailing blanks are not default cells and may
    // not be trimmed away.
    QTest::newRow("erased with a background") << QByteArray("\x1b[44mab\x1b[K\x1b[m");
    QTest::newRow("hyperlink") << QByteArray(
        "\x1b]8;;http://127.0.0.1/\x1b\\link\x1b]8;;\x1b\\ after");
    // The cursor jumps over cells without writing them, so the row has untouched gaps between its
    // text and a coloured blank.
    QTest::newRow("gap of blanks") << QByteArray("a\x1b[10Cb\x1b[3C\x1b[41m \x1b[m");
    // 85 characters on 40 columns fill two rows and put 5 characters in a third, so the wrapped
    // flag is tested along with full rows.
    QTest::newRow("whole lines") << QByteArray(QByteArray(40, 'x') + QByteArray(45, 'y'));
    // The wide character does not fit in the one column left and wraps, leaving the last cell of a
    // full-looking row blank.
    QTest::newRow("wide at the right edge") << QByteArray(QByteArray(39, '-') + "中");
    // Rows that were not written to must come back as they were too.
    QTest::newRow("empty") << QByteArray();
}

// Copies the screen rows before they scroll off and compares them with the same rows read back
// from the scroll-back.
void TestTerminalModel::scrollbackKeepsEveryCell()
{
    QFETCH(QByteArray, output);
    TerminalModel m(40, 5, 100);
    m.write(output);
    std::vector<TerminalRow> before;
    for (int r = 0; r < m.rows(); ++r)
        before.push_back(m.screenRow(r));
    // From the bottom row, five line feeds push all five rows off. The scroll-back was empty until
    // then, so screen row r becomes line r.
    m.write(QByteArrayLiteral("\x1b[5;1H\n\n\n\n\n"));
    QCOMPARE(m.scrollbackCount(), 5);
    for (int r = 0; r < 5; ++r) {
        QVERIFY2(sameRow(m.line(r), before[size_t(r)]), qPrintable(QString::number(r)));
        // Read again, after the others: the same.
        QVERIFY(sameRow(m.line(r), before[size_t(r)]));
    }
}

// Straight into the ring: rows no parser makes (characters past Unicode's
// range) come back as exactly, and the newest line leaves first.
void TestTerminalModel::scrollbackGivesLinesBack_data()
{
    // A number that picks the kind of row the test builds, because the rows are made cell by cell
    // and not from output.
    QTest::addColumn<int>("kind");
    QTest::newRow("ascii in runs") << 0;
    QTest::newRow("code points past Unicode") << 1;
    QTest::newRow("clusters") << 2;
    QTest::newRow("trailing default cells") << 3;
}

// Pushes four rows into a ring for three, then reads the rest by index and takes them out again,
// comparing with the originals.
void TestTerminalModel::scrollbackGivesLinesBack()
{
    QFETCH(int, kind);
    std::vector<TerminalRow> rows;
    for (int i = 0; i < 4; ++i) {
        TerminalRow row;
        // The rows are 30, 31, 32 and 33 cells long, so a row returned in the wrong place is
        // noticed even when the cells are alike.
        for (int c = 0; c < 30 + i; ++c) {
            switch (kind) {
            case 0:
                // The colour changes after five cells and the attribute stays, which gives runs of
                // equal style with changing characters.
                row.cells.push_back(cellOf(char32_t('a' + c % 26),
                                           TerminalColor::indexed(uint8_t(c / 5)), 0,
                                           TerminalAttr::Bold));
                break;
            case 1:
                // Far above 0x10FFFF, the last Unicode code point, yet within 32 bits: the ring
                // must store the value as it is.
                row.cells.push_back(cellOf(char32_t(0x7fffff00u + c), TerminalColor::rgb(1, 2, 3)));
                break;
            case 2:
                row.cells.push_back(cellOf(U'e'));
                break;
            default:
                // Coloured cells followed by 25 default ones. The row must return at full length,
                // not cut after its last visible cell.
                row.cells.push_back(c < 5 + i ? cellOf(U'z', 0, TerminalColor::indexed(4))
                                              : TerminalCell{});
                break;
            }
        }
        // One cluster at a fixed column and one that moves with the row; the second has two marks,
        // so clusters of different length are covered.
        if (kind == 2)
            row.clusters = {{3, U"\u0301"}, {7 + i, U"\u0300\u0302"}};
        rows.push_back(row);
    }
    TerminalScrollback ring(3);
    for (const auto &row : rows) {
        // push() empties the row it is given, as checked below, so it gets a copy and the original
        // stays for comparing.
        TerminalRow copy = row;
        ring.push(copy);
        QVERIFY(copy.cells.empty());
    }
    QCOMPARE(ring.count(), 3);
    // Index 0 is the oldest row left. The fourth push dropped rows[0], so at(0) must equal
    // rows[1].
    for (int i = 0; i < 3; ++i)
        QVERIFY(sameRow(ring.at(i), rows[size_t(i + 1)]));
    // Taken from the newest end the order is reversed: rows[3], rows[2], rows[1], and then the
    // ring is empty.
    for (int i = 3; i >= 1; --i)
        QVERIFY(sameRow(ring.popNewest(), rows[size_t(i)]));
    QCOMPARE(ring.count(), 0);
}

// 10,000 lines of 120 characters in colour, all kept: the lines take a few
// bytes per character, not the size of a whole cell each.
void TestTerminalModel::scrollbackOfTenThousandLinesIsSmall()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's allocator keeps its own books");
#endif
    TerminalModel m(200, 50, 10000);
    QByteArray out;
    // Bytes in use on the heap, read after the model is built, so its fixed cost is not counted.
    const size_t heapBefore = mallinfo2().uordblks;
    for (int i = 1; i <= 10050; ++i) {
        // A different colour from line to line and a switch to bold inside the line, so the rows
        // do not all share one style.
        out += "\x1b[3" + QByteArray::number(i % 8) + "m" +
               QByteArray::number(i).rightJustified(6, '0') + " \x1b[1m";
        for (int j = 0; j < 22; ++j)
            out += "word ";
        out += "\x1b[0m tail\r\n";
        // Written in pieces of about 64 KiB, so the whole output is not held in memory next to the
        // lines being measured.
        if (out.size() > 65536) {
            m.write(out);
            out.clear();
        }
    }
    m.write(out);
    QCOMPARE(m.scrollbackCount(), 10000);
    QCOMPARE(m.lineText(0).left(13), QStringLiteral("000002 word w"));
    QCOMPARE(m.lineText(9999).left(13), QStringLiteral("010001 word w"));
    const double mib = double(mallinfo2().uordblks - heapBefore) / (1024 * 1024);
    qInfo("scroll-back of 10,000 lines: %.2f MiB of heap", mib);
    // A line has 6 + 1 + 110 + 5 = 122 characters, so 8 MiB over 10,000 lines allows just under 7
    // bytes per character.
    QVERIFY2(mib < 8.0, qPrintable(QString::number(mib)));
}

// More lines than the ring holds, in a single write: the oldest must go and the order must hold
// across the border to the screen.
void TestTerminalModel::scrollbackKeepsLastThousandLines()
{
    TerminalModel m(80, 24, 1000);
    QByteArray out;
    for (int i = 1; i <= 1500; ++i)
        out += "line " + QByteArray::number(i) + "\r\n";
    m.write(out);
    // 1500 lines and the empty cursor line: 1477 have left the 24-row screen.
    QCOMPARE(m.scrollbackCount(), 1000);
    const QStringList all = m.lines();
    QCOMPARE(all.size(), 1024);
    QCOMPARE(all.first(), QStringLiteral("line 478"));
    QCOMPARE(all.at(999), QStringLiteral("line 1477"));
    QCOMPARE(all.at(1000), QStringLiteral("line 1478"));
    QCOMPARE(all.at(1022), QStringLiteral("line 1500"));
    // The last line break left the cursor on an empty row, which counts as a line.
    QCOMPARE(all.last(), QString());
}

// Lines that scroll off the alternate screen, or out of a region below the top row, are redrawn
// parts of a program's screen and not history, so they must not reach the scroll-back.
void TestTerminalModel::fullScreenAppsDoNotFillScrollback()
{
    TerminalModel m(20, 5);
    m.write(QByteArray("\x1b[?1049h"));
    for (int i = 0; i < 20; ++i)
        m.write(QByteArray("x\r\n"));
    QCOMPARE(m.scrollbackCount(), 0);
    // A scroll region that does not start at the top keeps nothing either.
    m.write(QByteArray("\x1b[?1049l\x1b[2;5r\x1b[5;1H"));
    // The cursor is at the bottom of the region, so line breaks scroll rows 2 to 5 while row 1
    // stays.
    for (int i = 0; i < 20; ++i)
        m.write(QByteArray("y\r\n"));
    QCOMPARE(m.scrollbackCount(), 0);
}

// Lines count from the top of the screen and columns from 0. The end column is included: 6 to 10
// is "world", five characters.
void TestTerminalModel::selectionText_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("fromLine");
    QTest::addColumn<int>("fromCol");
    QTest::addColumn<int>("toLine");
    QTest::addColumn<int>("toCol");
    QTest::addColumn<QString>("expected");

    // The modes are stored as int, so the enum needs no registration as a table type; the test
    // casts them back.
    const int ch = int(TerminalSelection::Mode::Character);
    const int word = int(TerminalSelection::Mode::Word);
    const int line = int(TerminalSelection::Mode::Line);
    QTest::newRow("within a line") << ch << 0 << 6 << 0 << 10 << "world";
    // The same ends in reverse order must give the same text, as when dragging to the left.
    QTest::newRow("backwards") << ch << 0 << 10 << 0 << 6 << "world";
    QTest::newRow("across lines") << ch << 0 << 6 << 1 << 5 << "world\nsecond";
    // The selection goes on to column 19, past the end of the text, and the blanks there are not
    // copied.
    QTest::newRow("past line end") << ch << 1 << 7 << 1 << 19 << "line";
    QTest::newRow("word") << word << 0 << 2 << 0 << 2 << "hello";
    // Column 7 is inside the path. Slashes count as part of a word, so the whole path is taken.
    QTest::newRow("word path") << word << 2 << 7 << 2 << 7 << "/usr/local/bin";
    // Both ends grow to whole words: column 1 reaches back to the h, column 8 forward to the d.
    QTest::newRow("two words") << word << 0 << 1 << 0 << 8 << "hello world";
    QTest::newRow("line") << line << 1 << 3 << 1 << 3 << "second line";
    QTest::newRow("lines") << line << 0 << 3 << 1 << 0 << "hello world\nsecond line";
    // Columns 0 to 3 are two wide characters. Their right halves add nothing to the text.
    QTest::newRow("wide chars") << ch << 3 << 0 << 3 << 3 << "中文";
}

void TestTerminalModel::selectionText()
{
    QFETCH(int, mode);
    QFETCH(int, fromLine);
    QFETCH(int, fromCol);
    QFETCH(int, toLine);
    QFETCH(int, toCol);
    QFETCH(QString, expected);

    TerminalModel m(20, 5);
    m.write(QByteArray("hello world\r\nsecond line\r\ncd to /usr/local/bin now\r\n中文ok"));
    // The third line wraps; the fourth line of text lands on screen row 4.
    const int wideRow = 4;
    if (fromLine == 3)
        fromLine = toLine = wideRow;
    TerminalSelection sel;
    // Selection points use absolute line numbers. This is the number of the top screen row.
    const qint64 base = m.firstLineNumber() + m.scrollbackCount();
    sel.start(m, {base + fromLine, fromCol}, TerminalSelection::Mode(mode));
    sel.extend(m, {base + toLine, toCol});
    QCOMPARE(sel.text(m), expected);
}

// The selection remembers an absolute line number, not a screen row, so it has to stay on its text
// when that moves into the scroll-back.
void TestTerminalModel::selectionFollowsScrolledText()
{
    TerminalModel m(20, 3);
    m.write(QByteArray("keep me\r\nb\r\nc"));
    TerminalSelection sel;
    const qint64 first = m.firstLineNumber();
    sel.start(m, {first, 0}, TerminalSelection::Mode::Line);
    QCOMPARE(sel.text(m), QStringLiteral("keep me"));
    // Two more lines on a full three-row screen push "keep me" and b off the top.
    m.write(QByteArray("\r\nd\r\ne"));
    QCOMPARE(m.scrollbackCount(), 2);
    QCOMPARE(sel.text(m), QStringLiteral("keep me"));
    sel.clear();
    QCOMPARE(sel.text(m), QString());
}

// Four lines on three rows: the text has to join scroll-back and screen without a gap or a
// repeated line, and without a line break at the end.
void TestTerminalModel::wholeBufferText()
{
    TerminalModel m(20, 3);
    m.write(QByteArray("one\r\ntwo\r\nthree\r\nfour"));
    QCOMPARE(m.scrollbackCount(), 1);
    QCOMPARE(m.allText(), QStringLiteral("one\ntwo\nthree\nfour"));
    QCOMPARE(m.lines(), (QStringList{"one", "two", "three", "four"}));
}

// Rows give output that sets the paste mode, the pasted text, and the bytes the program should
// get. A line break is sent as a carriage return, the byte the Enter key sends.
void TestTerminalModel::bracketedPaste_data()
{
    QTest::addColumn<QByteArray>("modes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("off") << QByteArray() << "ls -l\n" << QByteArray("ls -l\r");
    // A CR LF pair is one line break and gives one carriage return, not two.
    QTest::newRow("off crlf") << QByteArray() << "a\r\nb" << QByteArray("a\rb");
    QTest::newRow("on") << QByteArray("\x1b[?2004h") << "ls -l\n"
                        << QByteArray("\x1b[200~ls -l\r\x1b[201~");
    QTest::newRow("on then off") << QByteArray("\x1b[?2004h\x1b[?2004l") << "x" << QByteArray("x");
    // An end marker inside the text would close the paste early and the rest would count as typed,
    // so it is taken out.
    QTest::newRow("marker inside text") << QByteArray("\x1b[?2004h") << "a\x1b[201~rm -rf ~\n"
                                        << QByteArray("\x1b[200~arm -rf ~\r\x1b[201~");
    // Removing the inner marker joins "\x1b[20" and "1~" into a new one. One pass over the text is
    // not enough; no marker may be left at the end.
    QTest::newRow("marker rebuilt by removal")
        << QByteArray("\x1b[?2004h") << "\x1b[20\x1b[201~1~rm -rf ~\n"
        << QByteArray("\x1b[200~rm -rf ~\r\x1b[201~");
    // Here it takes three removals: the innermost marker goes, the pieces around it form the next,
    // and that happens once more until just x is left.
    QTest::newRow("marker nested twice")
        << QByteArray("\x1b[?2004h") << "\x1b[2\x1b[20\x1b[201~1~01~x"
        << QByteArray("\x1b[200~x\x1b[201~");
    QTest::newRow("start marker rebuilt")
        << QByteArray("\x1b[?2004h") << "\x1b[20\x1b[200~0~y" << QByteArray("\x1b[200~y\x1b[201~");
    // Taking out the start marker builds an end marker, so the two kinds cannot be handled in
    // separate passes, one after the other.
    QTest::newRow("end marker split by a start marker")
        << QByteArray("\x1b[?2004h") << "a\x1b[2\x1b[200~01~b"
        << QByteArray("\x1b[200~ab\x1b[201~");
    // Markers are removed with the mode off as well. Dropping just the escape characters would
    // leave "[20" and "[201~" behind as text.
    QTest::newRow("marker rebuilt while off")
        << QByteArray() << "\x1b[20\x1b[201~1~z" << QByteArray("z");
    QTest::newRow("utf8") << QByteArray() << "中文" << QByteArray("中文");
    // Text only: no control reaches the program as if typed.
    QTest::newRow("ctrl-c inside, bracketed")
        << QByteArray("\x1b[?2004h") << "sleep 100\x03\nrm -rf ~\n"
        << QByteArray("\x1b[200~sleep 100\rrm -rf ~\r\x1b[201~");
    QTest::newRow("ctrl-c inside, not bracketed")
        << QByteArray() << "sleep 100\x03\x04\x1a" << QByteArray("sleep 100");
    // The escape character goes and the printable rest of the sequence stays, as harmless text.
    QTest::newRow("escape inside") << QByteArray() << "a\x1b[Ab\x1b" << QByteArray("a[Ab");
    // A lone CR and a lone LF both become a carriage return; the tab is passed on unchanged.
    QTest::newRow("tab, carriage return and line feed stay")
        << QByteArray() << "a\tb\rc\nd" << QByteArray("a\tb\rc\rd");
    // The NUL is added as a QChar because it would end a string literal. The controls not listed
    // here are in the rows above: 03, 04, 1a, escape, tab, CR and LF.
    QTest::newRow("every other C0 control")
        << QByteArray("\x1b[?2004h")
        << QString(QChar(0)) + "\x01\x02\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15"
                               "\x16\x17\x18\x19\x1c\x1d\x1e\x1fok"
        << QByteArray("\x1b[200~ok\x1b[201~");
    // U+00A0 comes right after the last C1 control, U+009F, and must still be sent.
    QTest::newRow("DEL and C1 controls")
        << QByteArray() << QStringLiteral("x\u007fy\u0080z\u0085w\u009bq\u009fv\u00a0")
        << QByteArray("xyzwqv\xc2\xa0");
    // Nothing is left to paste, so nothing may be sent, not even an empty pair of markers.
    QTest::newRow("only controls") << QByteArray("\x1b[?2004h") << "\x03\x1b" << QByteArray();
}

// Collects the handler's calls one by one, which shows that a paste goes out as a single piece
// with its markers.
void TestTerminalModel::bracketedPaste()
{
    QFETCH(QByteArray, modes);
    QFETCH(QString, text);
    QFETCH(QByteArray, sent);

    TerminalModel m(20, 5);
    QList<QByteArray> out;
    m.setOutputHandler([&](const QByteArray &b) { out << b; });
    m.write(modes);
    // Drops whatever setting the modes may have sent, so just the paste is checked.
    out.clear();
    m.paste(text);
    if (sent.isEmpty()) {
        QCOMPARE(out, QList<QByteArray>{});
        return;
    }
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first(), sent);
}

// A row holds either a special key or, with key 0, a character in ch.
void TestTerminalModel::keys_data()
{
    QTest::addColumn<QByteArray>("modes");
    QTest::addColumn<int>("key");
    QTest::addColumn<uint>("ch");
    QTest::addColumn<int>("mod");
    QTest::addColumn<QByteArray>("sent");

    const int none = TerminalModNone;
    QTest::newRow("up") << QByteArray() << int(TerminalKey::Up) << 0u << none
                        << QByteArray("\x1b[A");
    // In application cursor mode the arrow keys start with ESC O in place of ESC [.
    QTest::newRow("up app cursor")
        << QByteArray("\x1b[?1h") << int(TerminalKey::Up) << 0u << none << QByteArray("\x1bOA");
    // The modifier is sent as 1 plus its bits, and Ctrl is 4, which makes 5.
    QTest::newRow("ctrl+right") << QByteArray() << int(TerminalKey::Right) << 0u
                                << int(TerminalModCtrl) << QByteArray("\x1b[1;5C");
    QTest::newRow("enter") << QByteArray() << int(TerminalKey::Enter) << 0u << none
                           << QByteArray("\r");
    QTest::newRow("f5") << QByteArray() << int(terminalFunctionKey(5)) << 0u << none
                        << QByteArray("\x1b[15~");
    // Ctrl keeps the low five bits of the letter: 0x63 becomes 0x03.
    QTest::newRow("ctrl+c") << QByteArray() << 0 << uint('c') << int(TerminalModCtrl)
                            << QByteArray("\x03");
    // Alt puts an escape character before what the key would send.
    QTest::newRow("alt+x") << QByteArray() << 0 << uint('x') << int(TerminalModAlt)
                           << QByteArray("\x1bx");
    QTest::newRow("cjk") << QByteArray() << 0 << uint(U'中') << none << QByteArray("中");
}

void TestTerminalModel::keys()
{
    QFETCH(QByteArray, modes);
    QFETCH(int, key);
    QFETCH(uint, ch);
    QFETCH(int, mod);
    QFETCH(QByteArray, sent);

    TerminalModel m(20, 5);
    QByteArray out;
    m.setOutputHandler([&](const QByteArray &b) { out += b; });
    m.write(modes);
    out.clear();
    // Key 0 marks a character row, so sendChar() is tested in place of sendKey().
    if (key)
        m.sendKey(TerminalKey(key), TerminalModifier(mod));
    else
        m.sendChar(ch, TerminalModifier(mod));
    QCOMPARE(out, sent);
}

// Follows one model through a smaller, a larger and a narrower size; later steps depend on the
// text left by earlier ones.
void TestTerminalModel::resizeReachesHandlerAndKeepsText()
{
    TerminalModel m(20, 5);
    QList<QList<int>> calls;
    m.setResizeHandler([&](int c, int r, int pw, int ph) { calls << QList<int>{c, r, pw, ph}; });
    QSignalSpy sizes(&m, &TerminalModel::sizeChanged);
    m.write(QByteArray("1\r\n2\r\n3\r\n4\r\n5"));

    // Columns and rows, then the size in pixels, which the handler must get unchanged and in the
    // same order.
    m.resize(30, 3, 300, 60);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first(), (QList<int>{30, 3, 300, 60}));
    QCOMPARE(sizes.size(), 1);
    QCOMPARE(m.cols(), 30);
    QCOMPARE(m.rows(), 3);
    // The cursor line stays visible; what left the top is in the scroll-back.
    QCOMPARE(screenLines(m), (QStringList{"3", "4", "5"}));
    QCOMPARE(m.scrollbackCount(), 2);
    QCOMPARE(m.cursor().row, 2);

    // Growing brings the lines back.
    m.resize(30, 5, 300, 100);
    QCOMPARE(screenLines(m), (QStringList{"1", "2", "3", "4", "5"}));
    QCOMPARE(m.scrollbackCount(), 0);
    QCOMPARE(m.cursor().row, 4);

    // Narrower re-wraps the line (it goes on in the rows below), and new
    // text uses the new width.
    m.write(QByteArray("\x1b[H\x1b[2Jabcdefghij"));
    // Without a pixel size this time. Ten letters at width 4 need three rows, the first being
    // "abcd".
    m.resize(4, 5);
    QCOMPARE(m.lineText(0), QStringLiteral("abcd"));
    m.write(QByteArray("\x1b[2;1Hwxyz12"));
    QCOMPARE(m.lineText(1), QStringLiteral("wxyz"));
    // The row held "ij" from the re-wrapped line; the overflow of "wxyz12" is written over it.
    QCOMPARE(m.lineText(2), QStringLiteral("12"));
}

// The screen, the scroll-back and the cursor are reset together, so that a session can start as in
// a new window.
void TestTerminalModel::clearAndHome()
{
    TerminalModel m(20, 3);
    m.write(QByteArray("Connecting....\r\nConnected\r\nmore\r\nlines"));
    QVERIFY(m.scrollbackCount() > 0);
    m.clearAndHome();
    QCOMPARE(m.scrollbackCount(), 0);
    QCOMPARE(trimmedScreen(m), QStringList{});
    QCOMPARE(m.cursor().row, 0);
    QCOMPARE(m.cursor().col, 0);
    m.write(QByteArray("$ "));
    // lineText() leaves out the blank at the end although it was printed; the cursor column shows
    // that it was received.
    QCOMPARE(m.lineText(0), QStringLiteral("$"));
    QCOMPARE(m.cursor().col, 2);
}

void TestTerminalModel::titleBellAndMouse()
{
    TerminalModel m(20, 5);
    QSignalSpy title(&m, &TerminalModel::titleChanged);
    QSignalSpy bell(&m, &TerminalModel::bell);
    QSignalSpy mouse(&m, &TerminalModel::mouseModeChanged);
    QByteArray out;
    m.setOutputHandler([&](const QByteArray &b) { out += b; });

    // The BEL here ends the title. It must not ring as well, which the bell count of 1 after the
    // next write confirms.
    m.write(QByteArray("\x1b]0;build: 中文\x07"));
    QCOMPARE(title.size(), 1);
    QCOMPARE(m.title(), QStringLiteral("build: 中文"));

    m.write(QByteArray("\x07"));
    QCOMPARE(bell.size(), 1);

    // No program has asked for the mouse yet, so a click sends nothing.
    m.mouseButton(1, true, TerminalModNone);
    QCOMPARE(out, QByteArray());
    // 1000 asks for clicks and 1006 for the SGR form of the report. The second changes no mode, so
    // one signal is expected.
    m.write(QByteArray("\x1b[?1000h\x1b[?1006h"));
    QCOMPARE(mouse.size(), 1);
    QCOMPARE(m.mouseMode(), TerminalMouseMode::Click);
    // In click mode a move sends nothing, but the position is kept for the next button report.
    m.mouseMove(2, 3, TerminalModNone);
    m.mouseButton(1, true, TerminalModNone);
    // Button 1 is sent as 0, then column and row from 1: column 3 and row 2 become 4 and 3. The M
    // stands for a press.
    QCOMPARE(out, QByteArray("\x1b[<0;4;3M"));
}

void TestTerminalModel::damageMarksChangedRows()
{
    TerminalModel m(20, 5);
    // Clears any damage a new model starts with, so what follows comes from the write alone.
    m.takeDamage();
    QSignalSpy changed(&m, &TerminalModel::contentChanged);
    m.write(QByteArray("\x1b[3;1Hx"));
    QCOMPARE(changed.size(), 1);
    // One flag per screen row. Taking the flags also resets them, which the last check relies on.
    const auto damage = m.takeDamage();
    QCOMPARE(damage.size(), size_t(5));
    QVERIFY(damage[2]);
    QVERIFY(!damage[1]);
    QVERIFY(!damage[4]);
    QVERIFY(!m.hasDamage());
}

// The query is for the cursor position, and the reply counts from 1: a new model answers row 1,
// column 1. It must come out of write() itself, before the call returns.
void TestTerminalModel::answersDeviceAttributes()
{
    TerminalModel m(20, 5);
    QByteArray out;
    m.setOutputHandler([&](const QByteArray &b) { out += b; });
    m.write(QByteArray("\x1b[6n"));
    QCOMPARE(out, QByteArray("\x1b[1;1R"));
}

// Inputs that start, break or change a run of plain text, where drawing the run in one go could
// differ from drawing it glyph by glyph. A cursor row of -1 means that no result is written down
// and the two paths are just compared.
void TestTerminalModel::textFastPath_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("screen");
    QTest::addColumn<int>("cursorRow");
    QTest::addColumn<int>("cursorCol");

    // 20 columns by 5 rows, as screenText.
    QTest::newRow("wrap at the last column")
        << QByteArray("abcdefghijklmnopqrstuvwxyz") << QStringList{"abcdefghijklmnopqrst", "uvwxyz"}
        << 1 << 6;
    // Without autowrap the letters past the edge replace each other in the last column, so z is
    // what remains and the cursor stays at 19.
    QTest::newRow("no autowrap") << QByteArray("\x1b[?7labcdefghijklmnopqrstuvwxyz")
                                 << QStringList{"abcdefghijklmnopqrsz"} << 0 << 19;
    // After 20 letters the cursor waits at the edge and the wrap comes with the next character. A
    // colour change in between must not lose that wrap.
    QTest::newRow("pending wrap, then colour and text")
        << QByteArray("abcdefghijklmnopqrst\x1b[1mUVWXYZ")
        << QStringList{"abcdefghijklmnopqrst", "UVWXYZ"} << 1 << 6;
    // A carriage return cancels the waiting wrap, so the text overwrites the same row.
    QTest::newRow("pending wrap, then carriage return")
        << QByteArray("abcdefghijklmnopqrst\rWXYZ") << QStringList{"WXYZefghijklmnopqrst"} << 0
        << 4;
    // Insert mode pushes the old text to the right, so a run cannot simply be copied over the
    // cells.
    QTest::newRow("insert mode") << QByteArray("abcdefgh\x1b[1G\x1b[4hWXYZ")
                                 << QStringList{"WXYZabcdefgh"} << 0 << 4;
    QTest::newRow("insert mode across colour changes")
        << QByteArray("\x1b[4habcd\x1b[31mefgh\x1b[0m\x1b[1GWXYZ\x1b[32mUVWX")
        << QStringList{"WXYZUVWXabcdefgh"} << 0 << 8;
    QTest::newRow("insert mode left")
        << QByteArray("abcdefgh\x1b[1G\x1b[4h\x1b[4lWXYZ") << QStringList{"WXYZefgh"} << 0 << 4;
    // In the line drawing set l, q and k are a corner, a line and a corner. After the switch back
    // to ASCII, q is a letter again.
    QTest::newRow("line drawing in G0")
        << QByteArray("\x1b(0lqqqqk\x1b(B ok qq") << QStringList{"┌────┐ ok qq"} << 0 << 12;
    // The set changes just part of the characters: capital letters pass through while q and x
    // become lines.
    QTest::newRow("line drawing after letters it keeps")
        << QByteArray("\x1b(0ABCDqqqqx\x1b(B") << QStringList{"ABCD────│"} << 0 << 9;
    // G1 is loaded first and used just between the shift out (0x0e) and the shift in (0x0f).
    QTest::newRow("line drawing shifted in from G1")
        << QByteArray("\x1b)0\x0elqqqk\x0f text") << QStringList{"┌───┐ text"} << 0 << 10;
    QTest::newRow("line drawing after colour")
        << QByteArray("\x1b(0\x1b[31mqqqq\x1b[0mqqqq") << QStringList{"────────"} << 0 << 8;
    QTest::newRow("UK set") << QByteArray("\x1b(Aab#cd#ef\x1b(B##") << QStringList{"ab£cd£ef##"}
                            << 0 << 10;
    // A full reset clears the screen and the character set. The literal is split because c is a
    // hex digit.
    QTest::newRow("reset brings ASCII back") << QByteArray("\x1b(0qqqq\x1b"
                                                           "cqqqq")
                                             << QStringList{"qqqq"} << 0 << 4;
    QTest::newRow("colours change mid-line")
        << QByteArray("\x1b[31mabcd\x1b[1;44mefgh\x1b[0mijkl\x1b[38;5;200mmnop")
        << QStringList{"abcdefghijklmnop"} << 0 << 16;
    // Three columns back from 12 is column 9; the erase removes "jkl" and the new text ends at 13.
    QTest::newRow("erase after coloured words")
        << QByteArray("\x1b[31mabcdef\x1b[32mghijkl\x1b[3D\x1b[K\x1b[1mxyzw")
        << QStringList{"abcdefghixyzw"} << 0 << 13;
    QTest::newRow("run ends in a wide character")
        << QByteArray("abcdefg中h") << QStringList{"abcdefg中h"} << 0 << 10;
    QTest::newRow("wide character at the edge wraps")
        << QByteArray("abcdefghijklmnopqrs中") << QStringList{"abcdefghijklmnopqrs", "中"} << 1
        << 2;
    QTest::newRow("combining mark after a run") << QByteArray("abcde\xcc\x81"
                                                              "fghi")
                                                << QStringList{"abcde\u0301fghi"} << 0 << 9;
    // Five letters cover two wide characters and the left half of the third, whose right half has
    // to go blank.
    QTest::newRow("over wide characters")
        << QByteArray("中文字\x1b[1Gabcde") << QStringList{"abcde"} << 0 << 5;
    // The run starts on a right half and ends on a left half, so a character is cut at both ends
    // and the cells left over are blanked.
    QTest::newRow("from the right half of a wide character")
        << QByteArray("中文字\x1b[2Gabcd") << QStringList{" abcd"} << 0 << 5;
    QTest::newRow("scroll region")
        << QByteArray("top\x1b[5;1Hbot\x1b[2;3r\x1b[3;1Habcdefghij\r\nklmnopqrst\r\nuvwxyzabcd")
        << QStringList{"top", "klmnopqrst", "uvwxyzabcd", "", "bot"} << 2 << 10;
    QTest::newRow("title is not text") << QByteArray("\x1b]0;a long window title\x07"
                                                     "abcdef")
                                       << QStringList{"abcdef"} << 0 << 6;
    QTest::newRow("device control string is not text")
        << QByteArray("\x1bPqlong device string\x1b\\abcdef") << QStringList{"abcdef"} << 0 << 6;
    // An escape sequence starts before the title is finished.
    QTest::newRow("string cut short by another sequence")
        << QByteArray("\x1b]0;title text\x1b[31mabcdef\x1b[0m") << QStringList() << -1 << -1;
    QTest::newRow("tab inside text")
        << QByteArray("abcde\tfghij") << QStringList{"abcde   fghij"} << 0 << 13;
    QTest::newRow("cursor moves inside text")
        << QByteArray("abcdefgh\x1b[3Dxyzw\x1b[10Gmnop") << QStringList{"abcdexyzwmnop"} << 0 << 13;
    // Double-width lines are drawn as ordinary lines, so they hold as many
    // characters as any other.
    QTest::newRow("double-width line")
        << QByteArray("\x1b#6abcdefghijkl") << QStringList{"abcdefghijkl"} << 0 << 12;
    QTest::newRow("left and right margins")
        << QByteArray("\x1b[?69h\x1b[1;10sabcdefghijklmnop") << QStringList() << -1 << -1;
    QTest::newRow("many lines") << QByteArray("1111111\r\n2222222\r\n3333333\r\n4444444\r\n"
                                              "5555555\r\n6666666\r\n7777777")
                                << QStringList{"3333333", "4444444", "5555555", "6666666",
                                               "7777777"}
                                << 4 << 7;
}

// The fast path must leave exactly what libvterm's glyph-by-glyph path
// leaves, for the whole input and for the input split at any byte across two
// reads (compared with the glyph path given the same two reads).
void TestTerminalModel::textFastPath()
{
    // First the whole input, checked against the table and then between both paths, then both
    // paths again for the splits.
    QFETCH(QByteArray, input);
    QFETCH(QStringList, screen);
    QFETCH(int, cursorRow);
    QFETCH(int, cursorCol);

    TerminalModel reference(20, 5);
    reference.setTextFastPath(false);
    reference.write(input);
    if (cursorRow >= 0) {
        QCOMPARE(trimmedScreen(reference), screen);
        QCOMPARE(reference.cursor().row, cursorRow);
        QCOMPARE(reference.cursor().col, cursorCol);
    }
    const QStringList expected = modelState(reference);

    // The fast path setting is left at the model's default here and in the loop below.
    TerminalModel whole(20, 5);
    whole.write(input);
    QCOMPARE(modelState(whole), expected);

    // From 1 to size - 1, so neither part is empty.
    for (qsizetype split = 1; split < input.size(); ++split) {
        TerminalModel slow(20, 5);
        slow.setTextFastPath(false);
        TerminalModel fast(20, 5);
        for (TerminalModel *m : {&slow, &fast}) {
            m->write(input.left(split));
            m->write(input.mid(split));
        }
        // QCOMPARE leaves the test when it fails, so the place of the split has to be printed
        // before it.
        if (modelState(fast) != modelState(slow)) {
            qWarning("split at %lld", qlonglong(split));
            QCOMPARE(modelState(fast), modelState(slow));
        }
    }
}

namespace {

QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// Rows give a screen size, output, an optional new size and more output. They go for the limits of
// a parser: too many or too large numbers, strings without end, and positions that a smaller
// screen no longer has.
void TestTerminalModel::hostileOutput_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("before");
    // Applied after `before` when valid.
    QTest::addColumn<QSize>("resizeTo");
    QTest::addColumn<QByteArray>("after");

    // A default QSize is -1 by -1 and so not valid, which the test takes as no resize.
    const QSize none;
    // 16 semicolons separate 17 parameters, all of them empty.
    QTest::newRow("17 empty parameters")
        << QSize(20, 5) << QByteArray("\x1b[" + repeated(";", 16) + "m") << none << QByteArray();
    QTest::newRow("33 empty parameters")
        << QSize(20, 5) << QByteArray("\x1b[" + repeated(";", 32) + "m") << none << QByteArray();
    QTest::newRow("more than 30 parameters")
        << QSize(20, 5) << QByteArray("\x1b[" + repeated("1;", 40) + "4m") << none << QByteArray();
    QTest::newRow("chosen values past the parameters")
        << QSize(20, 5) << QByteArray("\x1b[0;" + repeated("0;", 16) + "1094795585m") << none
        << QByteArray("\x1b[0;" + repeated("1094795585;", 24) + "1094795585H");
    QTest::newRow("sub-parameters past the parameters")
        << QSize(20, 5) << QByteArray("\x1b[38:2" + repeated(":1094795585", 40) + "m") << none
        << QByteArray();
    // The sequence is still open when the first write ends, so the parameters counted so far have
    // to carry over to the second.
    QTest::newRow("many parameters split across reads")
        << QSize(20, 5) << QByteArray("\x1b[" + repeated("7;", 20)) << none
        << QByteArray(repeated("1094795585;", 20) + "r");
    QTest::newRow("many parameters in a private mode")
        << QSize(20, 5) << QByteArray("\x1b[?" + repeated("1049;", 40) + "h") << none
        << QByteArray("\x1b[?" + repeated("1049;", 40) + "l");
    QTest::newRow("long private marker")
        << QSize(20, 5) << QByteArray("\x1b[" + repeated("?", 200) + "25l") << none << QByteArray();
    QTest::newRow("long intermediates")
        << QSize(20, 5)
        << QByteArray("\x1b[1" + repeated("$", 200) + "q\x1b" + repeated("(", 200) + "0") << none
        << QByteArray();
    QTest::newRow("unknown status-string request")
        << QSize(20, 5) << QByteArray("\x1bP$qZ\x1b\\\x1bP$q+q544e\x1b\\") << none
        << QByteArray("\x1bP$q\x89\x1b\\");
    QTest::newRow("status-string request cut between reads")
        << QSize(20, 5) << QByteArray("\x1bP$q") << none << QByteArray("t\x1b\\");
    QTest::newRow("control sequence behind an intermediate")
        << QSize(20, 5) << QByteArray("\x1b([" + repeated(";", 32) + "m") << none << QByteArray();
    QTest::newRow("string behind an intermediate")
        << QSize(20, 5) << QByteArray("\x1b(]0;" + repeated("T", 10000) + "\x07") << none
        << QByteArray();
    // The region runs from row 8 to the bottom of 53 rows, and then the screen has just 5.
    QTest::newRow("scroll region below the new height")
        << QSize(40, 53) << QByteArray("\x1b[8r") << QSize(20, 5) << QByteArray();
    QTest::newRow("scroll region, then text in the new height")
        << QSize(20, 30) << QByteArray("\x1b[20;25r\x1b[22;1H") << QSize(20, 10)
        << QByteArray("a\r\nb\r\nc\r\nd\x1b[6;1Hz");
    // The cursor is saved in the last corner of 80 by 24. Restoring it at 10 by 5 must give a
    // position on the smaller screen.
    QTest::newRow("saved cursor below the new size") << QSize(80, 24)
                                                     << QByteArray("\x1b[24;80H\x1b"
                                                                   "7\x1b[H")
                                                     << QSize(10, 5)
                                                     << QByteArray("\x1b"
                                                                   "8\x1bH\tabcdefghijkl");
    QTest::newRow("cursor saved with the alternate screen, below the new size")
        << QSize(80, 24) << QByteArray("\x1b[24;80H\x1b[?1049h") << QSize(10, 5)
        << QByteArray("\x1b#8\x1b[?1049labcdefgh");
    QTest::newRow("cursor below the new height")
        << QSize(20, 33) << QByteArray("\x1b[32;1Hbottom\x1b[2;1H") << QSize(20, 24)
        << QByteArray();
    QTest::newRow("cursor below the new height, then text")
        << QSize(20, 33) << QByteArray("\x1b[32;1Hbottom\x1b[2;1H") << QSize(20, 24)
        << QByteArray("some text to put at the cursor");
    QTest::newRow("cursor at the top, screen full, shrink to one row")
        << QSize(20, 10) << QByteArray("\x1b[10;1Hlast\x1b[H") << QSize(20, 1)
        << QByteArray("abcdefgh");
    QTest::newRow("insert mode, C1 string terminator, 0xff")
        << QSize(20, 5) << QByteArray("\x1b[4h\xc2\x9c\xff\x1b[H\x1b[2J") << none << QByteArray();
    QTest::newRow("insert mode, raw C1, 0xff")
        << QSize(20, 5) << QByteArray("\x1b[4h\x9c\xff\x1b[H\x1b[2J") << none << QByteArray();
    QTest::newRow("C1 controls as UTF-8 at the left edge")
        << QSize(20, 5) << QByteArray(repeated("\xc2\x80", 6) + "abcdef") << none << QByteArray();
    // The sequence repeats the last character printed, and here there is none.
    QTest::newRow("REP before any character")
        << QSize(20, 5) << QByteArray("\x1b[5b") << none << QByteArray();
    QTest::newRow("REP after a lone combining mark")
        << QSize(20, 5) << QByteArray("\xcc\x81\x1b[5b") << none << QByteArray();
    QTest::newRow("long title") << QSize(20, 5)
                                << QByteArray("\x1b]0;" + repeated("A", 100000) + "\x07") << none
                                << QByteArray();
    QTest::newRow("long device control string")
        << QSize(20, 5) << QByteArray("\x1bP" + repeated("q#0;2;0;0;0", 20000) + "\x1b\\") << none
        << QByteArray();
    // The long number does not fit in 64 bits, and 4294967297 is 2^32 + 1, which would turn into 1
    // if cut to 32 bits.
    QTest::newRow("values past 65535")
        << QSize(20, 5) << QByteArray("\x1b[1094795585;99999999999999999999H") << none
        << QByteArray("\x1b[99999999999;1094795585r\x1b[4294967297d");
    QTest::newRow("string past the OSC bound")
        << QSize(20, 5) << QByteArray("\x1b]0;" + repeated("T", 70000) + "\x07") << none
        << QByteArray();
    QTest::newRow("application string with C1 inside")
        << QSize(20, 5) << QByteArray("a\x1b_\xc2\x80hidden\x1b\\b\x1b^pm\x07") << none
        << QByteArray("\x1b\\");
    QTest::newRow("C1 CSI as UTF-8 with many parameters")
        << QSize(20, 5) << QByteArray("\xc2\x9b" + repeated("9;", 50) + "r") << none
        << QByteArray("\xc2\x9b?" + repeated("1049;", 40) + "h");
    QTest::newRow("largest counts for every editing sequence")
        << QSize(20, 5)
        << QByteArray("abc\x1b[65535@\x1b[65535P\x1b[65535L\x1b[65535M\x1b[65535X\x1b[65535b")
        << none << QByteArray("\x1b[65535I\x1b[65535Z\x1b[65535S\x1b[65535T\x1b[65535E");
    // Builds its output in a lambda called on the spot: 1100 different links with one character
    // each.
    QTest::newRow("more hyperlinks than kept") << QSize(20, 5) << [] {
        QByteArray out;
        for (int i = 0; i < 1100; ++i)
            out += "\x1b]8;;http://h/" + QByteArray::number(i) + "\x07x";
        return out;
    }() << none << QByteArray("\x1b]8;;\x07");
    QTest::newRow("synchronized output never ended, then a resize")
        << QSize(20, 5) << QByteArray("\x1b[?2026h\x1b[5;20H") << QSize(8, 2)
        << QByteArray("\x1b[?2026l");
    QTest::newRow("long title never ended, then a reset")
        << QSize(20, 5) << QByteArray("\x1b]2;" + repeated("B", 50000)) << none
        << QByteArray("\x1b\\\x1b"
                      "c");
}

// Output a program may send on purpose (a hostile server) or by accident:
// none of it may crash the model, leave the cursor outside the screen or
// keep the next line from showing where a shell would print it.
void TestTerminalModel::hostileOutput()
{
    QFETCH(QSize, size);
    QFETCH(QByteArray, before);
    QFETCH(QSize, resizeTo);
    QFETCH(QByteArray, after);

    // The same input through both text paths, since they handle characters in different code.
    for (const bool fast : {true, false}) {
        TerminalModel m(size.width(), size.height());
        m.setTextFastPath(fast);
        m.write(before);
        if (resizeTo.isValid())
            m.resize(resizeTo.width(), resizeTo.height());
        m.write(after);
        QVERIFY2(m.cursor().row >= 0 && m.cursor().row < m.rows(),
                 qPrintable(QStringLiteral("cursor row %1").arg(m.cursor().row)));
        QVERIFY2(m.cursor().col >= 0 && m.cursor().col < m.cols(),
                 qPrintable(QStringLiteral("cursor col %1").arg(m.cursor().col)));
        // Titles are bounded, so a program cannot make the model keep a text of any length it
        // likes.
        QVERIFY(m.title().size() <= 4096);

        // What a shell prints next: a fresh line, in plain colours, at the
        // cursor, with the screen scrolling when the cursor is at the bottom.
        m.write(QByteArray("\x1b[0m\x1b[4l\r\nALIVE"));
        const TerminalPoint cursor = m.cursor();
        QVERIFY(cursor.row >= 0 && cursor.row < m.rows());
        // The carriage return puts the text at column 0 whatever came before, and the five letters
        // fit on the narrowest screen used, 8 columns.
        QCOMPARE(cursor.col, 5);
        const TerminalRow &row = m.screenRow(cursor.row);
        QCOMPARE(m.lineText(m.scrollbackCount() + cursor.row), QStringLiteral("ALIVE"));
        QCOMPARE(row.cells[0].attrs & TerminalAttr::Underline, 0);
        // Still answering: the program's next query gets its reply.
        QByteArray answer;
        m.setOutputHandler([&](const QByteArray &b) { answer += b; });
        m.write(QByteArray("\x1b[6n"));
        // The report counts from 1, so column 5 is sent as 6; on screen row 4 the answer is
        // "\x1b[5;6R".
        QCOMPARE(answer, QStringLiteral("\x1b[%1;6R").arg(cursor.row + 1).toLatin1());
    }
}

// A slot that writes to the model while it is parsing (a title change
// answered with a status line) gets its text shown after the sequence that
// caused it, and the parser is not re-entered.
void TestTerminalModel::writeFromASlotWaitsForTheParser()
{
    TerminalModel m(20, 5);
    int calls = 0;
    // The model and the slot are in one thread, so the slot runs directly, in the middle of the
    // write() that changed the title.
    connect(&m, &TerminalModel::titleChanged, &m, [&](const QString &title) {
        ++calls;
        // This write arrives while the outer one is being parsed and has to wait. It sets a title
        // itself, so the slot runs a second time.
        m.write(QByteArray("[") + title.toUtf8() + "]\x1b]2;inner\x07");
    });
    // The b comes after the title in the same write and must be shown before the slot's text. It
    // is a literal of its own because b is a hex digit.
    m.write(QByteArray("a\x1b]2;outer\x07"
                       "b"));
    // "ab" first, then the text of the first and of the second call; the bars stand for the four
    // empty rows below.
    QCOMPARE(m.lines().join(QLatin1Char('|')), QStringLiteral("ab[outer][inner]||||"));
    QCOMPARE(m.title(), QStringLiteral("inner"));
    // The second call sets "inner" again. The title is then unchanged and sends no signal, which
    // ends the chain at two calls.
    QCOMPARE(calls, 2);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestTerminalModel)
#include "tst_terminal_model.moc"
