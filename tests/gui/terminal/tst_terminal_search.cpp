/*
 * Tests searching the terminal's buffer, first with TerminalSearch alone and then through the
 * search bar of a TerminalWidget. A search yields matches made of a line, a column and a width in
 * cells; lines are absolute numbers, so a match is turned into a buffer line by subtracting the
 * model's firstLineNumber(). The bar tests type into the field, step with Enter and Shift+Enter,
 * and check the count text, the current match and the scroll position. New output reaches an open
 * bar through the event loop, so that result is waited for.
 */
#include "ui/terminal/terminal_search.h"
#include "ui/terminal/terminal_search_bar.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <memory>

using Match = TerminalSearch::Match;
// Lets a list of matches be a column of the test table.
Q_DECLARE_METATYPE(QList<Match>)

namespace {
// Writes lines as a program prints them.
void print(TerminalModel &model, const QStringList &lines)
{
    // The carriage return is needed as well: a line feed alone goes down without going back to
    // column 0.
    for (const QString &line : lines)
        model.write(line + QStringLiteral("\r\n"));
}

// How much more red and green than blue a region has, on average.
double yellowness(const QImage &image, const QRect &box)
{
    double sum = 0;
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            // Grey, white and black give 0 because the channels are equal; full yellow gives 255
            // and full blue -255.
            sum += (qRed(c) + qGreen(c)) / 2.0 - qBlue(c);
            ++n;
        }
    }
    // An empty box counts as neutral.
    return n ? sum / n : 0;
}

// Makes line numbers count from the first line in the buffer, so the expected values in the table
// can start at 0. The loop variable is a copy, and the caller's matches stay as they are.
QList<Match> relative(const QList<Match> &matches, qint64 first)
{
    QList<Match> out;
    for (Match m : matches) {
        m.line -= first;
        out << m;
    }
    return out;
}
} // namespace

class TestTerminalSearch : public QObject
{
    Q_OBJECT

private slots:
    void findsInTheBuffer_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QList<Match>>("expected");
        const QStringList log{"INFO start", "error: disk full", "Error again", "done"};
        // A match reads line, column, cells: {1, 0, 5} is the second line, from column 0, five
        // cells wide.
        QTest::newRow("any case") << log << "error" << false << false
                                  << QList<Match>{{1, 0, 5}, {2, 0, 5}};
        QTest::newRow("exact case") << log << "Error" << true << false << QList<Match>{{2, 0, 5}};
        QTest::newRow("text, not a pattern")
            << QStringList{"a.c abc"} << "a.c" << false << false << QList<Match>{{0, 0, 3}};
        QTest::newRow("pattern") << QStringList{"a.c abc"} << "a.c" << false << true
                                 << QList<Match>{{0, 0, 3}, {0, 4, 3}};
        // The double space puts the third match in column 7, not 6.
        QTest::newRow("several on a line") << QStringList{"ab ab  ab"} << "ab" << false << false
                                           << QList<Match>{{0, 0, 2}, {0, 3, 2}, {0, 7, 2}};
        // Wide characters take two cells each: the columns are cells.
        QTest::newRow("after wide characters") << QStringList{QStringLiteral("中文abc")} << "abc"
                                               << false << false << QList<Match>{{0, 4, 3}};
        // "x " takes columns 0 and 1, and two wide characters make a width of 4 cells for 2
        // characters.
        QTest::newRow("wide characters found")
            << QStringList{QStringLiteral("x 中文 y")} << QStringLiteral("中文") << false << false
            << QList<Match>{{0, 2, 4}};
        QTest::newRow("nothing") << log << "absent" << false << false << QList<Match>{};
        // "x*" is a valid expression that matches the empty string in "abc". Such matches have no
        // cells to mark and are left out, without an error.
        QTest::newRow("empty matches mark nothing")
            << QStringList{"abc"} << "x*" << false << true << QList<Match>{};
    }

    void findsInTheBuffer()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, pattern);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, regex);
        QFETCH(QList<Match>, expected);
        TerminalModel model(40, 10, 100);
        print(model, lines);
        TerminalSearch search;
        // The options are given in the order case, then regex.
        search.run(model, pattern, {caseSensitive, regex});
        QVERIFY(search.errorString().isEmpty());
        QCOMPARE(relative(search.matches(), model.firstLineNumber()), expected);
    }

    void invalidPatternSaysWhy()
    {
        TerminalModel model(40, 10, 100);
        print(model, {"abc"});
        TerminalSearch search;
        // Regex has to be on here: as plain text "a(" is a fine pattern that is simply not found.
        search.run(model, QStringLiteral("a("), {false, true});
        QVERIFY(search.matches().isEmpty());
        QVERIFY(!search.errorString().isEmpty());
    }

    // Matches keep their text while the buffer moves on: absolute lines.
    void matchesStayOnTheirTextAsTheBufferScrolls()
    {
        // Five rows and three lines of scroll-back hold eight lines. The seven printed and the
        // cursor's empty one just fill them, so "needle" moves off the screen but stays in the
        // buffer.
        TerminalModel model(40, 5, 3);
        print(model, {"one", "needle", "two"});
        TerminalSearch search;
        search.run(model, QStringLiteral("needle"), {});
        QCOMPARE(search.matches().size(), 1);
        // Kept from before the new output; the search is not run again, so the number alone has to
        // lead back to the text.
        const qint64 line = search.matches().first().line;
        print(model, {"a", "b", "c", "d"});
        // Still where "needle" is now, as long as it is in the buffer.
        const int bufferLine = int(line - model.firstLineNumber());
        QCOMPARE(model.lineText(bufferLine), QStringLiteral("needle"));
    }

    // The whole flow as a user has it: far back in a long scroll-back.
    void barFindsAWordFarBackAndScrollsToIt()
    {
        // The scroll-back limit is above the 5000 filler lines, so the first line is not dropped.
        TerminalModel model(80, 24, 10000);
        QByteArray typed;
        model.setOutputHandler([&](const QByteArray &bytes) { typed += bytes; });
        print(model, {QStringLiteral("the needle is here")});
        QStringList filler;
        for (int i = 0; i < 5000; ++i)
            filler << QStringLiteral("line %1").arg(i);
        print(model, filler);
        TerminalWidget widget(&model);
        widget.resize(900, 500);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        // Key focus needs an active window, and the window system may grant it late, hence the
        // wait below.
        widget.activateWindow();
        widget.setFocus();
        QTRY_VERIFY(widget.hasFocus());
        QCOMPARE(widget.scrollOffset(), 0);

        QTest::keyClick(&widget, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        TerminalSearchBar *bar = widget.searchBar();
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        QTRY_VERIFY(bar->field()->hasFocus());
        QVERIFY(typed.isEmpty()); // the shortcut never reached the program
        // Typed in capitals while the text is in lower case: the bar ignores case unless told
        // otherwise.
        QTest::keyClicks(bar->field(), QStringLiteral("NEEDLE"));
        QCOMPARE(bar->countText(), QStringLiteral("1/1"));
        // Scrolled back to the match, which is on screen.
        const Match *match = bar->currentMatch();
        QVERIFY(match);
        const int bufferLine = int(match->line - model.firstLineNumber());
        const int firstShown = model.scrollbackCount() - widget.scrollOffset();
        QVERIFY(widget.scrollOffset() > 4000);
        QVERIFY(bufferLine >= firstShown && bufferLine < firstShown + model.rows());

        // The match is painted highlighted: its cells are yellower than the
        // same cells once the bar is closed.
        const QSizeF cell = widget.cellSize();
        // "needle" starts in column 4 and is 6 cells wide. The box is worked out while the bar is
        // open and used again after it closes, so both grabs measure the same pixels.
        const QRect box(int(widget.padding().left() + match->col * cell.width()),
                        int(widget.padding().top() + (bufferLine - firstShown) * cell.height()),
                        int(match->cells * cell.width()), int(cell.height()));
        // Has to be taken before Escape closes the bar and the highlight goes.
        const double lit = yellowness(widget.grab().toImage(), box);

        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QTRY_VERIFY(widget.hasFocus());
        const double plain = yellowness(widget.grab().toImage(), box);
        // The margin of 40, on a scale that ends at 255, keeps small differences in drawing from
        // passing as a highlight.
        QVERIFY2(lit > plain + 40, qPrintable(QStringLiteral("%1 against %2").arg(lit).arg(plain)));
        // Keys go to the program again.
        QTest::keyClick(&widget, Qt::Key_A);
        // The exact comparison also shows that neither the search word nor Escape was sent to the
        // program.
        QCOMPARE(typed, QByteArray("a"));
    }

    void enterWalksUpAndWraps()
    {
        TerminalModel model(40, 10, 100);
        print(model, {"hit 1", "x", "hit 2", "y", "hit 3"});
        TerminalWidget widget(&model);
        widget.resize(600, 300);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        widget.openSearch();
        TerminalSearchBar *bar = widget.searchBar();
        QTest::keyClicks(bar->field(), QStringLiteral("hit"));
        // Asks the bar again on each call, since Enter changes the current match. There must be
        // one, as the pointer is not checked.
        auto currentText = [&] {
            const int line = int(bar->currentMatch()->line - model.firstLineNumber());
            return model.lineText(line);
        };
        // Matches are numbered from the oldest, and the search starts at the newest, nearest the
        // live screen.
        QCOMPARE(bar->countText(), QStringLiteral("3/3"));
        QCOMPARE(currentText(), QStringLiteral("hit 3"));
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(currentText(), QStringLiteral("hit 2"));
        QCOMPARE(bar->countText(), QStringLiteral("2/3"));
        // From match 2 the first Enter goes to 1, and the second wraps to 3.
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(currentText(), QStringLiteral("hit 3")); // wrapped
        // Shift+Enter walks down, so from the last match it wraps to the first.
        QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(currentText(), QStringLiteral("hit 1")); // and back down, wrapped
        // Case switch: nothing for "HIT" once case counts.
        QTest::keyClicks(bar->field(), QString());
        // Replaces the whole text at once; the search has to follow this as it follows typing.
        bar->field()->setText(QStringLiteral("HIT"));
        QCOMPARE(bar->countText(), QStringLiteral("3/3"));
        // The button is looked up by its object name, so renaming it breaks this line.
        bar->findChild<QToolButton *>(QStringLiteral("searchCaseButton"))->click();
        QVERIFY(bar->search().matches().isEmpty());
        // With nothing found the bar shows something other than a bare count of zeros.
        QVERIFY(bar->countText() != QStringLiteral("0/0"));
    }

    // Output arriving while the bar is open is searched too; the current
    // match stays where it was.
    void newOutputIsSearchedKeepingThePlace()
    {
        TerminalModel model(40, 10, 100);
        print(model, {"hit a", "hit b"});
        TerminalWidget widget(&model);
        widget.resize(600, 300);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        widget.openSearch();
        TerminalSearchBar *bar = widget.searchBar();
        QTest::keyClicks(bar->field(), QStringLiteral("hit"));
        QTest::keyClick(bar->field(), Qt::Key_Return); // on "hit a"
        print(model, {"hit c"});
        // The bar searches new output a little later, so the event loop has to run until the third
        // match is there.
        QTRY_COMPARE(bar->search().matches().size(), 3);
        const int line = int(bar->currentMatch()->line - model.firstLineNumber());
        QCOMPARE(model.lineText(line), QStringLiteral("hit a"));
        // The new match is added at the end, so the place goes from 1/2 to 1/3 and does not jump
        // to the newest.
        QCOMPARE(bar->countText(), QStringLiteral("1/3"));
    }
};

QTEST_MAIN(TestTerminalSearch)
#include "tst_terminal_search.moc"
