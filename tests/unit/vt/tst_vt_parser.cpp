/*
 * Feeds byte strings to a VtParser and checks the actions it reports to its handler. A recording
 * handler turns each callback into one line of text, so an expected result is a plain string list.
 * Each table row pairs an input with such a list; the test parses the input whole and then cut
 * into two reads, expecting the same list both times. One parser serves both reads, so state held
 * across the cut is what the second pass exercises.
 */
#include "vt/vt_handler.h"
#include "vt/vt_parser.h"

#include <QTest>

namespace {

QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// "1;2;...;n" from `first`.
QByteArray numbers(int first, int count, char separator = ';')
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        // The separator goes only between numbers: numbers(1, 3) gives "1;2;3", and a count of 0
        // gives an empty array.
        if (i > 0)
            out += separator;
        out += QByteArray::number(first + i);
    }
    return out;
}

// Layout is marker, parameters, a bar, intermediates, final byte. ESC [ ? 1 $ p becomes "?1|$p",
// and a sequence without parameters still has its bar, as in "|m".
QString sequenceText(const VtSequence &seq)
{
    QString out;
    if (seq.marker)
        out += QLatin1Char(seq.marker);
    for (int i = 0; i < seq.count; ++i) {
        // sub[i] describes the separator in front of value i, so the entry for the first value is
        // not consulted.
        if (i > 0)
            out += QLatin1Char(seq.sub[i] ? ':' : ';');
        // A parameter left out prints as nothing, which keeps it distinct from an explicit 0:
        // ";5;" is default, 5, default.
        if (seq.values[i] != VtSequence::Default)
            out += QString::number(seq.values[i]);
    }
    out += QLatin1Char('|');
    for (int i = 0; i < seq.intermediateCount; ++i)
        out += QLatin1Char(seq.intermediates[i]);
    out += QLatin1Char(seq.final);
    return out;
}

// Writes down what the parser found, one line per action; text is joined
// across calls so that where a read ended does not show.
class Recorder : public VtHandler
{
public:
    QStringList events;
    QString text;

    void flush()
    {
        // The exchange empties text as it is recorded, so a second flush with nothing printed in
        // between adds no line. Callbacks that record an event flush first, or text would appear
        // after the action that followed it.
        if (!text.isEmpty())
            events << QStringLiteral("TXT ") + std::exchange(text, {});
    }
    void printAscii(const char *t, size_t n) override
    {
        text += QString::fromLatin1(t, qsizetype(n));
    }
    void print(const char32_t *chars, size_t n) override
    {
        text += QString::fromUcs4(chars, qsizetype(n));
    }
    void execute(uint8_t c) override
    {
        flush();
        // Two hex digits padded with zero, so a line feed reads "EXE 0a".
        events << QStringLiteral("EXE %1").arg(c, 2, 16, QLatin1Char('0'));
    }
    void escDispatch(const VtSequence &seq) override
    {
        flush();
        QString s = QStringLiteral("ESC ");
        for (int i = 0; i < seq.intermediateCount; ++i)
            s += QLatin1Char(seq.intermediates[i]);
        // No bar here, and any parameter values are not written out.
        events << s + QLatin1Char(seq.final);
    }
    void csiDispatch(const VtSequence &seq) override
    {
        flush();
        events << QStringLiteral("CSI ") + sequenceText(seq);
    }
    void oscDispatch(std::string_view data, bool bel) override
    {
        flush();
        events << QStringLiteral("OSC%1 ").arg(bel ? "(bel)" : "") +
                      QString::fromUtf8(data.data(), qsizetype(data.size()));
    }
    void dcsDispatch(const VtSequence &seq, std::string_view data) override
    {
        flush();
        events << QStringLiteral("DCS ") + sequenceText(seq) + QLatin1Char(' ') +
                      QString::fromUtf8(data.data(), qsizetype(data.size()));
    }
};

QStringList parse(const QList<QByteArray> &reads)
{
    Recorder r;
    VtParser parser(&r);
    for (const QByteArray &b : reads)
        parser.feed(b.constData(), size_t(b.size()));
    // Text at the very end has no later action to flush it, so without this call it would be lost.
    r.flush();
    return r.events;
}

} // namespace

class TestVtParser : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the table for actions() by the _data suffix, so the two names must change
    // together.
    void actions_data();
    void actions();
};

void TestVtParser::actions_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("events");

    const QString fffd = QString(QChar(0xfffd));

    QTest::newRow("text and controls")
        << QByteArray("hello\r\n\tworld\x07\x08")
        << QStringList{"TXT hello", "EXE 0d", "EXE 0a", "EXE 09", "TXT world", "EXE 07", "EXE 08"};
    QTest::newRow("utf8") << QByteArray("中文 é 😀") << QStringList{"TXT 中文 é 😀"};
    // The literal is split because a hex escape takes as many hex digits as follow; "\x7fb" would
    // be read as one escape. Other rows split theirs for the same reason.
    QTest::newRow("DEL is nothing") << QByteArray("a\x7f"
                                                  "b")
                                    << QStringList{"TXT ab"};
    QTest::newRow("sgr") << QByteArray("\x1b[1;31;48;5;200mx\x1b[m")
                         << QStringList{"CSI 1;31;48;5;200|m", "TXT x", "CSI |m"};
    QTest::newRow("combined private modes") << QByteArray("\x1b[?1006;1000h\x1b[?1;25l")
                                            << QStringList{"CSI ?1006;1000|h", "CSI ?1;25|l"};
    QTest::newRow("empty parameters") << QByteArray("\x1b[;5;H") << QStringList{"CSI ;5;|H"};
    QTest::newRow("sub-parameters") << QByteArray("\x1b[4:3m\x1b[38:2::1:2:3m")
                                    << QStringList{"CSI 4:3|m", "CSI 38:2::1:2:3|m"};
    QTest::newRow("intermediates")
        << QByteArray("\x1b[2 q\x1b[!p\x1b(0\x1b#8\x1b[?1$p")
        << QStringList{"CSI 2| q", "CSI |!p", "ESC (0", "ESC #8", "CSI ?1|$p"};
    QTest::newRow("escape finals") << QByteArray("\x1b"
                                                 "7\x1b"
                                                 "8\x1b"
                                                 "c\x1bM\x1b=")
                                   << QStringList{"ESC 7", "ESC 8", "ESC c", "ESC M", "ESC ="};
    QTest::newRow("titles") << QByteArray("\x1b]0;title\x07\x1b]2;t\x1b\\\x1b]0;中文\x07")
                            << QStringList{"OSC(bel) 0;title", "OSC 2;t", "OSC(bel) 0;中文"};
    // In the second result the first bar is the recorder's divider and the second is the
    // sequence's own final byte.
    QTest::newRow("device control string") << QByteArray("\x1bP$qm\x1b\\\x1bP1;2|abc\x1b\\")
                                           << QStringList{"DCS |$q m", "DCS 1;2|| abc"};
    QTest::newRow("DEL inside a sequence is nothing")
        << QByteArray("a\x1b[1\x7f;2Hb") << QStringList{"TXT a", "CSI 1;2|H", "TXT b"};
    // The input ends inside a sequence, and the unfinished "ESC [ 0" must yield no event.
    QTest::newRow("sequences back to back between text")
        << QByteArray("\x1b[31mred\x1b[1;38;5;90m\x1b[?25h\x1b[mx\x1b[0")
        << QStringList{"CSI 31|m", "TXT red", "CSI 1;38;5;90|m", "CSI ?25|h", "CSI |m", "TXT x"};
    QTest::newRow("control inside a sequence acts first")
        << QByteArray("\x1b[1\n;2H") << QStringList{"EXE 0a", "CSI 1;2|H"};

    // Bounds.
    QTest::newRow("parameters past the cap are dropped")
        << QByteArray("\x1b[" + numbers(1, 40) + "H")
        << QStringList{"CSI " + QString::fromLatin1(numbers(1, 32)) + "|H"};
    // Forty semicolons delimit 41 empty parameters; keeping 32 leaves 31 separators in the
    // recorded text.
    QTest::newRow("33 empty parameters keep 32")
        << QByteArray("\x1b[" + repeated(";", 40) + "r")
        << QStringList{"CSI " + QString::fromLatin1(repeated(";", 31)) + "|r"};
    // The second number has 20 digits and exceeds even 64 bits, so the limit has to hold while
    // digits accumulate.
    QTest::newRow("values at most 65535")
        << QByteArray("\x1b[1094795585;99999999999999999999H") << QStringList{"CSI 65535;65535|H"};
    // 38 and 2 take two of the 32 places, leaving room for 1 to 30.
    QTest::newRow("sub-parameters count against the cap")
        << QByteArray("\x1b[38:2:" + numbers(1, 40, ':') + "m")
        << QStringList{"CSI 38:2:" + QString::fromLatin1(numbers(1, 30, ':')) + "|m"};
    // A dropped sequence is still consumed through its final byte, so the "h" must not show up as
    // text.
    QTest::newRow("second private marker drops it")
        << QByteArray("\x1b[?>1hx\x1b[1?2hy") << QStringList{"TXT xy"};
    QTest::newRow("third intermediate drops it")
        << QByteArray("\x1b[1 !\"qx\x1b((((0y") << QStringList{"TXT xy"};
    QTest::newRow("parameter after intermediate drops it")
        << QByteArray("\x1b[1 2qx") << QStringList{"TXT x"};
    QTest::newRow("byte above 0x7f drops it")
        << QByteArray("\x1b[1\xc3\xa9mx") << QStringList{"TXT x"};
    QTest::newRow("cancel and substitute")
        << QByteArray("\x1b[1;2\x18x\x1b[3\x1ay\x1b(\x18z") << QStringList{"TXT xyz"};
    QTest::newRow("escape restarts")
        << QByteArray("\x1b[1;2\x1b[3Hx") << QStringList{"CSI 3|H", "TXT x"};
    QTest::newRow("long title dropped")
        << QByteArray("\x1b]0;" + repeated("A", int(VtParser::MaxOscBytes) + 10) + "\x07x")
        << QStringList{"TXT x"};
    QTest::newRow("long device control string dropped")
        << QByteArray("\x1bP" + repeated("q", int(VtParser::MaxDcsBytes) + 10) + "\x1b\\x")
        << QStringList{"TXT x"};
    // ESC followed by something other than a backslash discards the title and begins a new
    // sequence.
    QTest::newRow("escape cuts a string short")
        << QByteArray("\x1b]0;ab\x1b[5Gx") << QStringList{"CSI 5|G", "TXT x"};
    QTest::newRow("application strings swallowed")
        << QByteArray("a\x1b_\xc2\x80hidden\x1b\\b\x1b^pm\x07\x1bXsos\x18"
                      "c")
        << QStringList{"TXT abc"};

    // C1 controls and UTF-8.
    QTest::newRow("C1 in UTF-8 form")
        << QByteArray("a\xc2\x9b"
                      "5Gb\xc2\x9d"
                      "2;t\xc2\x9c"
                      "c")
        << QStringList{"TXT a", "CSI 5|G", "TXT b", "OSC 2;t", "TXT c"};
    QTest::newRow("C1 as ESC Fe") << QByteArray("\x1b"
                                                "D\x1b"
                                                "E")
                                  << QStringList{"ESC D", "ESC E"};
    QTest::newRow("raw C1 byte is malformed text") << QByteArray("a\x9b"
                                                                 "5G")
                                                   << QStringList{"TXT a" + fffd + "5G"};
    // None of these 11 bytes can form part of a valid character, so each gives its own replacement
    // character.
    QTest::newRow("malformed UTF-8") << QByteArray("\xff\xc0\x81\xe0\x80\x81\xed\xa0\x80\xf8\x88"
                                                   "a")
                                     << QStringList{"TXT " + QString(11, QChar(0xfffd)) + "a"};
    // The two bytes are a valid start of a three-byte character, so together they give one
    // replacement, not two.
    QTest::newRow("character cut by an escape")
        << QByteArray("\xe4\xb8\x1b[m") << QStringList{"TXT " + fffd, "CSI |m"};
    QTest::newRow("character cut by text") << QByteArray("\xf0\x9f"
                                                         "ab")
                                           << QStringList{"TXT " + fffd + "ab"};
    // The second byte of U+015C is 0x9c, the number of the C1 string terminator; here it must not
    // end the title.
    QTest::newRow("UTF-8 inside a title keeps its continuation bytes")
        << QByteArray("\x1b]2;\xc5\x9c\x07") << QStringList{"OSC(bel) 2;\u015c"};
}

// Whole, and split at every byte into two reads: the same actions. (Long
// inputs are split near both ends and every so often in between.)
void TestVtParser::actions()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, events);

    QCOMPARE(parse({input}), events);
    for (qsizetype split = 1; split < input.size(); ++split) {
        // Inputs of up to 129 bytes are cut at each position. Longer ones skip most of the middle,
        // since every cut parses the entire input again.
        if (split > 64 && split < input.size() - 64 && split % 509 != 0)
            continue;
        const QStringList got = parse({input.left(split), input.mid(split)});
        // QCOMPARE leaves the function when it fails, so the split position is logged before it.
        if (got != events) {
            qWarning("split at %lld", qlonglong(split));
            QCOMPARE(got, events);
        }
    }
}

QTEST_GUILESS_MAIN(TestVtParser)
#include "tst_vt_parser.moc"
