/*
 * Checks, pixel by pixel, how box-drawing, block, shade, braille and Powerline characters are
 * painted. Most tests draw one character into a transparent image with a margin, then measure the
 * painted pixels with the helpers below and compare them with widths, runs or areas worked out
 * from the cell size. One test paints a string of neighbouring cells to look for gaps, and the
 * last sends a frame through a real shell, the terminal model and the widget. The tests share no
 * state, so they can run singly and in any order.
 */
#include "session/local_shell.h"
#include "ui/terminal/box_drawing_painter.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

// Cell sizes of small, middle and large text, with the font size that gives
// each of them.
struct CellSize
{
    // Goes into the names of the test rows, so that a failure tells the cell size.
    const char *name;
    int width;
    int height;
    qreal fontPx;
};
constexpr CellSize kSizes[] = {{"7x15", 7, 15, 12}, {"9x19", 9, 19, 15}, {"14x29", 14, 29, 24}};

// The image has a margin round the cell so that painting outside it shows.
constexpr int kMargin = 4;

// Unscoped on purpose: the values go into a QList<int> test column and come back as int in the
// switch that checks them.
enum Weight
{
    None,
    Light,
    Heavy,
    Double
};

// White on a transparent ground, so the alpha of a pixel alone tells how far it is covered. A 7x15
// cell gives a 15x23 image with the cell's top left corner at (4, 4).
QImage render(char32_t ch, int w, int h, qreal fontPx)
{
    QImage image(w + 2 * kMargin, h + 2 * kMargin, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    BoxDrawingPainter(fontPx).paint(p, ch, QRectF(kMargin, kMargin, w, h), Qt::white);
    return image;
}

// Takes image coordinates, margin included. A pixel counts as painted from an alpha of 128, about
// half covered, so the faint rim of a smoothed edge is left out. The light shade, with an alpha
// near 64, would not count either.
bool ink(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) > 127;
}

// The runs of painted pixels along one edge of the cell (a column for the
// left and right edges, a row for the top and bottom), as [start, end).
QList<QPair<int, int>> runsAlong(const QImage &image, int w, int h, char edge)
{
    // Positions count from the cell's corner, not the image's. A one-pixel line in the middle of a
    // 7 pixel wide cell gives the single run [3, 4) along the top edge.
    QList<QPair<int, int>> runs;
    const bool column = edge == 'l' || edge == 'r';
    const int n = column ? h : w;
    // The row or column of pixels just inside the edge: for the right edge of a 7 pixel wide cell
    // that is 4 + 7 - 1 = 10.
    const int fixed = edge == 'l'   ? kMargin
                      : edge == 'r' ? kMargin + w - 1
                      : edge == 't' ? kMargin
                                    : kMargin + h - 1;
    // A value of -1 means that no run is open.
    int start = -1;
    // Goes one step past the last pixel, where nothing counts as painted, so that a run touching
    // the end of the edge is closed and recorded too.
    for (int i = 0; i <= n; ++i) {
        const bool on =
            i < n && (column ? ink(image, fixed, kMargin + i) : ink(image, kMargin + i, fixed));
        if (on && start < 0)
            start = i;
        if (!on && start >= 0) {
            runs.append({start, i});
            start = -1;
        }
    }
    return runs;
}

// QRect's right() and bottom() are the last pixels inside it, hence the <= in both loops. An empty
// rectangle gives 0.
int inkCount(const QImage &image, const QRect &r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += ink(image, x, y);
    return n;
}

} // namespace

// Qt Test pairs the slots by name: a slot ending in _data fills a table first, and the slot
// without the ending then runs once for each row of it.
class TestBoxDrawing : public QObject
{
    Q_OBJECT

private slots:
    void handledRanges();
    void thicknessFollowsFontSize();
    void armsReachTheirEdges_data();
    void armsReachTheirEdges();
    void linesJoinAcrossCells_data();
    void linesJoinAcrossCells();
    void arcsMeetStraightLines_data();
    void arcsMeetStraightLines();
    void blocks_data();
    void blocks();
    void shadesAreEvenAndPartial();
    void brailleDots_data();
    void brailleDots();
    void powerlineTriangles();
    void shellFrameIsContinuous();
};

// Takes the first and last character of each range, then the neighbours just outside. U+257F and
// U+2580 adjoin, so there is no outsider to test between those two ranges.
void TestBoxDrawing::handledRanges()
{
    for (char32_t ch :
         {U'\u2500', U'\u257F', U'\u2580', U'\u259F', U'\u2800', U'\u28FF', U'\uE0B0', U'\uE0B3'})
        QVERIFY2(BoxDrawingPainter::handles(ch), qPrintable(QString::number(ch, 16)));
    for (char32_t ch : {U'A', U'\u24FF', U'\u25A0', U'\u27FF', U'\u2900', U'\uE0AF', U'\uE0B4'})
        QVERIFY2(!BoxDrawingPainter::handles(ch), qPrintable(QString::number(ch, 16)));
}

// A light line gains one pixel for each 12 pixels of font size at the sizes checked, and a heavy
// line is twice as wide as a light one. The tests below rely on both when they work out the widths
// they expect.
void TestBoxDrawing::thicknessFollowsFontSize()
{
    QCOMPARE(BoxDrawingPainter(12).lightWidth(), 1);
    QCOMPARE(BoxDrawingPainter(24).lightWidth(), 2);
    QCOMPARE(BoxDrawingPainter(36).lightWidth(), 3);
    for (qreal px : {8.0, 15.0, 24.0, 40.0}) {
        const BoxDrawingPainter painter(px);
        QCOMPARE(painter.heavyWidth(), 2 * painter.lightWidth());
    }
}

void TestBoxDrawing::armsReachTheirEdges_data()
{
    QTest::addColumn<uint>("ch");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<qreal>("fontPx");
    // The line leaving through each edge: up, right, down, left.
    QTest::addColumn<QList<int>>("arms");
    // Covers light, heavy and double lines, corners, tees and crosses, characters that mix two
    // weights, and half lines that stop inside the cell. Each is tried at all the sizes, with rows
    // named such as "U+2500 7x15".
    const struct
    {
        char32_t ch;
        QList<int> arms;
    } chars[] = {
        {U'─', {None, Light, None, Light}},     {U'│', {Light, None, Light, None}},
        {U'━', {None, Heavy, None, Heavy}},     {U'┃', {Heavy, None, Heavy, None}},
        {U'┌', {None, Light, Light, None}},     {U'┐', {None, None, Light, Light}},
        {U'└', {Light, Light, None, None}},     {U'┘', {Light, None, None, Light}},
        {U'├', {Light, Light, Light, None}},    {U'┤', {Light, None, Light, Light}},
        {U'┬', {None, Light, Light, Light}},    {U'┴', {Light, Light, None, Light}},
        {U'┼', {Light, Light, Light, Light}},   {U'┏', {None, Heavy, Heavy, None}},
        {U'┝', {Light, Heavy, Light, None}},    {U'┧', {Light, None, Heavy, Light}},
        {U'╋', {Heavy, Heavy, Heavy, Heavy}},   {U'═', {None, Double, None, Double}},
        {U'║', {Double, None, Double, None}},   {U'╔', {None, Double, Double, None}},
        {U'╗', {None, None, Double, Double}},   {U'╚', {Double, Double, None, None}},
        {U'╝', {Double, None, None, Double}},   {U'╠', {Double, Double, Double, None}},
        {U'╦', {None, Double, Double, Double}}, {U'╬', {Double, Double, Double, Double}},
        {U'╒', {None, Double, Light, None}},    {U'╓', {None, Light, Double, None}},
        {U'╞', {Light, Double, Light, None}},   {U'╟', {Double, Light, Double, None}},
        {U'╪', {Light, Double, Light, Double}}, {U'╫', {Double, Light, Double, Light}},
        {U'╴', {None, None, None, Light}},      {U'╷', {None, None, Light, None}},
        {U'╼', {None, Heavy, None, Light}},     {U'╿', {Heavy, None, Light, None}},
    };
    for (const CellSize &s : kSizes) {
        for (const auto &c : chars) {
            QTest::addRow("U+%04X %s", uint(c.ch), s.name)
                << uint(c.ch) << s.width << s.height << s.fontPx << c.arms;
        }
    }
}

// Looks only at the four edges of the cell, which is what a neighbouring cell has to match. The
// shape of the join in the middle is not compared.
void TestBoxDrawing::armsReachTheirEdges()
{
    QFETCH(uint, ch);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(qreal, fontPx);
    QFETCH(QList<int>, arms);
    const int light = BoxDrawingPainter(fontPx).lightWidth();
    const QImage image = render(char32_t(ch), w, h, fontPx);
    // Nothing outside the cell.
    QCOMPARE(inkCount(image, image.rect()), inkCount(image, QRect(kMargin, kMargin, w, h)));

    // Has to keep the order of the arms column: up, right, down, left.
    const char edges[] = {'t', 'r', 'b', 'l'};
    for (int i = 0; i < 4; ++i) {
        const auto runs = runsAlong(image, w, h, edges[i]);
        // The length of the edge being read: the cell's width for the top and bottom, its height
        // for the sides.
        const int across = (edges[i] == 't' || edges[i] == 'b') ? w : h;
        const QByteArray what = QByteArray("edge ") + edges[i];
        switch (arms[i]) {
        case None:
            QVERIFY2(runs.isEmpty(), what);
            break;
        case Light:
        case Heavy: {
            QCOMPARE(runs.size(), 1);
            // Both weights leave one run and differ only in its width. A 2 pixel line in a 7 pixel
            // cell cannot be centred exactly: the run [2, 4) has 2 pixels before it and 3 after,
            // hence the tolerance of one.
            const int t = arms[i] == Heavy ? 2 * light : light;
            QCOMPARE(runs[0].second - runs[0].first, t);
            // Centred: the same space on both sides, give or take a pixel.
            QVERIFY2(std::abs(runs[0].first - (across - runs[0].second)) <= 1, what);
            break;
        }
        // Two light lines with a gap as wide as one of them, the group centred as a whole. In the
        // 14 pixel cell a light line is 2 wide, so runs of [4, 6) and [8, 10) leave 4 pixels on
        // each side.
        case Double:
            QCOMPARE(runs.size(), 2);
            QCOMPARE(runs[0].second - runs[0].first, light);
            QCOMPARE(runs[1].second - runs[1].first, light);
            QCOMPARE(runs[1].first - runs[0].second, light);
            QVERIFY2(std::abs(runs[0].first - (across - runs[1].second)) <= 1, what);
            break;
        }
    }
}

void TestBoxDrawing::linesJoinAcrossCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<qreal>("cellWidth");
    QTest::addColumn<int>("cellHeight");
    QTest::addColumn<qreal>("fontPx");
    // Cell widths are fractional in the widget (the font's advance), so the
    // cells start on different fractions of a pixel.
    for (const CellSize &s : kSizes) {
        for (qreal extra : {0.0, 0.37, 0.5}) {
            const qreal w = s.width + extra;
            // Each character in a row has a left and a right arm, and each in a column an upper
            // and a lower one, so the line has to pass through all the cells. The first is light
            // (or double in the double row), so the lines it starts are found in the heavier cells
            // as well.
            QTest::addRow("row %s +%.2f", s.name, extra)
                << QStringLiteral("─┼─┬──┴─┼╋━╋─╫─") << false << w << s.height << s.fontPx;
            QTest::addRow("column %s +%.2f", s.name, extra)
                << QStringLiteral("│┼│├┤┼╂┃╋│") << true << w << s.height << s.fontPx;
            QTest::addRow("double row %s +%.2f", s.name, extra)
                << QStringLiteral("══╪═╪══") << false << w << s.height << s.fontPx;
        }
    }
}

// Paints the cells side by side as text would be, then follows the line's pixels from one end to
// the other. A painter that rounded the shared edge of two cells differently on either side would
// leave a gap here.
void TestBoxDrawing::linesJoinAcrossCells()
{
    QFETCH(QString, text);
    QFETCH(bool, vertical);
    QFETCH(qreal, cellWidth);
    QFETCH(int, cellHeight);
    QFETCH(qreal, fontPx);
    // Whole code points, one for each cell.
    const QList<uint> chars = text.toUcs4();
    const int n = int(chars.size());
    // A fractional start, so that even cells of whole width do not begin on a pixel boundary.
    const qreal x0 = 3.3;
    const qreal y0 = 2;
    const QSize size = vertical ? QSize(int(cellWidth) + 8, n * cellHeight + 6)
                                : QSize(int(n * cellWidth) + 8, cellHeight + 6);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that painting has ended before the pixels are
        // read.
        QPainter p(&image);
        const BoxDrawingPainter painter(fontPx);
        for (int i = 0; i < n; ++i) {
            // Each cell's place is worked out from the start, not added up. With a width of 7.37
            // the cells begin at 3.3, 10.67 and 18.04.
            const QRectF cell = vertical ? QRectF(x0, y0 + i * cellHeight, cellWidth, cellHeight)
                                         : QRectF(x0 + i * cellWidth, y0, cellWidth, cellHeight);
            painter.paint(p, char32_t(chars[i]), cell, Qt::white);
        }
    }
    // Along the line through the middle of the cells, every pixel from the
    // first cell's edge to the last one's is painted: no gap where cells meet.
    const int first = int(std::lround(vertical ? y0 : x0));
    const int last = int(std::lround(vertical ? y0 + n * cellHeight : x0 + n * cellWidth));
    QVERIFY(!ink(image, vertical ? image.width() / 2 : first - 1, vertical ? first - 1 : 5));
    int lines = 0;
    const int across = vertical ? image.width() : image.height();
    for (int a = 0; a < across; ++a) {
        // Lets one loop serve both directions: i runs along the line and a across it.
        auto at = [&](int i) { return vertical ? ink(image, a, i) : ink(image, i, a); };
        // Only the rows (columns) the first cell's line leaves through.
        if (!at(first))
            continue;
        ++lines;
        for (int i = first; i < last; ++i)
            QVERIFY2(at(i), qPrintable(QStringLiteral("gap at %1 on line %2").arg(i).arg(a)));
    }
    // Without this the test would pass on an empty image, since the loop skips whatever the first
    // cell does not paint.
    QVERIFY(lines > 0);
}

void TestBoxDrawing::arcsMeetStraightLines_data()
{
    QTest::addColumn<uint>("arc");
    QTest::addColumn<QString>("edges");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<qreal>("fontPx");
    for (const CellSize &s : kSizes) {
        // The letters name the two edges the arc leaves through, in the notation of runsAlong.
        QTest::addRow("╭ %s", s.name) << uint(U'╭') << "rb" << s.width << s.height << s.fontPx;
        QTest::addRow("╮ %s", s.name) << uint(U'╮') << "lb" << s.width << s.height << s.fontPx;
        QTest::addRow("╯ %s", s.name) << uint(U'╯') << "lt" << s.width << s.height << s.fontPx;
        QTest::addRow("╰ %s", s.name) << uint(U'╰') << "rt" << s.width << s.height << s.fontPx;
    }
}

// Takes the straight lines as the measure instead of working out numbers, so the arcs have to
// follow any change in the width or position of those lines.
void TestBoxDrawing::arcsMeetStraightLines()
{
    QFETCH(uint, arc);
    QFETCH(QString, edges);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(qreal, fontPx);
    const QImage image = render(char32_t(arc), w, h, fontPx);
    const QImage across = render(U'─', w, h, fontPx);
    const QImage down = render(U'│', w, h, fontPx);
    // Where the arc leaves the cell, it covers exactly the pixels of the
    // straight line it continues; the other two edges stay empty.
    for (char edge : QByteArray("lrtb")) {
        const bool leaves = edges.contains(QLatin1Char(edge));
        // A horizontal line is what crosses the left and right edges, a vertical one the top and
        // bottom.
        const QImage &straight = (edge == 'l' || edge == 'r') ? across : down;
        const auto runs = runsAlong(image, w, h, edge);
        // Comparing the runs checks place and thickness at once.
        if (leaves)
            QCOMPARE(runs, runsAlong(straight, w, h, edge));
        else
            QVERIFY(runs.isEmpty());
    }
}

void TestBoxDrawing::blocks_data()
{
    QTest::addColumn<uint>("ch");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    // The part of the cell filled, in eighths: left, top, right, bottom.
    QTest::addColumn<QList<int>>("eighths");
    // There is no font size column: blocks are measured by the cell alone, and the test draws all
    // of them at one size.
    for (const CellSize &s : kSizes) {
        QTest::addRow("█ %s", s.name) << uint(U'█') << s.width << s.height << QList{0, 0, 8, 8};
        QTest::addRow("▀ %s", s.name) << uint(U'▀') << s.width << s.height << QList{0, 0, 8, 4};
        QTest::addRow("▄ %s", s.name) << uint(U'▄') << s.width << s.height << QList{0, 4, 8, 8};
        QTest::addRow("▌ %s", s.name) << uint(U'▌') << s.width << s.height << QList{0, 0, 4, 8};
        QTest::addRow("▐ %s", s.name) << uint(U'▐') << s.width << s.height << QList{4, 0, 8, 8};
        QTest::addRow("▁ %s", s.name) << uint(U'▁') << s.width << s.height << QList{0, 7, 8, 8};
        QTest::addRow("▆ %s", s.name) << uint(U'▆') << s.width << s.height << QList{0, 2, 8, 8};
        QTest::addRow("▎ %s", s.name) << uint(U'▎') << s.width << s.height << QList{0, 0, 2, 8};
        QTest::addRow("▔ %s", s.name) << uint(U'▔') << s.width << s.height << QList{0, 0, 8, 1};
        QTest::addRow("▕ %s", s.name) << uint(U'▕') << s.width << s.height << QList{7, 0, 8, 8};
        QTest::addRow("▘ %s", s.name) << uint(U'▘') << s.width << s.height << QList{0, 0, 4, 4};
        QTest::addRow("▗ %s", s.name) << uint(U'▗') << s.width << s.height << QList{4, 4, 8, 8};
    }
}

// Turns the eighths into pixels by rounding each border on its own. In a cell 15 high the middle
// is 4 * 15 / 8 = 7.5, which lround takes to 8, so the upper half is 8 rows and the lower half 7.
// Both halves use the same border and therefore meet.
void TestBoxDrawing::blocks()
{
    QFETCH(uint, ch);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QList<int>, eighths);
    const QImage image = render(char32_t(ch), w, h, 15);
    const int x0 = kMargin + int(std::lround(eighths[0] * w / 8.0));
    const int y0 = kMargin + int(std::lround(eighths[1] * h / 8.0));
    const int x1 = kMargin + int(std::lround(eighths[2] * w / 8.0));
    const int y1 = kMargin + int(std::lround(eighths[3] * h / 8.0));
    const QRect filled(x0, y0, x1 - x0, y1 - y0);
    // Exactly that part: all of it painted, nothing else.
    QCOMPARE(inkCount(image, filled), filled.width() * filled.height());
    QCOMPARE(inkCount(image, image.rect()), filled.width() * filled.height());
    if (ch == U'▀') {
        // The two halves make the full block, with no row shared or missed.
        const QImage lower = render(U'▄', w, h, 15);
        // Exactly one of the two halves has to paint each row: both would be an overlap, neither a
        // gap.
        for (int y = kMargin; y < kMargin + h; ++y)
            QVERIFY(ink(image, kMargin, y) != ink(lower, kMargin, y));
        QVERIFY(std::abs(filled.height() - h / 2.0) <= 0.5);
    }
}

void TestBoxDrawing::shadesAreEvenAndPartial()
{
    // Roughly a quarter, a half and three quarters of 255. The alpha is read directly, because
    // ink() would only say on which side of one half it lies.
    const struct
    {
        char32_t ch;
        int alpha;
    } shades[] = {{U'░', 64}, {U'▒', 128}, {U'▓', 191}};
    // Checking each pixel rules out a dotted pattern, which could have the right average but would
    // show seams between cells.
    for (const auto &s : shades) {
        const QImage image = render(s.ch, 9, 19, 15);
        for (int y = kMargin; y < kMargin + 19; ++y) {
            for (int x = kMargin; x < kMargin + 9; ++x)
                QVERIFY(std::abs(qAlpha(image.pixel(x, y)) - s.alpha) <= 2);
        }
        QCOMPARE(qAlpha(image.pixel(kMargin - 1, kMargin)), 0);
    }
}

void TestBoxDrawing::brailleDots_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    for (const CellSize &s : kSizes)
        QTest::addRow("%s", s.name) << s.width << s.height;
}

// Finds each dot by drawing it alone, then checks that all eight together still leave space
// between them.
void TestBoxDrawing::brailleDots()
{
    QFETCH(int, w);
    QFETCH(int, h);
    // Dot n (1-8) and where it sits: column, row of the 2x4 grid.
    const int where[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3}};
    // Neighbouring regions share their borders, so together they cover the cell without overlap.
    // In a cell 7 wide the columns take 3 and 4 pixels; 15 rows are split into 3, 4, 4 and 4.
    auto region = [&](int col, int row) {
        const int x0 = kMargin + col * w / 2;
        const int x1 = kMargin + (col + 1) * w / 2;
        const int y0 = kMargin + row * h / 4;
        const int y1 = kMargin + (row + 1) * h / 4;
        return QRect(x0, y0, x1 - x0, y1 - y0);
    };
    for (int dot = 0; dot < 8; ++dot) {
        // Bit n - 1 of the offset from U+2800 stands for dot n: dot 1 is U+2801 and dot 7 is
        // U+2840.
        const QImage image = render(char32_t(0x2800 + (1 << dot)), w, h, 15);
        const int total = inkCount(image, image.rect());
        QVERIFY(total > 0);
        // The whole dot is in its place of the grid.
        QCOMPARE(inkCount(image, region(where[dot][0], where[dot][1])), total);
    }
    // All eight: eight dots apart from each other, one in every place.
    const QImage all = render(U'⣿', w, h, 15);
    for (const auto &pos : where) {
        const QRect r = region(pos[0], pos[1]);
        QVERIFY(inkCount(all, r) > 0);
        // Fewer pixels than the region holds, so the dot does not fill its place.
        QVERIFY(inkCount(all, r) < r.width() * r.height());
    }
    // The pattern without dots leaves the whole image empty, margin included.
    QCOMPARE(inkCount(render(U'⠀', w, h, 15), QRect(0, 0, w + 2 * kMargin, h + 2 * kMargin)), 0);
}

// U+E0B0 has its flat side on the left and its point on the right; U+E0B2 is the mirror image.
void TestBoxDrawing::powerlineTriangles()
{
    const int w = 9;
    const int h = 19;
    const QImage right = render(U'\uE0B0', w, h, 15);
    const QImage left = render(U'\uE0B2', w, h, 15);
    // The flat side fills the whole edge; the point touches the other edge
    // only in the middle.
    // (The corners' pixels are cut by the slanted sides.)
    for (int y = kMargin + 1; y < kMargin + h - 1; ++y) {
        QVERIFY(ink(right, kMargin, y));
        QVERIFY(ink(left, kMargin + w - 1, y));
    }
    // In a cell 19 high the middle row is 19 / 2 = 9, with nine rows above and nine below.
    QVERIFY(ink(right, kMargin + w - 1, kMargin + h / 2));
    QVERIFY(!ink(right, kMargin + w - 1, kMargin));
    QVERIFY(!ink(right, kMargin + w - 1, kMargin + h - 1));
    QVERIFY(ink(left, kMargin, kMargin + h / 2));
    QVERIFY(!ink(left, kMargin, kMargin));
    // U+E0B1 is drawn as an outline, so it has to paint something, but less than half of what the
    // filled triangle does.
    const QImage outline = render(U'\uE0B1', w, h, 15);
    QVERIFY(inkCount(outline, outline.rect()) > 0);
    QVERIFY(inkCount(outline, outline.rect()) < inkCount(right, right.rect()) / 2);
}

void TestBoxDrawing::shellFrameIsContinuous()
{
    // A frame as a file manager draws one, printed by a real shell in a
    // pseudo-terminal and painted by the terminal widget.
    TerminalModel model(60, 12, 100);
    // The widget and the shell both hold a pointer to the model. Declared after it, they are
    // destroyed before it.
    TerminalWidget widget(&model);
    TerminalStyle style = widget.terminalStyle();
    style.fontSize = 15;
    widget.setTerminalStyle(style);
    widget.resize(700, 400);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    LocalShell shell(&model);
    QString error;
    // Without startup files bash shows its built-in prompt, which begins with its name and
    // version. The wait for "bash-" below depends on that, and typing starts only after it.
    QVERIFY2(shell.start(QStringLiteral("/bin/bash"),
                         {QStringLiteral("--norc"), QStringLiteral("--noprofile")}, &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(model.lineText(0).startsWith(QStringLiteral("bash-")), 10000);
    // Octal escapes keep the typed line ASCII; only the output has the
    // frame. Yellow on the default background, rows 2 to 5, columns 4-13.
    model.sendText(
        QStringLiteral("clear; printf '\\033[3;5H\\033[33m\\342\\224\\214%1\\342\\224\\220"
                       "\\033[4;5H\\342\\224\\202        \\342\\224\\202"
                       "\\033[5;5H\\342\\224\\234%1\\342\\224\\244"
                       "\\033[6;5H\\342\\224\\224%1\\342\\224\\230\\033[0m\\033[9;1H'\r")
            .arg(QStringLiteral("\\342\\224\\200").repeated(8)));
    // The escape sequences count from 1 and the model from 0: \033[6;5H is row 5, column 4 here.
    // The bottom edge is printed last, so once it is there the rows above are too. The closing
    // \033[9;1H puts the next prompt on row 8, clear of the frame.
    QTRY_VERIFY_WITH_TIMEOUT(model.lineText(5).contains(QStringLiteral("└────────┘")), 10000);
    QCOMPARE(model.lineText(2).trimmed(), QStringLiteral("┌────────┐"));
    QCOMPARE(model.lineText(3).trimmed(), QStringLiteral("│        │"));
    QCOMPARE(model.lineText(4).trimmed(), QStringLiteral("├────────┤"));
    // Connected before the update is asked for, so that its frame cannot be missed.
    QSignalSpy painted(&widget, &TerminalWidget::framePainted);
    widget.update();
    // wait() only notices a signal that arrives while it waits; the second half accepts one that
    // came earlier.
    QVERIFY(painted.wait(5000) || !painted.isEmpty());

    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Colour 3 is the one \033[33m selects. It is looked up in the widget's palette, so the test
    // does not depend on a particular shade of yellow.
    const QRgb yellow = widget.terminalPalette().resolve(TerminalColor::indexed(3), false);
    // Each channel may be up to 39 away, which lets slightly blended pixels pass.
    auto isLine = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return std::abs(qRed(c) - qRed(yellow)) < 40 && std::abs(qGreen(c) - qGreen(yellow)) < 40 &&
               std::abs(qBlue(c) - qBlue(yellow)) < 40;
    };
    const QSizeF cell = widget.cellSize();
    const QMargins pad = widget.padding();
    // Cell sizes can be fractional, so the position is rounded after multiplying. With a padding
    // of 4 and cells 9.4 wide, column 5 would begin at 4 + 47 = 51.
    auto cellLeft = [&](int col) { return int(std::lround(pad.left() + col * cell.width())); };
    auto cellTop = [&](int row) { return int(std::lround(pad.top() + row * cell.height())); };
    auto middleRow = [&](int row) {
        // The row of pixels of the horizontal line through the cell.
        for (int y = cellTop(row); y < cellTop(row + 1); ++y) {
            // Column 5 is the first one right of the corner and holds a plain horizontal line on
            // the rows asked for. The search gives the topmost pixel row of that line, or -1 if
            // there is none.
            if (isLine(cellLeft(5) + 1, y))
                return y;
        }
        return -1;
    };
    // Row 3 is left out because it has only the two sides and blanks between them.
    for (int row : {2, 4, 5}) {
        const int y = middleRow(row);
        QVERIFY2(y >= 0, qPrintable(QStringLiteral("no line on row %1").arg(row)));
        // From the left corner's middle to the right one's, every pixel.
        const int from = cellLeft(4) + int(cell.width() / 2);
        // A corner's line starts in the middle of its cell, so the outer halves of columns 4 and
        // 13 are not part of the check.
        const int to = cellLeft(13) + int(cell.width() / 2);
        for (int x = from; x <= to; ++x)
            QVERIFY2(isLine(x, y),
                     qPrintable(QStringLiteral("gap at x %1 row %2").arg(x).arg(row)));
    }
    // The sides run unbroken from the top corner to the bottom one.
    for (int col : {4, 13}) {
        // The side is looked for on row 3, just below the top of the cell, where no horizontal
        // line can be taken for it.
        int x = -1;
        for (int i = cellLeft(col); i < cellLeft(col + 1); ++i) {
            if (isLine(i, cellTop(3) + 2)) {
                x = i;
                break;
            }
        }
        QVERIFY2(x >= 0, qPrintable(QStringLiteral("no side in column %1").arg(col)));
        // Both ends were found by the loop above, so neither is -1 here. The path crosses rows 2
        // to 5, and with them the three places where one cell meets the next.
        for (int y = middleRow(2); y <= middleRow(5); ++y)
            QVERIFY2(isLine(x, y),
                     qPrintable(QStringLiteral("gap at y %1 col %2").arg(y).arg(col)));
    }
}

QTEST_MAIN(TestBoxDrawing)
#include "tst_box_drawing.moc"
