/*
 * Feeds byte streams to SequenceBounds::filter() and compares what comes out with a table of
 * expected bytes. The table covers sequences that pass unchanged, ones that are cut, split or
 * dropped, repeats that are written out, strings and malformed text. The object keeps its place in
 * a sequence between calls, so each stream is run once whole and then, with a new object each
 * time, cut in two at every byte. Output is appended to the caller's buffer, which is how the two
 * parts of a cut stream add up.
 */
#include "vt/sequence_bounds.h"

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
        // The separator goes between numbers and not behind the last: numbers(1, 16) has 15 of
        // them. One more at the end would count as an empty 17th parameter.
        if (i > 0)
            out += separator;
        out += QByteArray::number(first + i);
    }
    return out;
}

} // namespace

class TestSequenceBounds : public QObject
{
    Q_OBJECT

private slots:
    void filter_data();
    void filter();
};

// What libvterm is handed for a program's output: the same bytes wherever it
// can hold them, a bounded form where it cannot.
void TestSequenceBounds::filter_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // Passed as they are.
    QTest::newRow("text") << QByteArray("hello\r\n\tworld\x07\x08")
                          << QByteArray("hello\r\n\tworld\x07\x08");
    QTest::newRow("utf8") << QByteArray("中文 é 😀") << QByteArray("中文 é 😀");
    QTest::newRow("sgr") << QByteArray("\x1b[1;31;48;5;200mx\x1b[m")
                         << QByteArray("\x1b[1;31;48;5;200mx\x1b[m");
    // Sixteen is the most that passes unchanged; the row with 17 parameters below shows the other
    // side of the limit.
    QTest::newRow("sixteen parameters")
        << QByteArray("\x1b[" + numbers(1, 16) + "m") << QByteArray("\x1b[" + numbers(1, 16) + "m");
    QTest::newRow("private mode") << QByteArray("\x1b[?2004h\x1b[?25l")
                                  << QByteArray("\x1b[?2004h\x1b[?25l");
    QTest::newRow("sub-parameters")
        << QByteArray("\x1b[4:3m\x1b[38:2::1:2:3m") << QByteArray("\x1b[4:3m\x1b[38:2::1:2:3m");
    QTest::newRow("intermediate") << QByteArray("\x1b[2 q\x1b[!p\x1b(0\x1b#8")
                                  << QByteArray("\x1b[2 q\x1b[!p\x1b(0\x1b#8");
    QTest::newRow("title") << QByteArray("\x1b]0;title\x07\x1b]2;t\x1b\\")
                           << QByteArray("\x1b]0;title\x07\x1b]2;t\x1b\\");
    QTest::newRow("device control string")
        << QByteArray("\x1bP$qm\x1b\\") << QByteArray("\x1bP$qm\x1b\\");
    // A control inside a sequence takes effect at once in a terminal. Moving it in front keeps
    // that effect and leaves the sequence in one piece.
    QTest::newRow("control inside a sequence acts first")
        << QByteArray("\x1b[1\n;2H") << QByteArray("\n\x1b[1;2H");

    // Parameters.
    QTest::newRow("17 parameters keep 16")
        << QByteArray("\x1b[" + numbers(1, 17) + "H") << QByteArray("\x1b[" + numbers(1, 16) + "H");
    // 32 separators stand between 33 empty parameters; 15 separators are left for the 16 that are
    // kept.
    QTest::newRow("33 empty parameters keep 16") << QByteArray("\x1b[" + repeated(";", 32) + "r")
                                                 << QByteArray("\x1b[" + repeated(";", 15) + "r");
    QTest::newRow("values at most 65535")
        << QByteArray("\x1b[1094795585;99999999999999999999H") << QByteArray("\x1b[65535;65535H");
    // The first 12 attributes and the 5 numbers of the colour would make 17. Cutting at 16 would
    // break the colour apart, so a second sequence starts with the 38.
    QTest::newRow("sgr split into whole attributes")
        << QByteArray("\x1b[1;2;3;4;5;7;8;9;21;22;23;24;38;2;10;20;30;48;5;100;4m")
        << QByteArray("\x1b[1;2;3;4;5;7;8;9;21;22;23;24m\x1b[38;2;10;20;30;48;5;100;4m");
    QTest::newRow("sgr of 33 empty parameters: resets")
        << QByteArray("\x1b[" + repeated(";", 32) + "m")
        << QByteArray("\x1b[" + repeated(";", 15) + "m\x1b[" + repeated(";", 13) + "m");
    // 41 parameters come in and 30 go out, 16 in the first sequence and 14 in the second. The 4 at
    // the end is past the limit and is lost.
    QTest::newRow("sgr keeps 30") << QByteArray("\x1b[" + repeated("1;", 40) + "4m")
                                  << QByteArray("\x1b[" + repeated("1;", 15) + "1m\x1b[" +
                                                repeated("1;", 13) + "1m");
    // Parts separated by colons count as well: 38, 2 and the numbers 1 to 14 make 16.
    QTest::newRow("sub-parameters count") << QByteArray("\x1b[38:2:" + numbers(1, 20, ':') + "m")
                                          << QByteArray("\x1b[38:2:" + numbers(1, 14, ':') + "m");
    // A marker behind a parameter drops the sequence just as a second marker does. The text after
    // the final byte is read normally again.
    QTest::newRow("second private marker drops it")
        << QByteArray("\x1b[?>1hx\x1b[1?2hy") << QByteArray("xy");
    QTest::newRow("third intermediate drops it")
        << QByteArray("\x1b[1 !\"qx\x1b((((0y") << QByteArray("xy");
    QTest::newRow("parameter after intermediate drops it")
        << QByteArray("\x1b[1 2qx") << QByteArray("x");
    QTest::newRow("byte above 0x7f drops it") << QByteArray("\x1b[1\xc3\xa9mx") << QByteArray("x");
    // The two cancelling bytes end the sequence and are dropped with it, so just the letters after
    // them remain.
    QTest::newRow("cancel and substitute")
        << QByteArray("\x1b[1;2\x18x\x1b[3\x1ay\x1b(\x18z") << QByteArray("xyz");
    QTest::newRow("escape restarts") << QByteArray("\x1b[1;2\x1b[3Hx") << QByteArray("\x1b[3Hx");
    // Behind an intermediate, [ and ] are final bytes and open nothing. What follows is plain
    // text, so its 20 separators are not cut to 15.
    QTest::newRow("opener behind an intermediate")
        << QByteArray("\x1b([" + repeated(";", 20) + "mx\x1b(]0;t\x07")
        << QByteArray(repeated(";", 20) + "mx0;t\x07");

    // A restored cursor is put on the screen.
    QTest::newRow("cursor restores")
        << QByteArray("\x1b"
                      "8\x1b[u\x1b[?1049l\x1b[?1048;25h")
        << QByteArray("\x1b"
                      "8\x1b[0n\x1b[u\x1b[0n\x1b[?1049l\x1b[0n\x1b[?1048;25h\x1b[0n");
    // An 8 behind an intermediate, a u with a marker and modes other than 1048 and 1049 restore no
    // cursor, so no status request is put behind them as in the row above.
    QTest::newRow("not cursor restores") << QByteArray("\x1b(8\x1b[>1u\x1b[4h\x1b[?25;1h")
                                         << QByteArray("\x1b(8\x1b[>1u\x1b[4h\x1b[?25;1h");

    // REP.
    QTest::newRow("rep before any character") << QByteArray("\x1b[5bx") << QByteArray("x");
    QTest::newRow("rep repeats") << QByteArray("ab\x1b[3b") << QByteArray("abbbb");
    QTest::newRow("rep of one by default") << QByteArray("a\x1b[b\x1b[0b") << QByteArray("aaa");
    QTest::newRow("rep of a wide character") << QByteArray("中\x1b[2b") << QByteArray("中中中");
    // Controls and colour changes do not clear the remembered character. The repeats appear where
    // the cursor is now, in the new colour.
    QTest::newRow("rep after controls and colour")
        << QByteArray("a\r\n\x1b[31m\x1b[2b") << QByteArray("a\r\n\x1b[31maa");
    // Just the base character is repeated, without its mark. The literal is split because a hex
    // escape takes every hex digit after it, and the letter e is one.
    QTest::newRow("rep skips a combining mark") << QByteArray("e\xcc\x81\x1b[2b")
                                                << QByteArray("e\xcc\x81"
                                                              "ee");
    QTest::newRow("rep after a lone combining mark")
        << QByteArray("\xcc\x81\x1b[2b") << QByteArray("\xcc\x81");
    // The count is cut to 80 * 24 = 1920 copies, which with the letter itself gives 1921.
    QTest::newRow("rep is bounded")
        << QByteArray("a\x1b[65535b") << QByteArray(repeated("a", 1 + 80 * 24));
    QTest::newRow("rep with a marker is not rep")
        << QByteArray("a\x1b[?2b") << QByteArray("a\x1b[?2b");

    // Strings.
    QTest::newRow("long title cancelled") << QByteArray("\x1b]0;" + repeated("A", 5000) + "\x07x")
                                          << QByteArray("\x1b]0;" + repeated("A", 4094) + "\x18x");
    // A device control string reaches libvterm whole or not at all.
    QTest::newRow("long device control string swallowed")
        << QByteArray("\x1bP" + repeated("q", 5000) + "\x1b\\x") << QByteArray("x");
    // Requests for m, "q, space q and r pass, with either terminator.
    QTest::newRow("known status-string requests")
        << QByteArray("\x1bP$qm\x1b\\\x1bP$q\"q\x1b\\\x1bP$q q\x1b\\\x1bP$qr\x07")
        << QByteArray("\x1bP$qm\x1b\\\x1bP$q\"q\x1b\\\x1bP$q q\x1b\\\x1bP$qr\x07");
    QTest::newRow("unknown status-string requests swallowed")
        << QByteArray("a\x1bP$qZ\x1b\\b\x1bP$q\"p\x1b\\c\x1bP$q+q544e\x07"
                      "d")
        << QByteArray("abcd");
    // The check on requests applies to strings that begin with $q. A parameter in front of it, as
    // in 1$q, makes it another string, which passes.
    QTest::newRow("other device control strings pass")
        << QByteArray("\x1bP+q544e\x1b\\\x1bP1$qZ\x1b\\")
        << QByteArray("\x1bP+q544e\x1b\\\x1bP1$qZ\x1b\\");
    QTest::newRow("device control string with other than ASCII swallowed")
        << QByteArray("\x1bP$q\x89\x1b\\x\x1bPq\xc3\xa9\x1b\\y") << QByteArray("xy");
    // A device control string is held back until it ends properly, so an escape that cuts it
    // leaves no trace of it in the output.
    QTest::newRow("device control string ended by an escape sequence")
        << QByteArray("\x1bP$qm\x1b[5Gx") << QByteArray("\x1b[5Gx");
    // Title text is passed on as it arrives and cannot be taken back, so a cancel byte closes it
    // before the next sequence. The long title above is closed the same way after 4096 bytes, "0;"
    // and 4094 letters.
    QTest::newRow("escape ends a string")
        << QByteArray("\x1b]0;ab\x1b[5Gx") << QByteArray("\x1b]0;ab\x18\x1b[5Gx");
    QTest::newRow("escape bounds inside a string")
        << QByteArray("\x1b]0;a\x1b[" + repeated(";", 20) + "H")
        << QByteArray("\x1b]0;a\x18\x1b[" + repeated(";", 15) + "H");
    QTest::newRow("application strings swallowed")
        << QByteArray("a\x1b_\xc2\x80hidden\x1b\\b\x1b^pm\x07\x1bXsos\x18"
                      "c")
        << QByteArray("abc");

    // Text.
    QTest::newRow("C1 controls as UTF-8 dropped") << QByteArray("a\xc2\x80\xc2\x9b"
                                                                "5Gb\xc2\x9f")
                                                  << QByteArray("a5Gb");
    // A lone byte 0x9b is not a control in UTF-8 text. It becomes one replacement character, and
    // the "5G" behind it is ordinary text.
    QTest::newRow("raw C1 is malformed text") << QByteArray("a\x9b"
                                                            "5G")
                                              << QByteArray("a\xef\xbf\xbd"
                                                            "5G");
    // The input ends two bytes into a three-byte character. Nothing comes out for them, as the
    // rest may still arrive in a later call.
    QTest::newRow("malformed UTF-8")
        << QByteArray("\xff\xc0\x81\xe0\x80\x81\xed\xa0\x80\xf8\x88\x80\x80\x80"
                      "a\xe4\xb8")
        << QByteArray(repeated("\xef\xbf\xbd", 10) + "a");
    // Once an escape follows, the character can no longer be completed. Its two bytes become a
    // single replacement character, placed before the escape.
    QTest::newRow("character cut by an escape")
        << QByteArray("\xe4\xb8\x1b[m") << QByteArray("\xef\xbf\xbd\x1b[m");
}

void TestSequenceBounds::filter()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    SequenceBounds whole;
    QByteArray out;
    whole.filter(input.constData(), input.size(), out);
    QCOMPARE(out, expected);

    // Cut anywhere, the same bytes come out.
    for (qsizetype split = 1; split < input.size(); ++split) {
        SequenceBounds bounds;
        QByteArray pieces;
        bounds.filter(input.constData(), split, pieces);
        bounds.filter(input.constData() + split, input.size() - split, pieces);
        // Compared by hand first so that the split can be printed: a failing QCOMPARE names the
        // table row but not the position. It also returns from the function, so the first bad
        // split ends the loop.
        if (pieces != expected) {
            qWarning("split at %lld", qlonglong(split));
            QCOMPARE(pieces, expected);
        }
    }
}

QTEST_GUILESS_MAIN(TestSequenceBounds)
#include "tst_sequence_bounds.moc"
