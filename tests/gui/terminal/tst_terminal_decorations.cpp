#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QTest>
#include <memory>

namespace {

// The run under test: six cells from row 3, column 3 (1-based), so that
// there are blank cells on every side to show a line leaking out of it.
constexpr int kRow = 2;
constexpr int kCol = 2;
constexpr int kCells = 6;
constexpr QRgb kGround = 0xFF000000;
constexpr QRgb kText = 0xFFCCCCCC;

bool isInk(QRgb c)
{
    return std::max({qRed(c), qGreen(c), qBlue(c)}) > 60;
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 &&
           std::abs(qBlue(a) - qBlue(b)) < 24;
}

// Whether an antialiased pixel over the black ground is `colour` partly
// covering it.
bool scaledFrom(QRgb c, QRgb colour)
{
    const int top = std::max({qRed(colour), qGreen(colour), qBlue(colour)});
    const double k = double(std::max({qRed(c), qGreen(c), qBlue(c)})) / std::max(1, top);
    return std::abs(qRed(c) - k * qRed(colour)) < 40 &&
           std::abs(qGreen(c) - k * qGreen(colour)) < 40 &&
           std::abs(qBlue(c) - k * qBlue(colour)) < 40;
}

} // namespace

class TestTerminalDecorations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void straightLines_data();
    void straightLines();
    void curlyUnderlineWaves_data();
    void curlyUnderlineWaves();
    void dottedAndDashedUnderlines_data();
    void dottedAndDashedUnderlines();
    void underlineColour_data();
    void underlineColour();
    void dimTextIsDarker();
    void hiddenTextLeavesTheBackground();
    void blinkingTextIsDrawnSteadily();
    void inverseSwapsTheColours();

private:
    // Prints `sgr` text at the run's place on a cleared screen and grabs the
    // widget drawn at the font size.
    QImage paint(const QByteArray &sgr, const QByteArray &text, qreal fontPx);
    QRect runRect(int cells = kCells) const;
    // Rows of pixels (from the cell's top) where every pixel of the run is ink.
    QList<int> fullRows(const QImage &image) const;

    std::unique_ptr<TerminalModel> m_model;
    std::unique_ptr<TerminalWidget> m_term;
};

void TestTerminalDecorations::init()
{
    m_model = std::make_unique<TerminalModel>(30, 8, 100);
    m_term = std::make_unique<TerminalWidget>(m_model.get());
    TerminalPalette palette = TerminalPalette::standard();
    palette.background = kGround;
    palette.foreground = kText;
    m_term->setTerminalPalette(palette);
    m_term->setCursorStyle(TerminalAppearance::CursorShape::Block, false);
    m_term->resize(700, 400);
    m_term->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_term.get()));
}

void TestTerminalDecorations::cleanup()
{
    m_term.reset();
    m_model.reset();
}

QImage TestTerminalDecorations::paint(const QByteArray &sgr, const QByteArray &text, qreal fontPx)
{
    m_term->setTerminalStyle(m_term->terminalStyle().withFontSize(fontPx));
    // The cursor is parked far from the run and hidden, so it never covers it.
    m_model->write(QByteArray("\x1b[0m\x1b[2J\x1b[?25l\x1b[") + QByteArray::number(kRow + 1) + ';' +
                   QByteArray::number(kCol + 1) + "H\x1b[" + sgr + 'm' + text + "\x1b[0m");
    return m_term->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRect TestTerminalDecorations::runRect(int cells) const
{
    const QSizeF cell = m_term->cellSize();
    const QMargins pad = m_term->padding();
    const int left = int(std::lround(pad.left() + kCol * cell.width()));
    const int right = int(std::lround(pad.left() + (kCol + cells) * cell.width()));
    const int top = int(std::lround(pad.top() + kRow * cell.height()));
    return QRect(left, top, right - left, int(cell.height()));
}

QList<int> TestTerminalDecorations::fullRows(const QImage &image) const
{
    const QRect r = runRect();
    QList<int> rows;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        bool full = true;
        for (int x = r.left(); x <= r.right() && full; ++x)
            full = isInk(image.pixel(x, y));
        if (full)
            rows.append(y - r.top());
    }
    return rows;
}

// Under blanks only the lines are drawn, so every inked pixel is a line.
void TestTerminalDecorations::straightLines_data()
{
    QTest::addColumn<QByteArray>("sgr");
    QTest::addColumn<qreal>("fontPx");
    QTest::addColumn<qreal>("lineHeight");
    QTest::addColumn<int>("lines");
    QTest::addColumn<double>("from"); // where the first line lies, as a share of the cell
    QTest::addColumn<double>("to");
    const QList<QPair<qreal, qreal>> sizes = {{14, 1.2}, {26, 1.2}, {14, 1.0}, {26, 1.6}};
    for (const auto &[px, height] : sizes) {
        const QByteArray size =
            QByteArray::number(int(px)) + "px x" + QByteArray::number(height, 'f', 1);
        QTest::newRow("overline " + size) << QByteArray("53") << px << height << 1 << 0.0 << 0.3;
        QTest::newRow("underline " + size) << QByteArray("4") << px << height << 1 << 0.6 << 1.0;
        QTest::newRow("underline 4:1 " + size)
            << QByteArray("4:1") << px << height << 1 << 0.6 << 1.0;
        QTest::newRow("double 4:2 " + size) << QByteArray("4:2") << px << height << 2 << 0.6 << 1.0;
        QTest::newRow("double 21 " + size) << QByteArray("21") << px << height << 2 << 0.6 << 1.0;
        QTest::newRow("strike " + size) << QByteArray("9") << px << height << 1 << 0.3 << 0.7;
    }
}

void TestTerminalDecorations::straightLines()
{
    QFETCH(QByteArray, sgr);
    QFETCH(qreal, fontPx);
    QFETCH(qreal, lineHeight);
    QFETCH(int, lines);
    QFETCH(double, from);
    QFETCH(double, to);
    TerminalStyle style = m_term->terminalStyle();
    style.lineHeight = lineHeight;
    m_term->setTerminalStyle(style);
    const QImage image = paint(sgr, QByteArray(kCells, ' '), fontPx);
    const QRect r = runRect();
    // Lines a pixel thick per 12 px of font size.
    const int thickness = std::max(1, int(std::lround(fontPx / 12)));
    const QList<int> rows = fullRows(image);
    QCOMPARE(rows.size(), lines * thickness);
    // Thick lines are whole, and two lines have a gap between them.
    for (int i = 0; i < lines; ++i) {
        const int first = rows[i * thickness];
        for (int k = 1; k < thickness; ++k)
            QCOMPARE(rows[i * thickness + k], first + k);
        if (i > 0)
            QVERIFY2(first > rows[i * thickness - 1] + 1, "the two lines touch");
    }
    QVERIFY2(rows.first() >= from * r.height() && rows.first() < to * r.height(),
             qPrintable(QStringLiteral("line at %1 of %2").arg(rows.first()).arg(r.height())));
    // Nothing is drawn outside the run's cells: the rows above and below and
    // the columns beside it are the ground.
    for (int x = r.left() - 3; x <= r.right() + 3; ++x) {
        QVERIFY(!isInk(image.pixel(x, r.top() - 1)));
        QVERIFY(!isInk(image.pixel(x, r.bottom() + 1)));
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        QVERIFY(!isInk(image.pixel(r.left() - 1, y)));
        QVERIFY(!isInk(image.pixel(r.right() + 1, y)));
    }
}

void TestTerminalDecorations::curlyUnderlineWaves_data()
{
    QTest::addColumn<qreal>("fontPx");
    QTest::newRow("14px") << 14.0;
    QTest::newRow("26px") << 26.0;
}

void TestTerminalDecorations::curlyUnderlineWaves()
{
    QFETCH(qreal, fontPx);
    const QImage image = paint("4:3", QByteArray(kCells, ' '), fontPx);
    const QRect r = runRect();
    // The middle of the ink in each column of pixels: a wave goes up and
    // down in every cell and never breaks between cells.
    int lowest = INT_MAX, highest = INT_MIN;
    for (int x = r.left(); x <= r.right(); ++x) {
        int sum = 0, n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            if (isInk(image.pixel(x, y))) {
                sum += y - r.top();
                ++n;
            }
        }
        QVERIFY2(n > 0, qPrintable(QStringLiteral("gap in the wave at x %1").arg(x)));
        QVERIFY2(sum >= n * r.height() / 2, "the wave is not under the text");
        lowest = std::min(lowest, sum / n);
        highest = std::max(highest, sum / n);
    }
    QVERIFY2(highest - lowest >= 2,
             qPrintable(QStringLiteral("the line is straight (%1..%2)").arg(lowest).arg(highest)));
    QVERIFY2(fullRows(image).isEmpty(), "a curly line has no straight row");
    for (int x = r.left(); x <= r.right(); ++x)
        QVERIFY(!isInk(image.pixel(x, r.bottom() + 2)));
}

void TestTerminalDecorations::dottedAndDashedUnderlines_data()
{
    QTest::addColumn<QByteArray>("sgr");
    QTest::addColumn<qreal>("fontPx");
    QTest::addColumn<bool>("dotted");
    for (qreal px : {14.0, 26.0}) {
        const QByteArray size = QByteArray::number(int(px)) + "px";
        QTest::newRow("dotted " + size) << QByteArray("4:4") << px << true;
        QTest::newRow("dashed " + size) << QByteArray("4:5") << px << false;
    }
}

void TestTerminalDecorations::dottedAndDashedUnderlines()
{
    QFETCH(QByteArray, sgr);
    QFETCH(qreal, fontPx);
    QFETCH(bool, dotted);
    const QImage image = paint(sgr, QByteArray(kCells, ' '), fontPx);
    const QRect r = runRect();
    // The pixel row with the most ink is the line; count its pieces.
    int lineY = -1, most = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        int n = 0;
        for (int x = r.left(); x <= r.right(); ++x)
            n += isInk(image.pixel(x, y));
        if (n > most) {
            most = n;
            lineY = y;
        }
    }
    QVERIFY2(lineY >= r.top() + r.height() / 2, "no line under the text");
    QList<int> pieces; // lengths of the inked pieces
    int length = 0;
    for (int x = r.left(); x <= r.right() + 1; ++x) {
        if (isInk(image.pixel(x, lineY))) {
            ++length;
        } else if (length > 0) {
            pieces.append(length);
            length = 0;
        }
    }
    const int thickness = std::max(1, int(std::lround(fontPx / 12)));
    if (dotted) {
        // Dots a line wide, a line apart: many more dots than cells.
        QVERIFY2(pieces.size() >= kCells * 2, qPrintable(QString::number(pieces.size())));
        for (int piece : pieces)
            QVERIFY(piece <= thickness);
    } else {
        // One dash per cell, longer than a dot and shorter than the cell.
        QCOMPARE(pieces.size(), kCells);
        for (int piece : pieces) {
            QVERIFY(piece > 2 * thickness);
            QVERIFY(piece < m_term->cellSize().width());
        }
    }
}

void TestTerminalDecorations::underlineColour_data()
{
    QTest::addColumn<QByteArray>("sgr");
    QTest::addColumn<QRgb>("colour");
    QTest::newRow("58 true colour") << QByteArray("4;58:2::255:0:0") << qRgb(255, 0, 0);
    QTest::newRow("58 true colour, ; form") << QByteArray("4;58;2;0;255;0") << qRgb(0, 255, 0);
    QTest::newRow("58 palette") << QByteArray("4;58:5:12") << TerminalPalette::standard().ansi[12];
    QTest::newRow("58 on curly") << QByteArray("4:3;58:2::255:0:0") << qRgb(255, 0, 0);
    QTest::newRow("58 on dotted") << QByteArray("4:4;58:2::0:0:255") << qRgb(0, 0, 255);
    QTest::newRow("58 on double") << QByteArray("21;58:2::255:0:255") << qRgb(255, 0, 255);
    QTest::newRow("59: the text's")
        << QByteArray("4;33;58:2::255:0:0;59") << TerminalPalette::standard().ansi[3];
    QTest::newRow("default: the text's")
        << QByteArray("4;36") << TerminalPalette::standard().ansi[6];
}

void TestTerminalDecorations::underlineColour()
{
    QFETCH(QByteArray, sgr);
    QFETCH(QRgb, colour);
    const QImage image = paint(sgr, QByteArray(kCells, ' '), 14);
    const QRect r = runRect();
    int matching = 0, partly = 0, other = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (!isInk(c))
                continue;
            // Antialiased pixels of a curly line are the colour, darker;
            // a dotted line covers half the run.
            if (near(c, colour))
                ++matching;
            else if (scaledFrom(c, colour))
                ++partly;
            else
                ++other;
        }
    }
    QVERIFY2(matching >= kCells && matching + partly >= r.width() / 2,
             qPrintable(QStringLiteral("%1 pixels of the colour, %2 partly, %3 other")
                            .arg(matching)
                            .arg(partly)
                            .arg(other)));
    QCOMPARE(other, 0);
}

void TestTerminalDecorations::dimTextIsDarker()
{
    auto brightest = [&](const QByteArray &sgr) {
        const QImage image = paint(sgr, "MMMMMM", 20);
        const QRect r = runRect();
        int best = 0, inked = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb c = image.pixel(x, y);
                best = std::max(best, qRed(c));
                inked += qRed(c) > 30;
            }
        }
        return std::pair{best, inked};
    };
    const auto [normal, normalInk] = brightest("31");
    const auto [dim, dimInk] = brightest("2;31");
    QVERIFY(normalInk > 20);
    QVERIFY2(dimInk > 20, "dim text is not drawn");
    QVERIFY2(dim < normal * 3 / 4,
             qPrintable(QStringLiteral("dim %1, normal %2").arg(dim).arg(normal)));
    // Dim and bold together: still darker than bold alone.
    QVERIFY(brightest("1;2;31").first < brightest("1;31").first * 3 / 4);
    // 22 ends dim.
    QCOMPARE(brightest("2;22;31").first, normal);
}

void TestTerminalDecorations::hiddenTextLeavesTheBackground()
{
    // Concealed text with every line it could have, on a blue ground.
    const QImage image = paint("8;4;53;9;44", "MMMMMM", 16);
    const QRect r = runRect();
    const QRgb blue = TerminalPalette::standard().ansi[4];
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x < r.right(); ++x)
            QVERIFY2(image.pixel(x, y) == blue,
                     qPrintable(QStringLiteral("ink at %1,%2").arg(x - r.left()).arg(y - r.top())));
    // It is still there to select and copy.
    const qint64 line = m_model->firstLineNumber() + m_model->scrollbackCount() + kRow;
    m_term->selection()->start(*m_model, {line, kCol}, TerminalSelection::Mode::Character);
    m_term->selection()->extend(*m_model, {line, kCol + kCells - 1});
    QCOMPARE(m_term->selectedText(), QStringLiteral("MMMMMM"));
    // 28 shows it again.
    const QImage shown = paint("8;28;44", "MMMMMM", 16);
    int inked = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x < r.right(); ++x)
            inked += shown.pixel(x, y) != blue;
    QVERIFY(inked > 20);
}

void TestTerminalDecorations::blinkingTextIsDrawnSteadily()
{
    // Blinking text is shown steadily: no timer redraws it.
    const QImage plain = paint("", "MMMMMM", 16);
    const QImage first = paint("5", "MMMMMM", 16);
    QTest::qWait(700);
    const QImage later = m_term->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect r = runRect();
    QCOMPARE(first.copy(r), plain.copy(r));
    QCOMPARE(later.copy(r), plain.copy(r));
}

void TestTerminalDecorations::inverseSwapsTheColours()
{
    const QImage image = paint("7;32", "      ", 16);
    const QRect r = runRect();
    const QRgb green = TerminalPalette::standard().ansi[2];
    QCOMPARE(image.pixel(r.center()), green);
    QCOMPARE(image.pixel(r.left(), r.top()), green);
}

QTEST_MAIN(TestTerminalDecorations)
#include "tst_terminal_decorations.moc"
