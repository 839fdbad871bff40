/*
 * Tests how links in terminal output are found, shown and opened. TerminalLinkFinder is asked
 * directly about single cells of a TerminalModel, both for URLs recognised in plain text and for
 * links the program marks with escape sequences, and about which URL schemes may be opened. The
 * widget tests then send pointer moves and clicks to a TerminalWidget: a move sets the hovered
 * link, and Ctrl+click hands its URL to the link opener, which the test replaces with a recorder.
 * Columns are cells throughout, with the end column exclusive.
 */
#include "ui/terminal/terminal_link_finder.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <memory>

class TestTerminalLinks : public QObject
{
    Q_OBJECT

private:
    // The added half cell puts the point in the middle, so cutting to whole pixels cannot land it
    // in a neighbouring cell. Column 5 gives the left padding plus 5.5 cell widths.
    QPoint cellCentre(const TerminalWidget &widget, int row, int col) const
    {
        const QSizeF cell = widget.cellSize();
        return QPoint(int(widget.padding().left() + (col + 0.5) * cell.width()),
                      int(widget.padding().top() + (row + 0.5) * cell.height()));
    }

    // The pointer moves over the widget (sent to it, so no window manager or
    // earlier pointer position decides whether it arrives).
    void hover(TerminalWidget &widget, const QPoint &pos)
    {
        // No button is held, so the widget sees a plain hover and not a drag that selects text.
        QMouseEvent move(QEvent::MouseMove, pos, widget.mapToGlobal(pos), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &move);
    }

private slots:
    void findsUrlsInText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("startCol");
        QTest::addColumn<int>("endCol");
        // "see " takes 4 columns and the URL 29, so it ends at 33; the full stop in column 33
        // belongs to the sentence.
        QTest::newRow("https, sentence dot left out") << "see https://example.invalid/a?b=1." << 10
                                                      << "https://example.invalid/a?b=1" << 4 << 33;
        // The closing bracket in column 19 pairs with the one before the URL and stays outside the
        // link.
        QTest::newRow("in brackets")
            << "(http://x.invalid/p)" << 3 << "http://x.invalid/p" << 1 << 19;
        // Here the opening bracket is part of the URL, so its partner is kept and the link runs to
        // column 22.
        QTest::newRow("brackets of its own kept")
            << "http://x.invalid/w_(a)" << 0 << "http://x.invalid/w_(a)" << 0 << 22;
        QTest::newRow("mailto") << "mail mailto:a@b.invalid now" << 6 << "mailto:a@b.invalid" << 5
                                << 23;
        // Column 16 is the last cell of a link 17 cells long, so this also checks the edge.
        QTest::newRow("ftp") << "ftp://f.invalid/x" << 16 << "ftp://f.invalid/x" << 0 << 17;
        QTest::newRow("file") << "open file:///etc/hosts" << 8 << "file:///etc/hosts" << 5 << 22;
        // The two wide characters take 4 cells and the space one, so the link starts in column 5
        // although it is the fourth character of the string.
        QTest::newRow("after wide characters, columns are cells")
            << QStringLiteral("中文 https://c.invalid") << 6 << "https://c.invalid" << 5 << 22;
        // An empty target means no link is expected; the two columns after it are then not looked
        // at.
        QTest::newRow("beside the link")
            << "see https://example.invalid" << 2 << QString() << 0 << 0;
        QTest::newRow("no scheme we know") << "javascript:alert(1)" << 3 << QString() << 0 << 0;
        // The text ends at column 16, but column 30 still lies within the 60 columns of the row.
        QTest::newRow("past the text") << "http://a.invalid" << 30 << QString() << 0 << 0;
    }

    void findsUrlsInText()
    {
        QFETCH(QString, line);
        QFETCH(int, col);
        QFETCH(QString, target);
        QFETCH(int, startCol);
        QFETCH(int, endCol);
        TerminalModel model(60, 5, 10);
        model.write(line);
        const auto link = TerminalLinkFinder::at(model, model.scrollbackCount(), col);
        if (target.isEmpty()) {
            QVERIFY(!link);
            return;
        }
        QVERIFY(link);
        QCOMPARE(link->target, target);
        QCOMPARE(link->startCol, startCol);
        QCOMPARE(link->endCol, endCol);
        // A link recognised from the text itself is not marked; the flag is for links the program
        // declared.
        QVERIFY(!link->marked);
    }

    void marksOfTheProgramAreLinks()
    {
        TerminalModel model(60, 5, 10);
        // OSC 8 opens a link with its target, and the same sequence with an empty target closes
        // it. Neither takes up cells: "> " fills columns 0 and 1, and "click here" columns 2 to
        // 11.
        model.write(
            QByteArray("> \x1b]8;;https://target.invalid/x\x1b\\click here\x1b]8;;\x1b\\ <"));
        const auto link = TerminalLinkFinder::at(model, model.scrollbackCount(), 5);
        QVERIFY(link);
        QVERIFY(link->marked);
        QCOMPARE(link->target, QStringLiteral("https://target.invalid/x"));
        QCOMPARE(link->text, QStringLiteral("click here"));
        QCOMPARE(link->startCol, 2);
        QCOMPARE(link->endCol, 12);
        // The visible words say nothing of where the link goes, and this tells the caller so.
        QVERIFY(link->textDiffersFromTarget());
        // Column 13 holds the "<", beyond the closing sequence.
        QVERIFY(!TerminalLinkFinder::at(model, model.scrollbackCount(), 13));
    }

    void onlyKnownSchemesOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://a.invalid/" << true;
        // QUrl turns the scheme into lower case, so the spelling in the output makes no
        // difference.
        QTest::newRow("HTTP upper case") << "HTTP://a.invalid/" << true;
        QTest::newRow("mailto") << "mailto:a@b.invalid" << true;
        QTest::newRow("file") << "file:///tmp/x" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,x" << false;
        QTest::newRow("a program's own scheme") << "x-run://cmd" << false;
    }

    void onlyKnownSchemesOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QCOMPARE(TerminalLinkFinder::openable(QUrl(url)), opens);
    }

    void ctrlClickOpensTheLink_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("programTakesMouse");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<QString>("opened");
        // In all three outputs the link starts in column 3 and covers column 5, so one click
        // position serves every row of the table.
        const QByteArray url("go https://site.invalid/page now");
        const QByteArray marked("go \x1b]8;;https://real.invalid/\x1b\\page\x1b]8;;\x1b\\ now");
        const QByteArray hostile("go \x1b]8;;javascript:alert(1)\x1b\\page\x1b]8;;\x1b\\ now");
        QTest::newRow("Ctrl+click on a URL")
            << url << false << Qt::KeyboardModifiers(Qt::ControlModifier)
            << "https://site.invalid/page";
        QTest::newRow("plain click selects, opens nothing")
            << url << false << Qt::KeyboardModifiers(Qt::NoModifier) << QString();
        QTest::newRow("Ctrl+click on a marked link opens its target")
            << marked << false << Qt::KeyboardModifiers(Qt::ControlModifier)
            << "https://real.invalid/";
        QTest::newRow("a marked link with a script target is not opened")
            << hostile << false << Qt::KeyboardModifiers(Qt::ControlModifier) << QString();
        // Mode 1000 asks for mouse clicks to be reported and 1006 picks the format of the reports.
        // Without Ctrl such a click would be the program's.
        QTest::newRow("also while the program takes the mouse")
            << QByteArray("\x1b[?1000;1006h") + url << true
            << Qt::KeyboardModifiers(Qt::ControlModifier) << "https://site.invalid/page";
    }

    void ctrlClickOpensTheLink()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, programTakesMouse);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(QString, opened);
        TerminalModel model(60, 5, 10);
        QByteArray sent;
        // Gathers what would go to the program, so that a mouse report shows up here.
        model.setOutputHandler([&](const QByteArray &bytes) { sent += bytes; });
        model.write(output);
        TerminalWidget widget(&model);
        QStringList calls;
        // Records the URL instead of starting a browser.
        widget.setLinkOpener([&](const QUrl &url) { calls << url.toString(); });
        widget.resize(700, 200);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));

        const QPoint onLink = cellCentre(widget, 0, 5);
        hover(widget, onLink);
        // This holds for the script target too: the link is found and hovered, and is refused only
        // when it should open.
        QVERIFY(widget.hoveredLink());
        QTest::mouseClick(&widget, Qt::LeftButton, mods, onLink);
        // The whole list is compared, so a link opened twice, say on press and again on release,
        // fails as well.
        QCOMPARE(calls, opened.isEmpty() ? QStringList() : QStringList{opened});
        if (programTakesMouse)
            QVERIFY2(sent.isEmpty(), sent.constData()); // the click was the link's
    }

    void hoverUnderlinesTheLink()
    {
        TerminalModel model(60, 5, 10);
        model.write(QByteArray("go https://site.invalid/page now"));
        TerminalWidget widget(&model);
        widget.resize(700, 200);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        const QSizeF cell = widget.cellSize();
        // The bottom pixel row of the link's cells, where the underline goes.
        auto bottomRow = [&] {
            const QImage image = widget.grab().toImage();
            const int y = int(widget.padding().top() + cell.height() - 1.5);
            QList<QRgb> pixels;
            // The URL is 25 characters long and fills columns 3 to 27. One pixel is taken from the
            // middle of each cell.
            for (int c = 3; c < 28; ++c)
                pixels << image.pixel(int(widget.padding().left() + (c + 0.5) * cell.width()), y);
            return pixels;
        };
        const QList<QRgb> before = bottomRow();
        hover(widget, cellCentre(widget, 0, 10));
        QVERIFY(widget.hoveredLink());
        const QList<QRgb> hovered = bottomRow();
        int changed = 0;
        for (int i = 0; i < before.size(); ++i)
            changed += before[i] != hovered[i];
        // Of the 25 samples 20 have to change, which leaves room for a few that look the same with
        // and without the line.
        QVERIFY2(changed >= 20, qPrintable(QString::number(changed)));
        // Row 2 is empty, so the pointer leaves the link and the underline has to go.
        hover(widget, cellCentre(widget, 2, 10));
        QVERIFY(!widget.hoveredLink());
        // An exact comparison works because the cursor stands in column 32, after the text and
        // outside the sampled cells.
        QCOMPARE(bottomRow(), before);
    }
};

QTEST_MAIN(TestTerminalLinks)
#include "tst_terminal_links.moc"
