/*
 * Feeds terminal output to a TerminalModel and compares everything that can be observed
 * afterwards: text, cursor, modes, colours, links, history, and the bytes sent back. A small
 * wrapper around the model collects its answers and clipboard requests, and helpers turn its state
 * into strings, so a table row can name what it expects as text. Screen cases and queries are run
 * whole and split at every byte, each time on a new model, because a read from a program may end
 * anywhere. Mouse and key cases first write the modes, then clear the answers, then send the
 * events, so that just the events' bytes are compared.
 */
#include "vt/terminal_model.h"

#include <QSignalSpy>
#include <QTest>

namespace {

QString colorName(uint32_t c)
{
    if (TerminalColor::isIndexed(c))
        return QStringLiteral("idx:%1").arg(TerminalColor::index(c));
    // Six hex digits with leading zeros: red 10, green 20 and blue 30 read as 0a141e.
    if (TerminalColor::isRgb(c))
        return QStringLiteral("rgb:%1").arg(TerminalColor::rgbValue(c), 6, 16, QLatin1Char('0'));
    return QStringLiteral("default");
}

// The names come out in the order of the table, whatever order the attributes were set in.
// Expected strings must follow it, as in "underline,curly".
QString attrNames(uint16_t a)
{
    using namespace TerminalAttr;
    static const std::pair<uint16_t, const char *> names[] = {
        {Bold, "bold"},
        {Dim, "dim"},
        {Italic, "italic"},
        {Underline, "underline"},
        {DoubleUnderline, "double"},
        {UnderlineCurly, "curly"},
        {UnderlineDotted, "dotted"},
        {UnderlineDashed, "dashed"},
        {Blink, "blink"},
        {Reverse, "reverse"},
        {Hidden, "hidden"},
        {Strike, "strike"},
        {Overline, "overline"},
        {WideLeft, "wideleft"},
        {WideRight, "wideright"},
    };
    QStringList out;
    for (const auto &[bit, name] : names) {
        if (a & bit)
            out << QLatin1String(name);
    }
    return out.isEmpty() ? QStringLiteral("none") : out.join(QLatin1Char(','));
}

QString escaped(const QByteArray &bytes)
{
    QString out;
    for (char c : bytes) {
        // Escape and bell get short names because they open and close most answers; other bytes
        // outside printable ASCII appear in hex. The casts to uint8_t below keep bytes from 0x80
        // up positive where char is signed.
        if (c == '\x1b')
            out += QStringLiteral("\\e");
        else if (c == '\x07')
            out += QStringLiteral("\\a");
        else if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7f)
            out += QStringLiteral("\\x%1").arg(uint8_t(c), 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

QString mouseName(TerminalMouseMode m)
{
    // There is no default label, so a compiler can warn when an enumerator is added and not named
    // here. The return below the switch serves values outside the enumeration.
    switch (m) {
    case TerminalMouseMode::None:
        return QStringLiteral("none");
    case TerminalMouseMode::Click:
        return QStringLiteral("click");
    case TerminalMouseMode::Drag:
        return QStringLiteral("drag");
    case TerminalMouseMode::Move:
        return QStringLiteral("move");
    }
    return {};
}

QString encodingName(TerminalModes::MouseEncoding e)
{
    switch (e) {
    case TerminalModes::MouseEncoding::X10:
        return QStringLiteral("x10");
    case TerminalModes::MouseEncoding::Utf8:
        return QStringLiteral("utf8");
    case TerminalModes::MouseEncoding::Sgr:
        return QStringLiteral("sgr");
    case TerminalModes::MouseEncoding::Urxvt:
        return QStringLiteral("urxvt");
    }
    return {};
}

QString shapeName(TerminalCursorShape s)
{
    switch (s) {
    case TerminalCursorShape::Block:
        return QStringLiteral("block");
    case TerminalCursorShape::Underline:
        return QStringLiteral("underline");
    case TerminalCursorShape::Bar:
        return QStringLiteral("bar");
    }
    return {};
}

// A model fed some output, with what it sent back and asked for.
struct Fed
{
    TerminalModel model;
    QByteArray answers;
    QStringList clipboard;

    Fed(int cols, int rows)
        : model(cols, rows)
    {
        // Both handlers hold a pointer to this object, so a Fed must stay where it was built and
        // may not be copied or moved. They are set in the body, when the members they write to
        // already exist.
        model.setOutputHandler([this](const QByteArray &b) { answers += b; });
        QObject::connect(&model, &TerminalModel::clipboardWriteRequested,
                         [this](const QString &t) { clipboard << t; });
    }
};

// One observable property of the model by name: "key" or "key@row,col".
QString property(const Fed &fed, const QString &key)
{
    const TerminalModel &m = fed.model;
    const TerminalModes &modes = m.modes();
    const qsizetype at = key.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QStringList rc = key.mid(at + 1).split(QLatin1Char(','));
        const int row = rc.value(0).toInt();
        const int col = rc.value(1).toInt();
        const auto &cells = m.screenRow(row).cells;
        // A row may store fewer cells than the screen has columns. A column behind its end reads
        // as a default cell, so a case may ask for any column.
        const TerminalCell cell = col < int(cells.size()) ? cells[size_t(col)] : TerminalCell{};
        const QString name = key.left(at);
        if (name == QLatin1String("ch"))
            return cell.ch ? QString::fromUcs4(&cell.ch, 1) : QString();
        if (name == QLatin1String("fg"))
            return colorName(cell.fg);
        if (name == QLatin1String("bg"))
            return colorName(cell.bg);
        if (name == QLatin1String("ul"))
            return colorName(cell.underline);
        if (name == QLatin1String("attrs"))
            return attrNames(cell.attrs);
        if (name == QLatin1String("link"))
            return m.hyperlink(cell.link);
        // An unknown name gives a question mark, so a misspelt property fails the comparison
        // instead of going unnoticed.
        return QStringLiteral("?");
    }
    auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    if (key == QLatin1String("mouse"))
        return mouseName(modes.mouse);
    if (key == QLatin1String("mouseEnc"))
        return encodingName(modes.mouseEncoding);
    if (key == QLatin1String("cursorVisible"))
        return flag(m.cursorVisible());
    if (key == QLatin1String("shape"))
        return shapeName(m.cursorShape());
    if (key == QLatin1String("blink"))
        return flag(m.cursorBlink());
    if (key == QLatin1String("alt"))
        return flag(m.altScreen());
    if (key == QLatin1String("appCursor"))
        return flag(modes.appCursor);
    if (key == QLatin1String("appKeypad"))
        return flag(modes.appKeypad);
    if (key == QLatin1String("bracketed"))
        return flag(modes.bracketedPaste);
    if (key == QLatin1String("focus"))
        return flag(modes.focusEvents);
    if (key == QLatin1String("sync"))
        return flag(modes.synchronized);
    // The "sync" flag is the mode the program set; this one tells whether the view is still held
    // back. The two are separate because the hold runs out after a time even if the mode was not
    // reset.
    if (key == QLatin1String("held"))
        return flag(m.frameHeld());
    if (key == QLatin1String("reverse"))
        return flag(m.reverseVideo());
    if (key == QLatin1String("origin"))
        return flag(modes.origin);
    if (key == QLatin1String("autowrap"))
        return flag(modes.autowrap);
    if (key == QLatin1String("insert"))
        return flag(modes.insert);
    if (key == QLatin1String("newline"))
        return flag(modes.newline);
    if (key == QLatin1String("scrollback"))
        return QString::number(m.scrollbackCount());
    if (key == QLatin1String("history")) {
        QStringList out;
        // The history comes first in the line numbering, so these are its rows from oldest to
        // newest, joined as in "1|2".
        for (int i = 0; i < m.scrollbackCount(); ++i)
            out << m.lineText(i);
        return out.join(QLatin1Char('|'));
    }
    if (key == QLatin1String("title"))
        return m.title();
    if (key == QLatin1String("cwd"))
        return m.currentDirectory();
    if (key == QLatin1String("answers"))
        return escaped(fed.answers);
    if (key == QLatin1String("clipboard"))
        return fed.clipboard.join(QLatin1Char('|'));
    return QStringLiteral("?");
}

QStringList screen(const TerminalModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rows(); ++r)
        out << m.lineText(m.scrollbackCount() + r);
    // Empty rows at the end are dropped, so an empty list in the table stands for a screen without
    // text. Empty rows between others stay and must be written out as "".
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// What a case checks, as one list so that a failure shows everything.
QStringList observed(const Fed &fed, const QStringList &props)
{
    QStringList out = screen(fed.model);
    out << QStringLiteral("cursor %1,%2").arg(fed.model.cursor().row).arg(fed.model.cursor().col);
    for (const QString &p : props) {
        // Just the part before the first equals sign is used: "mouse=click" asks for "mouse", and
        // the answer is put together again with the value found. The expected value thus shows up
        // in the comparison and cannot influence what is read.
        const QString key = p.section(QLatin1Char('='), 0, 0);
        out << key + QLatin1Char('=') + property(fed, key);
    }
    return out;
}

// Builds its list in the same order as observed(): screen, cursor, properties. The two must change
// together.
QStringList expected(const QStringList &screenLines, int row, int col, const QStringList &props)
{
    QStringList out = screenLines;
    out << QStringLiteral("cursor %1,%2").arg(row).arg(col);
    out << props;
    return out;
}

// Feeds `input` whole and split at every byte into two reads; every way
// must leave the same observable state.
void checkAllSplits(const QByteArray &input, const QSize &size, const QStringList &want,
                    const QStringList &props)
{
    {
        Fed fed(size.width(), size.height());
        fed.model.write(input);
        QCOMPARE(observed(fed, props), want);
    }
    // From 1 to one less than the length, so both parts hold at least one byte. Every split needs
    // a new model, as state left by the previous one would change the result.
    for (qsizetype split = 1; split < input.size(); ++split) {
        Fed fed(size.width(), size.height());
        fed.model.write(input.left(split));
        fed.model.write(input.mid(split));
        const QStringList got = observed(fed, props);
        // Checked before QCOMPARE so that the position of the split is printed. The macro returns
        // from this function, so the first bad split is the one shown.
        if (got != want) {
            qWarning("split at %lld", qlonglong(split));
            QCOMPARE(got, want);
        }
    }
}

} // namespace

// Golden tables: bytes in, screen and state out (text, attributes, cursor
// and modes), each fed whole and split at every byte.
class TestTerminalGolden : public QObject
{
    Q_OBJECT

private slots:
    void golden_data();
    void golden();
    void answers_data();
    void answers();
    void synchronizedOutputHoldsForAtMostItsLimit();
    void mouseReports_data();
    void mouseReports();
    void keys_data();
    void keys();
};

void TestTerminalGolden::golden_data()
{
    // The order of the columns is the order of the values in each row below, and the names must
    // match those fetched in golden().
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("screen");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    // "key=value": what property() must give after the input.
    QTest::addColumn<QStringList>("props");

    using L = QStringList;
    // Every case runs on 20 columns by 5 rows.

    // Private modes, alone and combined: every one of a sequence counts.
    QTest::newRow("mouse sgr then click")
        << QByteArray("\x1b[?1006;1000h") << L{} << 0 << 0 << L{"mouse=click", "mouseEnc=sgr"};
    // The same two modes as in the row above, the other way round: their order must not matter.
    QTest::newRow("mouse click then sgr")
        << QByteArray("\x1b[?1000;1006h") << L{} << 0 << 0 << L{"mouse=click", "mouseEnc=sgr"};
    QTest::newRow("mouse drag utf8")
        << QByteArray("\x1b[?1002;1005h") << L{} << 0 << 0 << L{"mouse=drag", "mouseEnc=utf8"};
    QTest::newRow("mouse move urxvt")
        << QByteArray("\x1b[?1015;1003h") << L{} << 0 << 0 << L{"mouse=move", "mouseEnc=urxvt"};
    // Resetting the encoding goes back to the oldest one, not to none.
    QTest::newRow("mouse off again") << QByteArray("\x1b[?1006;1000h\x1b[?1006;1000l") << L{} << 0
                                     << 0 << L{"mouse=none", "mouseEnc=x10"};
    // The first sequence turns the cursor key mode on, so that the reset in the second has
    // something to change.
    QTest::newRow("cursor keys and cursor hidden together")
        << QByteArray("\x1b[?1h\x1b[?1;25l") << L{} << 0 << 0
        << L{"appCursor=0", "cursorVisible=0"};
    QTest::newRow("three modes at once") << QByteArray("\x1b[?2004;1004;1h") << L{} << 0 << 0
                                         << L{"bracketed=1", "focus=1", "appCursor=1"};
    QTest::newRow("blink, reverse video")
        << QByteArray("\x1b[?12l\x1b[?5h") << L{} << 0 << 0 << L{"blink=0", "reverse=1"};
    QTest::newRow("keypad") << QByteArray("\x1b=") << L{} << 0 << 0 << L{"appKeypad=1"};
    // The text is in the model at once, although the frame is held; the hold concerns the view and
    // not the content.
    QTest::newRow("synchronized output")
        << QByteArray("\x1b[?2026habc") << L{"abc"} << 0 << 3 << L{"sync=1", "held=1"};
    QTest::newRow("synchronized output ended")
        << QByteArray("\x1b[?2026habc\x1b[?2026l") << L{"abc"} << 0 << 3 << L{"sync=0", "held=0"};
    // X goes in before "abc" and leaves the cursor at column 1. In newline mode the line feed also
    // returns to column 0, so Y is the first character of row 1.
    QTest::newRow("insert and newline modes")
        << QByteArray("abc\x1b[1G\x1b[4;20hX\nY") << L{"Xabc", "Y"} << 1 << 1
        << L{"insert=1", "newline=1"};
    // Without autowrap each letter past the edge overwrites the last column. Of the 26 letters the
    // first 19 stay, followed by the z.
    QTest::newRow("no autowrap") << QByteArray("\x1b[?7labcdefghijklmnopqrstuvwxyz")
                                 << L{"abcdefghijklmnopqrsz"} << 0 << 19 << L{"autowrap=0"};
    // Twenty letters fill the row and leave the wrap pending. The carriage return drops it, so X
    // replaces the a instead of starting a new row.
    QTest::newRow("autowrap pending, then CR")
        << QByteArray("abcdefghijklmnopqrst\rX") << L{"Xbcdefghijklmnopqrst"} << 0 << 1 << L{};
    // With rows 2 to 4 as region, home is the region's first row, index 1. Row 9 lies behind the
    // region and is held at its last row, index 3.
    QTest::newRow("origin mode") << QByteArray("\x1b[2;4r\x1b[?6h\x1b[HX\x1b[9;1HY")
                                 << L{"", "X", "", "Y"} << 3 << 1 << L{"origin=1"};
    // The cursor is at index 2 of the screen, which is the second row of the region. The report
    // gives that relative row, counted from 1.
    QTest::newRow("origin mode reports relative position")
        << QByteArray("\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n") << L{} << 2 << 2
        << L{"answers=\\e[2;3R"};

    // Alternate screens.
    QTest::newRow("47 keeps both screens")
        << QByteArray("main\x1b[?47h\x1b[Halt") << L{"alt"} << 0 << 3 << L{"alt=1"};
    // Mode 47 neither saves nor restores the cursor. It stays at column 3, behind "alt", although
    // "main" had left it at column 4.
    QTest::newRow("47 back") << QByteArray("main\x1b[?47h\x1b[Halt\x1b[?47l") << L{"main"} << 0 << 3
                             << L{"alt=0"};
    // The x is erased on leaving, so entering again through 47, which clears nothing, shows an
    // empty screen. The cursor keeps the column the x left it at.
    QTest::newRow("1047 clears the alternate screen on leaving")
        << QByteArray("\x1b[?1047hx\x1b[?1047l\x1b[?47h") << L{} << 0 << 1 << L{"alt=1"};
    // The saved place is row 1, column 2, counted from 0. X is written there and moves the cursor
    // on to column 3.
    QTest::newRow("1048 saves and restores the cursor")
        << QByteArray("\x1b[2;3H\x1b[?1048h\x1b[5;5H\x1b[?1048lX") << L{"", "  X"} << 1 << 3 << L{};
    // Leaving brings the cursor back to column 4, behind "main". The second entry clears what
    // "junk" left but does not move the cursor home.
    QTest::newRow("1049 saves the cursor and clears")
        << QByteArray("main\x1b[?1049hjunk\x1b[?1049l\x1b[?1049h") << L{} << 0 << 4 << L{"alt=1"};
    QTest::newRow("1049 back restores the cursor")
        << QByteArray("ab\x1b[?1049h\x1b[4;4Hxyz\x1b[?1049lc") << L{"abc"} << 0 << 3 << L{"alt=0"};
    // Seven lines on five rows push two off the top. On this screen they are lost and not added to
    // the history.
    QTest::newRow("alternate screen keeps no history")
        << QByteArray("\x1b[?1049h1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7") << L{"3", "4", "5", "6", "7"}
        << 4 << 1 << L{"scrollback=0"};

    // Cursor shapes.
    QTest::newRow("DECSCUSR 0") << QByteArray("\x1b[6 q\x1b[0 q") << L{} << 0 << 0
                                << L{"shape=block", "blink=1"};
    QTest::newRow("DECSCUSR 2") << QByteArray("\x1b[2 q") << L{} << 0 << 0
                                << L{"shape=block", "blink=0"};
    // The numbers come in pairs for each shape: 3 and 4 underline, 5 and 6 bar. The odd one of a
    // pair blinks and the even one is steady.
    QTest::newRow("DECSCUSR 3") << QByteArray("\x1b[3 q") << L{} << 0 << 0
                                << L{"shape=underline", "blink=1"};
    QTest::newRow("DECSCUSR 4") << QByteArray("\x1b[4 q") << L{} << 0 << 0
                                << L{"shape=underline", "blink=0"};
    QTest::newRow("DECSCUSR 5") << QByteArray("\x1b[5 q") << L{} << 0 << 0
                                << L{"shape=bar", "blink=1"};
    QTest::newRow("DECSCUSR 6") << QByteArray("\x1b[6 q") << L{} << 0 << 0
                                << L{"shape=bar", "blink=0"};

    // Erasing.
    QTest::newRow("ED 0") << QByteArray("abc\r\ndef\r\nghi\x1b[2;2H\x1b[0J") << L{"abc", "d"} << 1
                          << 1 << L{};
    // Erasing up to the cursor includes the cell under it. With the cursor on the e, both d and e
    // go and the f keeps its column.
    QTest::newRow("ED 1") << QByteArray("abc\r\ndef\r\nghi\x1b[2;2H\x1b[1J") << L{"", "  f", "ghi"}
                          << 1 << 1 << L{};
    // The erased rows are not moved into the history, and the cursor stays behind the "def" that
    // is gone.
    QTest::newRow("ED 2 keeps the cursor")
        << QByteArray("abc\r\ndef\x1b[2J") << L{} << 1 << 3 << L{"scrollback=0"};
    QTest::newRow("ED 3 clears the history, not the screen")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\x1b[3J") << L{"3", "4", "5", "6", "7"} << 4
        << 1 << L{"scrollback=0"};
    QTest::newRow("clear: home, ED 2, ED 3")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\x1b[H\x1b[2J\x1b[3J") << L{} << 0 << 0
        << L{"scrollback=0"};
    // The history holds the two lines that scrolled off before. Clearing the screen adds nothing
    // to it and takes nothing away.
    QTest::newRow("history kept without ED 3")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\x1b[H\x1b[2J") << L{} << 0 << 0
        << L{"scrollback=2", "history=1|2"};
    QTest::newRow("EL 0") << QByteArray("abcdef\x1b[3G\x1b[0K") << L{"ab"} << 0 << 2 << L{};
    QTest::newRow("EL 1") << QByteArray("abcdef\x1b[3G\x1b[1K") << L{"   def"} << 0 << 2 << L{};
    QTest::newRow("EL 2") << QByteArray("abcdef\x1b[3G\x1b[2K") << L{} << 0 << 2 << L{};
    // The cells have no text but take the colour of the pen at the time of erasing. Both ends of
    // the row are checked, as the whole of it must be coloured.
    QTest::newRow("erase takes the background") << QByteArray("\x1b[41m\x1b[2K\x1b[0m") << L{} << 0
                                                << 0 << L{"bg@0,0=idx:1", "bg@0,19=idx:1"};
    // Three cells are blanked in place and "ef" does not move, unlike deleting characters, which
    // closes the gap.
    QTest::newRow("ECH") << QByteArray("abcdef\x1b[2G\x1b[3X") << L{"a   ef"} << 0 << 1 << L{};

    // Inserting, deleting, repeating.
    QTest::newRow("ICH") << QByteArray("abcdef\x1b[2G\x1b[2@") << L{"a  bcdef"} << 0 << 1 << L{};
    // The row is full, so the three blanks push r, s and t over the edge. They are lost and do not
    // wrap into the next row.
    QTest::newRow("ICH pushes past the edge") << QByteArray("abcdefghijklmnopqrst\x1b[1G\x1b[3@")
                                              << L{"   abcdefghijklmnopq"} << 0 << 0 << L{};
    QTest::newRow("DCH") << QByteArray("abcdef\x1b[2G\x1b[2P") << L{"adef"} << 0 << 1 << L{};
    // The region is rows 1 to 3. The new row pushes c out at the bottom of the region, and d below
    // it does not move.
    QTest::newRow("IL in a region") << QByteArray("a\r\nb\r\nc\r\nd\x1b[1;3r\x1b[2;1H\x1b[L")
                                    << L{"a", "", "b", "d"} << 1 << 0 << L{};
    // The deleted row was at the top of the screen, yet it is no scrolled line and must not enter
    // the history.
    QTest::newRow("DL in a region") << QByteArray("a\r\nb\r\nc\r\nd\x1b[1;3r\x1b[1;1H\x1b[M")
                                    << L{"b", "c", "", "d"} << 0 << 0 << L{"scrollback=0"};
    QTest::newRow("REP") << QByteArray("ab\x1b[3b") << L{"abbbb"} << 0 << 5 << L{};
    QTest::newRow("REP of a wide character")
        << QByteArray("中\x1b[2b") << L{"中中中"} << 0 << 6 << L{};
    // The q shows as a line because of the character set in use. Each of the 4 repeats must show
    // as the same line, not as the letter.
    QTest::newRow("REP of line drawing")
        << QByteArray("\x1b(0q\x1b[4b\x1b(B") << L{"─────"} << 0 << 5 << L{};
    QTest::newRow("REP with nothing before") << QByteArray("\x1b[5b") << L{} << 0 << 0 << L{};

    // Tabs.
    QTest::newRow("default tab stops")
        << QByteArray("a\tb\tc") << L{"a       b       c"} << 0 << 17 << L{};
    // All stops are cleared and one is set at column 3, counted from 0. The first tab stops there;
    // the second finds no stop and goes to the last column, where Y leaves the wrap pending.
    QTest::newRow("set and clear stops") << QByteArray("\x1b[3g\x1b[4G\x1bH\x1b[1G\tx\tY")
                                         << L{"   x               Y"} << 0 << 19 << L{};
    // Two tabs forward reach column 16, and x moves on to 17. Two tabs back stop at 16 and then at
    // 8, where y is written.
    QTest::newRow("CHT and CBT") << QByteArray("\x1b[2Ix\x1b[2Zy") << L{"        y       x"} << 0
                                 << 9 << L{};

    // Scrolling.
    QTest::newRow("scroll region") << QByteArray("\x1b[2;4r\x1b[1;1Htop\x1b[5;1Hbot\x1b[2;1Ha\r\n"
                                                 "b\r\nc\r\nd")
                                   << L{"top", "b", "c", "d", "bot"} << 3 << 1 << L{"scrollback=0"};
    // On the first row the cursor cannot go up, so the content moves down by one row instead.
    QTest::newRow("reverse index at the top")
        << QByteArray("a\r\nb\x1b[H\x1bM") << L{"", "a", "b"} << 0 << 0 << L{};
    QTest::newRow("SU keeps history, SD does not")
        << QByteArray("1\r\n2\r\n3\x1b[2S\x1b[1T") << L{"", "3"} << 2 << 1
        << L{"scrollback=2", "history=1|2"};
    // NEL goes to the first column of the next row, IND goes down in the same column, which is why
    // "ef" starts at column 2. The literals are split because E and D would be read as part of the
    // hex escape.
    QTest::newRow("NEL and IND") << QByteArray("ab\x1b"
                                               "Ecd\x1b"
                                               "Def")
                                 << L{"ab", "cd", "  ef"} << 2 << 4 << L{};

    // Saving the cursor, resets.
    QTest::newRow("DECSC keeps the pen and the charset") << QByteArray("\x1b[31m\x1b(0\x1b"
                                                                       "7\x1b[0m\x1b(B\x1b[3;3H\x1b"
                                                                       "8q")
                                                         << L{"─"} << 0 << 1 << L{"fg@0,0=idx:1"};
    // Each thing checked was changed first: cursor hidden, insert and origin mode on, bold pen.
    // The letters show the pen after the reset.
    QTest::newRow("DECSTR") << QByteArray("\x1b[?25l\x1b[4h\x1b[?6h\x1b[1m\x1b[!pab") << L{"ab"}
                            << 0 << 2
                            << L{"cursorVisible=1", "insert=0", "origin=0", "attrs@0,0=none"};
    // The full reset is sent from the alternate screen, so it must both leave that screen and
    // clear the "abc" on the main one.
    QTest::newRow("RIS") << QByteArray("abc\x1b[?1000h\x1b[?1049h\x1b[?25l\x1b"
                                       "c")
                         << L{} << 0 << 0 << L{"mouse=none", "alt=0", "cursorVisible=1"};
    QTest::newRow("DECALN") << QByteArray("\x1b#8")
                            << L{"EEEEEEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEEEEEE",
                                 "EEEEEEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEEEEEE",
                                 "EEEEEEEEEEEEEEEEEEEE"}
                            << 0 << 0 << L{};

    // Character sets.
    QTest::newRow("DEC special graphics")
        << QByteArray("\x1b(0lqqk\x1b(B ok") << L{"┌──┐ ok"} << 0 << 7 << L{};
    // The graphics set is loaded into G1, and the two shift bytes switch between G1 and G0. The
    // same q is thus drawn first as a line and then as a letter.
    QTest::newRow("G1 shifted in and out")
        << QByteArray("\x1b)0\x0eq\x0fq") << L{"─q"} << 0 << 2 << L{};
    QTest::newRow("UK set") << QByteArray("\x1b(A#\x1b(B#") << L{"£#"} << 0 << 2 << L{};
    // The single shift applies to one character, so the second q is a plain letter again.
    QTest::newRow("single shift") << QByteArray("\x1b*0\x1bNqq") << L{"─q"} << 0 << 2 << L{};

    // SGR.
    QTest::newRow("256 colours, semicolons") << QByteArray("\x1b[38;5;200;48;5;17mX") << L{"X"} << 0
                                             << 1 << L{"fg@0,0=idx:200", "bg@0,0=idx:17"};
    QTest::newRow("256 colours, colons") << QByteArray("\x1b[38:5:200;48:5:17mX") << L{"X"} << 0
                                         << 1 << L{"fg@0,0=idx:200", "bg@0,0=idx:17"};
    QTest::newRow("true colour, semicolons")
        << QByteArray("\x1b[38;2;10;20;30;48;2;1;2;3mX") << L{"X"} << 0 << 1
        << L{"fg@0,0=rgb:0a141e", "bg@0,0=rgb:010203"};
    // The empty field between the colons is the colour space. It must be skipped, or the red value
    // would be read one place too early.
    QTest::newRow("true colour, colons with colour space")
        << QByteArray("\x1b[38:2::10:20:30mX") << L{"X"} << 0 << 1 << L{"fg@0,0=rgb:0a141e"};
    // The same colour without that field: the number of parts decides where red is.
    QTest::newRow("true colour, colons without colour space")
        << QByteArray("\x1b[38:2:10:20:30mX") << L{"X"} << 0 << 1 << L{"fg@0,0=rgb:0a141e"};
    QTest::newRow("colon colour then more attributes")
        << QByteArray("\x1b[38:5:9;1mX") << L{"X"} << 0 << 1 << L{"fg@0,0=idx:9", "attrs@0,0=bold"};
    // The bright codes map to indexes from 8 up: 93 is 8 + 3 = 11 and 104 is 8 + 4 = 12.
    QTest::newRow("bright colours")
        << QByteArray("\x1b[93;104mX") << L{"X"} << 0 << 1 << L{"fg@0,0=idx:11", "bg@0,0=idx:12"};
    QTest::newRow("default colours") << QByteArray("\x1b[31;41m\x1b[39;49mX") << L{"X"} << 0 << 1
                                     << L{"fg@0,0=default", "bg@0,0=default"};
    // Code 59 resets just the colour of the underline; the C is still underlined.
    QTest::newRow("underline colour")
        << QByteArray("\x1b[4;58:5:9mA\x1b[58;2;1;2;3mB\x1b[59mC") << L{"ABC"} << 0 << 3
        << L{"ul@0,0=idx:9", "ul@0,1=rgb:010203", "ul@0,2=default", "attrs@0,2=underline"};
    // The double style replaces the plain attribute, while curly, dotted and dashed are set along
    // with it. A style of 0 turns the underline off, and code 21 means double.
    QTest::newRow("underline styles")
        << QByteArray("\x1b[4mA\x1b[4:2mB\x1b[4:3mC\x1b[4:4mD\x1b[4:5mE\x1b[4:0mF\x1b[21mG")
        << L{"ABCDEFG"} << 0 << 7
        << L{"attrs@0,0=underline",
             "attrs@0,1=double",
             "attrs@0,2=underline,curly",
             "attrs@0,3=underline,dotted",
             "attrs@0,4=underline,dashed",
             "attrs@0,5=none",
             "attrs@0,6=double"};
    QTest::newRow("renditions")
        << QByteArray("\x1b[1;2;3;5;7;8;9;53mX") << L{"X"} << 0 << 1
        << L{"attrs@0,0=bold,dim,italic,blink,reverse,hidden,strike,overline"};
    // Code 22 ends both bold and dim, so eight codes turn off nine renditions.
    QTest::newRow("renditions off")
        << QByteArray("\x1b[1;2;3;4;5;7;8;9;53m\x1b[22;23;24;25;27;28;29;55mX") << L{"X"} << 0 << 1
        << L{"attrs@0,0=none"};
    QTest::newRow("reset") << QByteArray("\x1b[1;31;42;4;58:5:1m\x1b[mX") << L{"X"} << 0 << 1
                           << L{"attrs@0,0=none", "fg@0,0=default", "bg@0,0=default",
                                "ul@0,0=default"};
    // The index is missing, so the whole colour is ignored and the red from before stays.
    QTest::newRow("broken extended colour leaves the pen")
        << QByteArray("\x1b[31m\x1b[38;5mX") << L{"X"} << 0 << 1 << L{"fg@0,0=idx:1"};

    // Operating system commands.
    QTest::newRow("OSC 0 title") << QByteArray("\x1b]0;build: 中文\x07") << L{} << 0 << 0
                                 << L{"title=build: 中文"};
    QTest::newRow("OSC 2 title, ST")
        << QByteArray("\x1b]2;two\x1b\\") << L{} << 0 << 0 << L{"title=two"};
    // The two bytes are U+0085, a control character in UTF-8 form. It is taken out of the title
    // and the letters around it are kept.
    QTest::newRow("title without controls") << QByteArray("\x1b]2;a\xc2\x85"
                                                          "b\x07")
                                            << L{} << 0 << 0 << L{"title=ab"};
    // The host is left out of the path and %20 is decoded to a blank.
    QTest::newRow("OSC 7") << QByteArray("\x1b]7;file://host/tmp/a%20b\x07") << L{} << 0 << 0
                           << L{"cwd=/tmp/a b"};
    QTest::newRow("OSC 7 not a file URL")
        << QByteArray("\x1b]7;http://host/x\x07") << L{} << 0 << 0 << L{"cwd="};
    // An opening sequence with an empty address ends the link, so the c behind it has none.
    QTest::newRow("OSC 8") << QByteArray("\x1b]8;;http://example.test/\x07"
                                         "ab\x1b]8;;\x07"
                                         "c")
                           << L{"abc"} << 0 << 3
                           << L{"link@0,0=http://example.test/", "link@0,1=http://example.test/",
                                "link@0,2="};
    // The link is not part of the pen: a reset of the attributes leaves it open.
    QTest::newRow("OSC 8 survives SGR") << QByteArray("\x1b]8;id=1;http://x/\x1b\\\x1b[0;1mab")
                                        << L{"ab"} << 0 << 2 << L{"link@0,1=http://x/"};
    QTest::newRow("OSC 52 write") << QByteArray("\x1b]52;c;aGVsbG8=\x07") << L{} << 0 << 0
                                  << L{"clipboard=hello", "answers="};
    // The answers are checked as well as the clipboard, since a reply would hand the clipboard's
    // content to the program.
    QTest::newRow("OSC 52 read is not answered")
        << QByteArray("\x1b]52;c;?\x07") << L{} << 0 << 0 << L{"clipboard=", "answers="};
    QTest::newRow("OSC 52 bad base64")
        << QByteArray("\x1b]52;c;!!!\x07") << L{} << 0 << 0 << L{"clipboard="};

    // Text.
    QTest::newRow("wide at the edge wraps")
        << QByteArray("abcdefghijklmnopqrs中") << L{"abcdefghijklmnopqrs", "中"} << 1 << 2
        << L{"attrs@1,0=wideleft", "attrs@1,1=wideright"};
    // The mark joins the cell of the e and takes no column, so the cursor is at 2 after three code
    // points.
    QTest::newRow("combining mark") << QByteArray("e\xcc\x81!") << L{"e\u0301!"} << 0 << 2 << L{};
    // The mark belongs to the t in the last column. It must not trigger the pending wrap, or it
    // would end up alone on the next row.
    QTest::newRow("combining mark at a pending wrap")
        << QByteArray("abcdefghijklmnopqrst\xcc\x81") << L{"abcdefghijklmnopqrst\u0301"} << 0 << 19
        << L{};
    QTest::newRow("lone combining mark") << QByteArray("\xcc\x81x") << L{"x"} << 0 << 1 << L{};
    QTest::newRow("malformed UTF-8") << QByteArray("a\xff"
                                                   "b")
                                     << L{"a\ufffdb"} << 0 << 3 << L{};
    // U+009B acts as the start of a control sequence here. The cursor goes back to the first
    // column, and c overwrites the a.
    QTest::newRow("C1 CSI in UTF-8 form") << QByteArray("ab\xc2\x9b"
                                                        "1Gc")
                                          << L{"cb"} << 0 << 1 << L{};
}

void TestTerminalGolden::golden()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, screen);
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(QStringList, props);

    // The size must stay 20 by 5, as the expected rows and cursor places are worked out for it.
    // The properties are passed twice: inside the expected list, and as the names to look up.
    checkAllSplits(input, QSize(20, 5), expected(screen, row, col, props), props);
}

void TestTerminalGolden::answers_data()
{
    QTest::addColumn<QByteArray>("input");
    // Exactly what goes back to the program, escapes shown as \e and \a.
    QTest::addColumn<QString>("sent");

    // Queries answered from our own state, in fixed formats.
    QTest::newRow("DA1") << QByteArray("\x1b[c") << "\\e[?62;22c";
    QTest::newRow("DA1 with 0") << QByteArray("\x1b[0c") << "\\e[?62;22c";
    QTest::newRow("DECID") << QByteArray("\x1bZ") << "\\e[?62;22c";
    QTest::newRow("DA2") << QByteArray("\x1b[>c") << "\\e[>1;10;0c";
    QTest::newRow("DA3 not answered") << QByteArray("\x1b[=c") << "";
    QTest::newRow("DSR 5") << QByteArray("\x1b[5n") << "\\e[0n";
    // Reports count from 1, like the sequence that placed the cursor.
    QTest::newRow("DSR 6") << QByteArray("\x1b[3;4H\x1b[6n") << "\\e[3;4R";
    // With the wrap pending the cursor is still on the last column, so the report says 20 and not
    // 21.
    QTest::newRow("DSR 6 at a pending wrap")
        << QByteArray("abcdefghijklmnopqrst\x1b[6n") << "\\e[1;20R";
    // The private form of the query gets the same position with a question mark in front.
    QTest::newRow("DECXCPR") << QByteArray("\x1b[3;4H\x1b[?6n") << "\\e[?3;4R";
    QTest::newRow("XTVERSION") << QByteArray("\x1b[>q") << "\\eP>|Kestrun\\e\\";
    QTest::newRow("DECRQM private, reset") << QByteArray("\x1b[?2004$p") << "\\e[?2004;2$y";
    // In these replies 1 means set, 2 reset and 0 not known, as the rows around this one show.
    // Each query of a stream gets a reply of its own, in order.
    QTest::newRow("DECRQM private, set")
        << QByteArray("\x1b[?1006;1000h\x1b[?1000$p\x1b[?1006$p") << "\\e[?1000;1$y\\e[?1006;1$y";
    QTest::newRow("DECRQM private, unknown") << QByteArray("\x1b[?9999$p") << "\\e[?9999;0$y";
    QTest::newRow("DECRQM ANSI") << QByteArray("\x1b[4h\x1b[4$p\x1b[20$p") << "\\e[4;1$y\\e[20;2$y";
    QTest::newRow("DECRQM synchronized output") << QByteArray("\x1b[?2026$p") << "\\e[?2026;2$y";
    // The reply is built from the pen and does not echo the sequence: it starts with a reset and
    // writes the indexed colour with colons.
    QTest::newRow("DECRQSS SGR") << QByteArray("\x1b[1;31;48;5;200m\x1bP$qm\x1b\\")
                                 << "\\eP1$r0;1;31;48:5:200m\\e\\";
    QTest::newRow("DECRQSS scroll region")
        << QByteArray("\x1b[2;4r\x1bP$qr\x1b\\") << "\\eP1$r2;4r\\e\\";
    QTest::newRow("DECRQSS cursor style")
        << QByteArray("\x1b[4 q\x1bP$q q\x1b\\") << "\\eP1$r4 q\\e\\";
    // Each colour part is widened from two hex digits to four by writing it twice, so cd becomes
    // cdcd.
    QTest::newRow("OSC 4") << QByteArray("\x1b]4;1;?\x07") << "\\e]4;1;rgb:cdcd/0000/0000\\a";
    // One query for two colours gets two replies. Each ends with the terminator the query used,
    // here the two-byte one and in the row above the bell.
    QTest::newRow("OSC 4, two, ST") << QByteArray("\x1b]4;0;?;255;?\x1b\\")
                                    << "\\e]4;0;rgb:0000/0000/0000\\e\\"
                                       "\\e]4;255;rgb:eeee/eeee/eeee\\e\\";
    QTest::newRow("OSC 10") << QByteArray("\x1b]10;?\x07") << "\\e]10;rgb:cccc/cccc/cccc\\a";
    QTest::newRow("OSC 11") << QByteArray("\x1b]11;?\x1b\\") << "\\e]11;rgb:0000/0000/0000\\e\\";
    // The second question mark asks for the next code, so one query for 10 also answers 11.
    QTest::newRow("OSC 10 and 11 at once")
        << QByteArray("\x1b]10;?;?\x07")
        << "\\e]10;rgb:cccc/cccc/cccc\\a\\e]11;rgb:0000/0000/0000\\a";
    QTest::newRow("OSC 12") << QByteArray("\x1b]12;?\x07") << "\\e]12;rgb:aeae/afaf/adad\\a";

    // A hostile server's queries: nothing it chose comes back.
    QTest::newRow("title report CSI 21 t") << QByteArray("\x1b]2;rm -rf ~\n\x07\x1b[21t") << "";
    QTest::newRow("icon title report CSI 20 t") << QByteArray("\x1b]1;x\x07\x1b[20t") << "";
    QTest::newRow("window reports") << QByteArray("\x1b[18t\x1b[14t\x1b[13t\x1b[11t") << "";
    // The reply says that the request is not valid and does not repeat any of its text.
    QTest::newRow("DECRQSS with junk") << QByteArray("\x1bP$qrm -rf ~\x1b\\") << "\\eP0$r\\e\\";
    // The newline inside the string is ignored, so this is a valid request for m. With no
    // attributes set the answer is 0m.
    QTest::newRow("DECRQSS with a newline") << QByteArray("\x1bP$q\nm\x1b\\") << "\\eP1$r0m\\e\\";
    QTest::newRow("DECRQSS cut by an escape") << QByteArray("\x1bP$qm\x1b[2J") << "";
    QTest::newRow("DECRQSS with other than ASCII")
        << QByteArray("\x1bP$q\xc3\xa9\x1b\\") << "\\eP0$r\\e\\";
    QTest::newRow("OSC 52 read") << QByteArray("\x1b]52;c;?\x07\x1b]52;p;?\x1b\\") << "";
    QTest::newRow("ENQ") << QByteArray("\x05") << "";
    // The colour cannot be changed, so the query afterwards still gives the built-in value.
    QTest::newRow("OSC 4 set is not obeyed, nor answered")
        << QByteArray("\x1b]4;1;rgb:ff/ff/ff\x07\x1b]4;1;?\x07") << "\\e]4;1;rgb:cdcd/0000/0000\\a";
    // The palette ends at 255. An index behind it and one that is no number both get no reply.
    QTest::newRow("OSC 4 index out of range") << QByteArray("\x1b]4;256;?\x07\x1b]4;x;?\x07") << "";
    QTest::newRow("termcap query") << QByteArray("\x1bP+q544e\x1b\\") << "";
    // The device queries are answered with no parameter or with 0; a parameter of 1 gets nothing
    // back.
    QTest::newRow("DA with a chosen parameter") << QByteArray("\x1b[1c\x1b[>1c") << "";
}

// Each query whole and split at every byte: exactly these bytes come back.
void TestTerminalGolden::answers()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, sent);

    // Starts at 0, which stands for the uncut input: the first write is skipped and the second one
    // sends everything.
    for (qsizetype split = 0; split < input.size(); ++split) {
        Fed fed(20, 5);
        if (split > 0)
            fed.model.write(input.left(split));
        fed.model.write(input.mid(split));
        if (escaped(fed.answers) != sent) {
            qWarning("split at %lld", qlonglong(split));
            QCOMPARE(escaped(fed.answers), sent);
        }
    }
}

void TestTerminalGolden::synchronizedOutputHoldsForAtMostItsLimit()
{
    TerminalModel m(20, 5);
    m.write(QByteArray("\x1b[?2026h"));
    QVERIFY(m.frameHeld());
    QVERIFY(m.frameHoldRemainingMs() > 0);
    // The limit is a constant of the model, so this test follows it if it changes. Both bounds are
    // needed: above zero shows that a hold is running, and the limit is the most it may last.
    QVERIFY(m.frameHoldRemainingMs() <= TerminalModel::SyncHoldMs);
    // A program that never sends the end mark does not freeze the view.
    QTRY_VERIFY_WITH_TIMEOUT(!m.frameHeld(), TerminalModel::SyncHoldMs * 4);
    QCOMPARE(m.frameHoldRemainingMs(), 0);

    // The spy is set up after the first hold, so that signals from it are not counted.
    QSignalSpy changed(&m, &TerminalModel::contentChanged);
    m.write(QByteArray("\x1b[?2026h"));
    // Takes away the damage so far. What hasDamage() finds at the end must then come from the end
    // mark.
    m.takeDamage();
    m.write(QByteArray("\x1b[?2026l"));
    QVERIFY(!m.frameHeld());
    // The end mark repaints the frame.
    QCOMPARE(changed.size(), 1);
    QVERIFY(m.hasDamage());
}

void TestTerminalGolden::mouseReports_data()
{
    QTest::addColumn<QByteArray>("modes");
    // "move r c", "press b", "release b" (b 1..5), with modifiers "+shift" etc.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("sent");

    using L = QStringList;
    QTest::newRow("not asked for") << QByteArray() << L{"move 2 3", "press 1", "release 1"} << "";
    // Events count rows and columns from 0, row first, while reports count from 1, column first:
    // row 2, column 3 becomes 4;3. A capital M is a press and a small m a release.
    QTest::newRow("htop: sgr and click in one sequence")
        << QByteArray("\x1b[?1006;1000h") << L{"move 2 3", "press 1", "release 1"}
        << "\\e[<0;4;3M\\e[<0;4;3m";
    // Each value is sent as a character 32 higher: button 0 is a blank, column 4 is $ and row 3 is
    // #. A release does not name the button; it sends 3, which is # again.
    QTest::newRow("x10 encoding") << QByteArray("\x1b[?1000h")
                                  << L{"move 2 3", "press 1", "release 1"} << "\\e[M $#\\e[M#$#";
    // Here too 32 is added to the button, but as a decimal number. Button 3 has the code 2 and
    // gives 34; the coordinates are sent as they are.
    QTest::newRow("urxvt encoding")
        << QByteArray("\x1b[?1000;1015h") << L{"move 0 0", "press 3"} << "\\e[34;1;1M";
    QTest::newRow("utf8 encoding")
        << QByteArray("\x1b[?1000;1005h") << L{"move 0 0", "press 1"} << "\\e[M !!";
    // The wheel uses buttons 4 and 5, with the codes 64 and 65.
    QTest::newRow("wheel") << QByteArray("\x1b[?1000;1006h") << L{"move 1 1", "press 4", "press 5"}
                           << "\\e[<64;2;2M\\e[<65;2;2M";
    // Modifiers are added to the button code: shift 4 and ctrl 16 make 20 for the first button.
    QTest::newRow("modifiers") << QByteArray("\x1b[?1000;1006h")
                               << L{"move 0 0", "press 1+shift+ctrl"} << "\\e[<20;1;1M";
    // The move is not reported but still counts: the release carries the new position.
    QTest::newRow("click mode reports no motion")
        << QByteArray("\x1b[?1000;1006h") << L{"press 1", "move 2 2", "release 1"}
        << "\\e[<0;1;1M\\e[<0;3;3m";
    // Motion adds 32 to the button code. The moves before the press and after the release send
    // nothing, as no button is down.
    QTest::newRow("drag mode reports motion with a button")
        << QByteArray("\x1b[?1002;1006h")
        << L{"move 1 1", "press 1", "move 2 2", "release 1", "move 3 3"}
        << "\\e[<0;2;2M\\e[<32;3;3M\\e[<0;3;3m";
    // With no button down the code is 3, and with 32 for motion it is 35.
    QTest::newRow("move mode reports all motion")
        << QByteArray("\x1b[?1003;1006h") << L{"move 1 1"} << "\\e[<35;2;2M";
    QTest::newRow("focus events") << QByteArray("\x1b[?1004h") << L{"focus in", "focus out"}
                                  << "\\e[I\\e[O";
    QTest::newRow("no focus events") << QByteArray() << L{"focus in"} << "";
}

void TestTerminalGolden::mouseReports()
{
    QFETCH(QByteArray, modes);
    QFETCH(QStringList, events);
    QFETCH(QString, sent);

    Fed fed(20, 5);
    fed.model.write(modes);
    // Drops what setting the modes may have sent, so that just the events' bytes are compared.
    fed.answers.clear();
    for (const QString &e : events) {
        const QStringList parts = e.split(QLatin1Char(' '));
        if (parts[0] == QLatin1String("focus")) {
            fed.model.focusChanged(parts[1] == QLatin1String("in"));
            continue;
        }
        if (parts[0] == QLatin1String("move")) {
            // The position is kept by the model. Button events carry none, so a move has to come
            // before a press that is meant for another cell.
            fed.model.mouseMove(parts[1].toInt(), parts[2].toInt(), TerminalModNone);
            continue;
        }
        // The button number comes first and the modifiers follow: "1+shift+ctrl" is button 1 with
        // two of them. They may stand in any order, as each is looked up by name.
        const QStringList buttonAndMods = parts[1].split(QLatin1Char('+'));
        TerminalModifier mod = TerminalModNone;
        if (buttonAndMods.contains(QLatin1String("shift")))
            mod = mod | TerminalModShift;
        if (buttonAndMods.contains(QLatin1String("alt")))
            mod = mod | TerminalModAlt;
        if (buttonAndMods.contains(QLatin1String("ctrl")))
            mod = mod | TerminalModCtrl;
        fed.model.mouseButton(buttonAndMods[0].toInt(), parts[0] == QLatin1String("press"), mod);
    }
    QCOMPARE(escaped(fed.answers), sent);
}

void TestTerminalGolden::keys_data()
{
    QTest::addColumn<QByteArray>("modes");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mod");
    QTest::addColumn<QString>("sent");

    // Qt Test requires the type of a value to match its column, which is int here, so keys and
    // modifiers are cast.
    const int none = TerminalModNone;
    QTest::newRow("up") << QByteArray() << int(TerminalKey::Up) << none << "\\e[A";
    QTest::newRow("up, application cursor keys")
        << QByteArray("\x1b[?1h") << int(TerminalKey::Up) << none << "\\eOA";
    QTest::newRow("application cursor keys with others in one sequence")
        << QByteArray("\x1b[?25;1h") << int(TerminalKey::Left) << none << "\\eOD";
    // A modified key switches to the form with two numbers. The second is 1 plus the modifier
    // bits: 2 for shift, 3 for alt and 5 for ctrl, as the rows below show.
    QTest::newRow("shift+up") << QByteArray() << int(TerminalKey::Up) << int(TerminalModShift)
                              << "\\e[1;2A";
    QTest::newRow("home, end") << QByteArray() << int(TerminalKey::Home) << none << "\\e[H";
    QTest::newRow("end, application")
        << QByteArray("\x1b[?1h") << int(TerminalKey::End) << none << "\\eOF";
    QTest::newRow("delete") << QByteArray() << int(TerminalKey::Delete) << none << "\\e[3~";
    QTest::newRow("ctrl+page up") << QByteArray() << int(TerminalKey::PageUp)
                                  << int(TerminalModCtrl) << "\\e[5;5~";
    QTest::newRow("f1") << QByteArray() << int(TerminalKey::F1) << none << "\\eOP";
    // Without a modifier F1 is sent as ESC O P, a form with no room for one. With alt it changes
    // to the form with numbers.
    QTest::newRow("alt+f1") << QByteArray() << int(TerminalKey::F1) << int(TerminalModAlt)
                            << "\\e[1;3P";
    QTest::newRow("f12") << QByteArray() << int(TerminalKey::F12) << none << "\\e[24~";
    QTest::newRow("shift+tab") << QByteArray() << int(TerminalKey::Tab) << int(TerminalModShift)
                               << "\\e[Z";
    // In newline mode the key sends a line feed after the carriage return.
    QTest::newRow("enter, newline mode")
        << QByteArray("\x1b[20h") << int(TerminalKey::Enter) << none << "\\r\\n";
    QTest::newRow("keypad enter, application keypad")
        << QByteArray("\x1b=") << int(TerminalKey::KeypadEnter) << none << "\\eOM";
    // Escape has no numbered form here; alt puts another escape in front of it.
    QTest::newRow("alt+escape") << QByteArray() << int(TerminalKey::Escape) << int(TerminalModAlt)
                                << "\\e\\e";
}

void TestTerminalGolden::keys()
{
    QFETCH(QByteArray, modes);
    QFETCH(int, key);
    QFETCH(int, mod);
    QFETCH(QString, sent);

    Fed fed(20, 5);
    fed.model.write(modes);
    fed.answers.clear();
    fed.model.sendKey(TerminalKey(key), TerminalModifier(mod));
    QString got = escaped(fed.answers);
    // escaped() writes these two bytes in hex, while the table uses the short names. They are
    // translated here, as the tables for answers and mouse reports do not need them.
    got.replace(QStringLiteral("\\x0d"), QStringLiteral("\\r"));
    got.replace(QStringLiteral("\\x0a"), QStringLiteral("\\n"));
    QCOMPARE(got, sent);
}

// The test of the frame hold waits for time to pass with the event loop running, which needs the
// application object this macro creates.
QTEST_GUILESS_MAIN(TestTerminalGolden)
#include "tst_terminal_golden.moc"
