/*
 * Tests how highlight rules become coloured cells. Most tests write text into a TerminalModel,
 * give rules to a TerminalHighlighter and compare the column spans it returns for a line; the last
 * one lets a TerminalWidget draw the result and counts red pixels in a grab. Rules are also
 * checked on their own, for the JSON round trip and for the group they apply to. A frame has to be
 * opened with beginFrame() before spans() is asked for its lines, because the time budget for slow
 * patterns belongs to the frame.
 */
#include "core/highlight_rule.h"
#include "ui/terminal/terminal_highlighter.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QSignalSpy>
#include <QTest>

using Span = TerminalHighlighter::Span;

namespace {
// Fields not set here keep the defaults of HighlightRule. The tests count on those defaults: the
// rule is enabled and has no group.
HighlightRule rule(const QString &pattern, bool regex = false, QColor color = Qt::red,
                   bool caseSensitive = false)
{
    HighlightRule r;
    r.pattern = pattern;
    r.regex = regex;
    r.color = color;
    r.caseSensitive = caseSensitive;
    return r;
}

// Columns of the spans, as "start-end".
QStringList columns(const QList<Span> &spans)
{
    QStringList out;
    for (const Span &s : spans)
        out << QStringLiteral("%1-%2").arg(s.startCol).arg(s.endCol);
    return out;
}

// The share of a region's pixels that are clearly red.
double redShare(const QImage &image, const QRect &box)
{
    int red = 0;
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            // The comparison adds 1 or 0. White or grey text fails on green and blue, while the
            // rule colour 255, 48, 48 passes.
            red += qRed(c) > 150 && qGreen(c) < 110 && qBlue(c) < 110;
            ++n;
        }
    }
    // An empty box has no pixels and gives 0 instead of dividing by zero.
    return n ? double(red) / n : 0;
}
} // namespace

class TestTerminalHighlighting : public QObject
{
    Q_OBJECT

private slots:
    void spansOfRules_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<HighlightRule>>("rules");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("word, any case")
            << "an ERROR and an error" << QList{rule("error")} << QStringList{"3-8", "16-21"};
        QTest::newRow("case counts")
            << "an ERROR and an error" << QList{rule("error", false, Qt::red, true)}
            << QStringList{"16-21"};
        QTest::newRow("regex: an address")
            << "from 127.0.0.1 port 22" << QList{rule(R"(\d+\.\d+\.\d+\.\d+)", true)}
            << QStringList{"5-14"};
        // Read as an expression, "a.b" would also match "axb" and add a span 4-7.
        QTest::newRow("text is not a pattern")
            << "a.b axb" << QList{rule("a.b")} << QStringList{"0-3"};
        // The second rule alone would give 6-11, which lies inside the first rule's span and is
        // dropped.
        QTest::newRow("the earlier rule wins an overlap")
            << "fatal error" << QList{rule("fatal error"), rule("error")} << QStringList{"0-11"};
        // The two characters fill cells 0 to 3 and the space cell 4, so the word starts at 5. The
        // end column is the one after the last cell.
        QTest::newRow("wide characters take two cells")
            << QStringLiteral("中文 error") << QList{rule("error")} << QStringList{"5-10"};
        QTest::newRow("a disabled rule colours nothing") << "error" << [] {
            HighlightRule r = rule("error");
            r.enabled = false;
            return QList{r};
        }() << QStringList{};
        // The unclosed bracket makes the first rule unusable, yet the rule after it must still
        // colour its word.
        QTest::newRow("an invalid expression is left out")
            << "error (" << QList{rule("(", true), rule("error")} << QStringList{"0-5"};
    }

    void spansOfRules()
    {
        QFETCH(QString, line);
        QFETCH(QList<HighlightRule>, rules);
        QFETCH(QStringList, expected);
        TerminalModel model(60, 5, 10);
        model.write(line);
        TerminalHighlighter highlighter;
        highlighter.setRules(rules);
        highlighter.beginFrame();
        // Buffer lines count the scroll-back first, so scrollbackCount() is the index of the top
        // screen row, where the text was written.
        QCOMPARE(columns(highlighter.spans(model.line(model.scrollbackCount()))), expected);
    }

    void rulesRoundTripThroughJson()
    {
        QList<HighlightRule> rules = HighlightRule::defaults();
        // This rule has a colour, case setting and group unlike those of a plain rule, so a field
        // lost on the way through JSON makes the comparison fail.
        rules << rule("x", false, QColor(1, 2, 3), true);
        rules.last().group = QStringLiteral("group-uuid");
        QCOMPARE(HighlightRule::fromJson(HighlightRule::toJson(rules)), rules);
        for (const HighlightRule &r : HighlightRule::defaults())
            QVERIFY2(!r.enabled, qPrintable(r.pattern)); // off until enabled
    }

    void appliesToItsGroupOnly()
    {
        // A rule without a group applies everywhere, also where there is no group; once it has
        // one, only that group matches.
        HighlightRule r = rule("x");
        QVERIFY(r.appliesTo(QString()));
        QVERIFY(r.appliesTo(QStringLiteral("g1")));
        r.group = QStringLiteral("g1");
        QVERIFY(r.appliesTo(QStringLiteral("g1")));
        QVERIFY(!r.appliesTo(QStringLiteral("g2")));
        QVERIFY(!r.appliesTo(QString()));
    }

    // A pattern that backtracks without end uses up the frame's budget: the
    // rest of the frame goes without rules and the pattern is named.
    void aSlowRuleIsCutOffAndReported()
    {
        // The 49 lines and the cursor's empty line just fill the 50 rows, so nothing scrolls away
        // and the loop below meets each written line once.
        TerminalModel model(200, 50, 10);
        const QString slowLine = QString(60, QLatin1Char('a')) + QLatin1Char('!');
        for (int i = 0; i < 49; ++i)
            model.write(slowLine + QStringLiteral("\r\n"));
        TerminalHighlighter highlighter;
        QSignalSpy slow(&highlighter, &TerminalHighlighter::ruleTooSlow);
        // The first rule matches on each row, so an empty result means the row went without rules.
        // The second can split a run of "a" in very many ways, five for "aaaa" alone, and has to
        // try them because "!" is neither "b" nor "c".
        highlighter.setRules({rule("a"), rule(R"((a|aa)+(b|c)$)", true)});
        highlighter.beginFrame();
        QElapsedTimer clock;
        clock.start();
        int coloured = 0;
        for (int r = 0; r < 49; ++r)
            coloured += !highlighter.spans(model.line(model.scrollbackCount() + r)).isEmpty();
        QVERIFY(clock.elapsed() < 2000);
        QVERIFY(coloured < 49);
        // Many rows are asked for in this frame, but the pattern is reported a single time.
        QCOMPARE(slow.count(), 1);
        QCOMPARE(slow.first().first().toString(), QStringLiteral(R"((a|aa)+(b|c)$)"));
    }

    // As drawn: the word is red, what the program printed is unchanged.
    void ruleColoursTheWordAsDrawn()
    {
        TerminalModel model(60, 5, 10);
        model.write(QByteArray("ok ERROR ok"));
        TerminalWidget widget(&model);
        widget.resize(700, 200);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        const QSizeF cell = widget.cellSize();
        // "ok " takes columns 0 to 2, so the word's box starts at column 3 and is five cells wide.
        const QRect word(int(widget.padding().left() + 3 * cell.width()), widget.padding().top(),
                         int(5 * cell.width()), int(cell.height()));
        // No red at all before the rule is set, so red found later comes from the rule.
        QCOMPARE(redShare(widget.grab().toImage(), word), 0.0);

        TerminalHighlighter highlighter;
        highlighter.setRules({rule("error", false, QColor(0xFF, 0x30, 0x30))});
        widget.setHighlighter(&highlighter);
        // Letters cover only part of their cells, hence the low share. The grab is repeated until
        // it holds or the wait runs out.
        QTRY_VERIFY(redShare(widget.grab().toImage(), word) > 0.05);
        const QRect other(widget.padding().left(), widget.padding().top(), int(2 * cell.width()),
                          int(cell.height()));
        QCOMPARE(redShare(widget.grab().toImage(), other), 0.0);
        QCOMPARE(model.lineText(model.scrollbackCount()), QStringLiteral("ok ERROR ok"));

        // Rules changed: drawn again at once.
        highlighter.setRules({});
        // The widget is not told about the change; it has to follow the highlighter it was given.
        QTRY_COMPARE(redShare(widget.grab().toImage(), word), 0.0);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output is included after it.
QTEST_MAIN(TestTerminalHighlighting)
#include "tst_terminal_highlighting.moc"
