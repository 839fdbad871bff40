#include "ui/terminal/box_drawing_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// Arms of a line character: up, right, down, left, two bits each
// (0 none, 1 light, 2 heavy, 3 double).
constexpr uint8_t arms(int up, int right, int down, int left)
{
    return uint8_t(up | right << 2 | down << 4 | left << 6);
}

// U+2500-U+257F; dashes, arcs and diagonals are drawn apart and are 0 here.
constexpr std::array<uint8_t, 0x80> kArms = {
    arms(0, 1, 0, 1),
    arms(0, 2, 0, 2),
    arms(1, 0, 1, 0),
    arms(2, 0, 2, 0), // ─━│┃
    0,
    0,
    0,
    0, // ┄┅┆┇
    0,
    0,
    0,
    0, // ┈┉┊┋
    arms(0, 1, 1, 0),
    arms(0, 2, 1, 0),
    arms(0, 1, 2, 0),
    arms(0, 2, 2, 0), // ┌┍┎┏
    arms(0, 0, 1, 1),
    arms(0, 0, 1, 2),
    arms(0, 0, 2, 1),
    arms(0, 0, 2, 2), // ┐┑┒┓
    arms(1, 1, 0, 0),
    arms(1, 2, 0, 0),
    arms(2, 1, 0, 0),
    arms(2, 2, 0, 0), // └┕┖┗
    arms(1, 0, 0, 1),
    arms(1, 0, 0, 2),
    arms(2, 0, 0, 1),
    arms(2, 0, 0, 2), // ┘┙┚┛
    arms(1, 1, 1, 0),
    arms(1, 2, 1, 0),
    arms(2, 1, 1, 0),
    arms(1, 1, 2, 0), // ├┝┞┟
    arms(2, 1, 2, 0),
    arms(2, 2, 1, 0),
    arms(1, 2, 2, 0),
    arms(2, 2, 2, 0), // ┠┡┢┣
    arms(1, 0, 1, 1),
    arms(1, 0, 1, 2),
    arms(2, 0, 1, 1),
    arms(1, 0, 2, 1), // ┤┥┦┧
    arms(2, 0, 2, 1),
    arms(2, 0, 1, 2),
    arms(1, 0, 2, 2),
    arms(2, 0, 2, 2), // ┨┩┪┫
    arms(0, 1, 1, 1),
    arms(0, 1, 1, 2),
    arms(0, 2, 1, 1),
    arms(0, 2, 1, 2), // ┬┭┮┯
    arms(0, 1, 2, 1),
    arms(0, 1, 2, 2),
    arms(0, 2, 2, 1),
    arms(0, 2, 2, 2), // ┰┱┲┳
    arms(1, 1, 0, 1),
    arms(1, 1, 0, 2),
    arms(1, 2, 0, 1),
    arms(1, 2, 0, 2), // ┴┵┶┷
    arms(2, 1, 0, 1),
    arms(2, 1, 0, 2),
    arms(2, 2, 0, 1),
    arms(2, 2, 0, 2), // ┸┹┺┻
    arms(1, 1, 1, 1),
    arms(1, 1, 1, 2),
    arms(1, 2, 1, 1),
    arms(1, 2, 1, 2), // ┼┽┾┿
    arms(2, 1, 1, 1),
    arms(1, 1, 2, 1),
    arms(2, 1, 2, 1),
    arms(2, 1, 1, 2), // ╀╁╂╃
    arms(2, 2, 1, 1),
    arms(1, 1, 2, 2),
    arms(1, 2, 2, 1),
    arms(2, 2, 1, 2), // ╄╅╆╇
    arms(1, 2, 2, 2),
    arms(2, 1, 2, 2),
    arms(2, 2, 2, 1),
    arms(2, 2, 2, 2), // ╈╉╊╋
    0,
    0,
    0,
    0, // ╌╍╎╏
    arms(0, 3, 0, 3),
    arms(3, 0, 3, 0),
    arms(0, 3, 1, 0),
    arms(0, 1, 3, 0), // ═║╒╓
    arms(0, 3, 3, 0),
    arms(0, 0, 1, 3),
    arms(0, 0, 3, 1),
    arms(0, 0, 3, 3), // ╔╕╖╗
    arms(1, 3, 0, 0),
    arms(3, 1, 0, 0),
    arms(3, 3, 0, 0),
    arms(1, 0, 0, 3), // ╘╙╚╛
    arms(3, 0, 0, 1),
    arms(3, 0, 0, 3),
    arms(1, 3, 1, 0),
    arms(3, 1, 3, 0), // ╜╝╞╟
    arms(3, 3, 3, 0),
    arms(1, 0, 1, 3),
    arms(3, 0, 3, 1),
    arms(3, 0, 3, 3), // ╠╡╢╣
    arms(0, 3, 1, 3),
    arms(0, 1, 3, 1),
    arms(0, 3, 3, 3),
    arms(1, 3, 0, 3), // ╤╥╦╧
    arms(3, 1, 0, 1),
    arms(3, 3, 0, 3),
    arms(1, 3, 1, 3),
    arms(3, 1, 3, 1), // ╨╩╪╫
    arms(3, 3, 3, 3),
    0,
    0,
    0, // ╬╭╮╯
    0,
    0,
    0,
    0, // ╰╱╲╳
    arms(0, 0, 0, 1),
    arms(1, 0, 0, 0),
    arms(0, 1, 0, 0),
    arms(0, 0, 1, 0), // ╴╵╶╷
    arms(0, 0, 0, 2),
    arms(2, 0, 0, 0),
    arms(0, 2, 0, 0),
    arms(0, 0, 2, 0), // ╸╹╺╻
    arms(0, 2, 0, 1),
    arms(1, 0, 2, 0),
    arms(0, 1, 0, 2),
    arms(2, 0, 1, 0), // ╼╽╾╿
};

// A run of pixels [lo, hi) across one axis.
struct Band
{
    int lo;
    int hi;
};

// A line `t` pixels thick centred in [origin, origin + size).
Band centred(int origin, int size, int t)
{
    const int lo = origin + (size - t) / 2;
    return {lo, lo + t};
}

// The two strokes of a double line: stroke, gap and stroke, each `t` thick,
// centred, so the gap is where a light line would be.
std::pair<Band, Band> doubled(int origin, int size, int t)
{
    const int lo = origin + (size - 3 * t) / 2;
    return {{lo, lo + t}, {lo + 2 * t, lo + 3 * t}};
}

// The cell's edges on whole pixels: each edge is rounded on its own, so the
// right edge of one cell is the left edge of the next.
QRect pixelCell(const QRectF &cell)
{
    const int left = int(std::lround(cell.left()));
    const int top = int(std::lround(cell.top()));
    const int right = int(std::lround(cell.left() + cell.width()));
    const int bottom = int(std::lround(cell.top() + cell.height()));
    return {left, top, std::max(1, right - left), std::max(1, bottom - top)};
}

} // namespace

BoxDrawingPainter::BoxDrawingPainter(qreal fontPixelSize)
    : m_light(std::max(1, int(std::lround(fontPixelSize / 12.0))))
{}

bool BoxDrawingPainter::handles(char32_t ch)
{
    return (ch >= 0x2500 && ch <= 0x259F) || (ch >= 0x2800 && ch <= 0x28FF) ||
           (ch >= 0xE0B0 && ch <= 0xE0B3);
}

BoxDrawingPainter::Arms BoxDrawingPainter::armsOf(char32_t ch)
{
    const uint8_t a = kArms[ch - 0x2500];
    return {Line(a & 3), Line(a >> 2 & 3), Line(a >> 4 & 3), Line(a >> 6 & 3)};
}

void BoxDrawingPainter::paint(QPainter &p, char32_t ch, const QRectF &cell,
                              const QColor &color) const
{
    const QRect r = pixelCell(cell);
    if (ch >= 0x2800 && ch <= 0x28FF) {
        paintBraille(p, r, ch, color);
        return;
    }
    if (ch >= 0xE0B0 && ch <= 0xE0B3) {
        paintPowerline(p, r, ch, color);
        return;
    }
    if (ch >= 0x2580 && ch <= 0x259F) {
        paintBlock(p, r, ch, color);
        return;
    }
    switch (ch) {
    case 0x2504: // ┄ ┅ ┆ ┇: three dashes
    case 0x2505:
    case 0x2506:
    case 0x2507:
        paintDashes(p, r, 3, ch & 2, ch & 1, color);
        return;
    case 0x2508: // ┈ ┉ ┊ ┋: four dashes
    case 0x2509:
    case 0x250A:
    case 0x250B:
        paintDashes(p, r, 4, ch & 2, ch & 1, color);
        return;
    case 0x254C: // ╌ ╍ ╎ ╏: two dashes
    case 0x254D:
    case 0x254E:
    case 0x254F:
        paintDashes(p, r, 2, ch & 2, ch & 1, color);
        return;
    case 0x256D: // ╭ ╮ ╯ ╰
    case 0x256E:
    case 0x256F:
    case 0x2570:
        paintArc(p, r, ch, color);
        return;
    case 0x2571: // ╱ ╲ ╳
    case 0x2572:
    case 0x2573:
        paintDiagonals(p, r, ch, color);
        return;
    default:
        break;
    }
    if (ch >= 0x2500 && ch <= 0x257F)
        paintLines(p, r, armsOf(ch), color);
}

void BoxDrawingPainter::paintLines(QPainter &p, const QRect &r, const Arms &a,
                                   const QColor &color) const
{
    // Three strokes of a double line must fit a narrow cell.
    const int light = std::clamp(std::min(r.width(), r.height()) / 4, 1, m_light);
    auto thickness = [light](Line s) { return s == Heavy ? 2 * light : light; };

    // One arm, from the cell's edge to the middle. `vertical` arms run along
    // y, `toEnd` ones towards the right or bottom edge. `beforeSide` and
    // `afterSide` are the arms across it on its top/left and bottom/right
    // side, `opposite` the arm on the same axis that continues it.
    auto arm = [&](bool vertical, bool toEnd, Line style, Line beforeSide, Line afterSide,
                   Line opposite) {
        if (style == None)
            return;
        const int along0 = vertical ? r.top() : r.left();
        const int alongN = vertical ? r.height() : r.width();
        const int across0 = vertical ? r.left() : r.top();
        const int acrossN = vertical ? r.width() : r.height();

        // Where a crossing line lies along this arm's axis.
        auto bandsOf = [&](Line s) {
            if (s == Double)
                return doubled(along0, alongN, light);
            const Band b = centred(along0, alongN, thickness(s));
            return std::pair{b, b};
        };
        // The end of this arm that meets a crossing line's stroke nearest
        // to it, or its farthest stroke (to join both strokes of a double
        // line that turns a corner, or to cross it).
        auto nearest = [&](Line s) {
            const auto [a0, a1] = bandsOf(s);
            return toEnd ? a1.lo : a0.hi;
        };
        auto farthest = [&](Line s) {
            const auto [a0, a1] = bandsOf(s);
            return toEnd ? a0.lo : a1.hi;
        };
        auto wider = [&](int x, int y) { return toEnd ? std::min(x, y) : std::max(x, y); };
        const Band own = centred(along0, alongN, thickness(style));
        const int middle = toEnd ? own.lo : own.hi;

        auto fill = [&](int limit, Band across) {
            const int from = toEnd ? limit : along0;
            const int to = toEnd ? along0 + alongN : limit;
            if (to <= from)
                return;
            if (vertical)
                p.fillRect(QRect(across.lo, from, across.hi - across.lo, to - from), color);
            else
                p.fillRect(QRect(from, across.lo, to - from, across.hi - across.lo), color);
        };

        if (style != Double) {
            int limit = middle;
            if (opposite != None) {
                // A straight line through: cover every crossing stroke.
                if (beforeSide != None && afterSide != None)
                    limit = wider(farthest(beforeSide), farthest(afterSide));
                else if (beforeSide != None || afterSide != None)
                    limit = farthest(beforeSide != None ? beforeSide : afterSide);
            } else if (beforeSide != None && afterSide != None) {
                // A tee: stop at the crossing line's near stroke.
                limit = wider(nearest(beforeSide), nearest(afterSide));
            } else if (beforeSide != None || afterSide != None) {
                // A corner: reach the far side of the turning line.
                limit = farthest(beforeSide != None ? beforeSide : afterSide);
            }
            fill(limit, centred(across0, acrossN, thickness(style)));
            return;
        }

        // Each stroke of a double arm turns into the crossing arm on its own
        // side, or runs on into the opposite arm, or turns the corner round
        // the crossing arm on the other side.
        const auto [stroke0, stroke1] = doubled(across0, acrossN, light);
        auto strokeLimit = [&](Line ownSide, Line otherSide) {
            if (ownSide != None)
                return nearest(ownSide);
            if (opposite != None)
                return farthest(Double);
            if (otherSide != None)
                return farthest(otherSide);
            return middle;
        };
        fill(strokeLimit(beforeSide, afterSide), stroke0);
        fill(strokeLimit(afterSide, beforeSide), stroke1);
    };

    arm(false, true, a.right, a.up, a.down, a.left);
    arm(false, false, a.left, a.up, a.down, a.right);
    arm(true, true, a.down, a.left, a.right, a.up);
    arm(true, false, a.up, a.left, a.right, a.down);
}

void BoxDrawingPainter::paintDashes(QPainter &p, const QRect &r, int count, bool vertical,
                                    bool heavy, const QColor &color) const
{
    const int light = std::clamp(std::min(r.width(), r.height()) / 4, 1, m_light);
    const int t = heavy ? 2 * light : light;
    const int along0 = vertical ? r.top() : r.left();
    const int alongN = vertical ? r.height() : r.width();
    const Band across =
        vertical ? centred(r.left(), r.width(), t) : centred(r.top(), r.height(), t);
    // Half a gap at each edge, so the dashes are evenly spaced across cells.
    const qreal step = qreal(alongN) / count;
    const qreal gap = std::max<qreal>(1.0, step / 3.0);
    for (int i = 0; i < count; ++i) {
        const int from = along0 + int(std::lround(i * step + gap / 2));
        const int to = std::max(from + 1, along0 + int(std::lround((i + 1) * step - gap / 2)));
        if (vertical)
            p.fillRect(QRect(across.lo, from, across.hi - across.lo, to - from), color);
        else
            p.fillRect(QRect(from, across.lo, to - from, across.hi - across.lo), color);
    }
}

void BoxDrawingPainter::paintArc(QPainter &p, const QRect &r, char32_t ch,
                                 const QColor &color) const
{
    const int t = std::clamp(std::min(r.width(), r.height()) / 4, 1, m_light);
    // The centre lines of the straight lines this arc joins.
    const qreal cx = centred(r.left(), r.width(), t).lo + t / 2.0;
    const qreal cy = centred(r.top(), r.height(), t).lo + t / 2.0;
    const bool right = ch == 0x256D || ch == 0x2570; // ╭ ╰
    const bool down = ch == 0x256D || ch == 0x256E;  // ╭ ╮
    const qreal hx = right ? 1 : -1;
    const qreal vy = down ? 1 : -1;
    const qreal radius = std::min(r.width(), r.height()) / 2.0;
    // A quarter circle as one cubic curve.
    const qreal k = radius * (1 - 0.5523);
    QPainterPath path(QPointF(right ? r.left() + r.width() : r.left(), cy));
    path.lineTo(cx + hx * radius, cy);
    path.cubicTo(QPointF(cx + hx * k, cy), QPointF(cx, cy + vy * k), QPointF(cx, cy + vy * radius));
    path.lineTo(cx, down ? r.top() + r.height() : r.top());
    p.save();
    p.setClipRect(r);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, t, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

void BoxDrawingPainter::paintDiagonals(QPainter &p, const QRect &r, char32_t ch,
                                       const QColor &color) const
{
    const int t = std::clamp(std::min(r.width(), r.height()) / 4, 1, m_light);
    const QRectF f(r);
    // Drawn a little past the corners and clipped, so the ends are cut by
    // the cell's edges and meet the next cell's line there.
    const qreal dx = f.width() / 4;
    const qreal dy = f.height() / 4;
    p.save();
    p.setClipRect(r);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, t, Qt::SolidLine, Qt::FlatCap));
    if (ch != 0x2572) // ╱
        p.drawLine(QPointF(f.right() + 1 + dx, f.top() - dy),
                   QPointF(f.left() - dx, f.bottom() + 1 + dy));
    if (ch != 0x2571) // ╲
        p.drawLine(QPointF(f.left() - dx, f.top() - dy),
                   QPointF(f.right() + 1 + dx, f.bottom() + 1 + dy));
    p.restore();
}

void BoxDrawingPainter::paintBlock(QPainter &p, const QRect &r, char32_t ch,
                                   const QColor &color) const
{
    const int left = r.left();
    const int top = r.top();
    const int right = r.left() + r.width();
    const int bottom = r.top() + r.height();
    // Eighths of the cell, on whole pixels.
    auto x = [&](int eighths) { return left + int(std::lround(eighths * r.width() / 8.0)); };
    auto y = [&](int eighths) { return top + int(std::lround(eighths * r.height() / 8.0)); };
    auto fill = [&](int x0, int y0, int x1, int y1) {
        if (x1 > x0 && y1 > y0)
            p.fillRect(QRect(x0, y0, x1 - x0, y1 - y0), color);
    };

    if (ch == 0x2580) { // ▀
        fill(left, top, right, y(4));
    } else if (ch >= 0x2581 && ch <= 0x2588) { // ▁ ... █: lower eighths
        fill(left, y(8 - int(ch - 0x2580)), right, bottom);
    } else if (ch >= 0x2589 && ch <= 0x258F) { // ▉ ... ▏: left eighths
        fill(left, top, x(int(0x2590 - ch)), bottom);
    } else if (ch == 0x2590) { // ▐
        fill(x(4), top, right, bottom);
    } else if (ch >= 0x2591 && ch <= 0x2593) { // ░ ▒ ▓
        QColor shade = color;
        shade.setAlphaF(color.alphaF() * int(ch - 0x2590) / 4.0);
        p.fillRect(r, shade);
    } else if (ch == 0x2594) { // ▔
        fill(left, top, right, y(1));
    } else if (ch == 0x2595) { // ▕
        fill(x(7), top, right, bottom);
    } else {
        // ▖ ▗ ▘ ▙ ▚ ▛ ▜ ▝ ▞ ▟: quadrants, 1 upper left, 2 upper right,
        // 4 lower left, 8 lower right.
        static constexpr std::array<uint8_t, 10> kQuadrants = {4, 8, 1, 13, 9, 7, 11, 2, 6, 14};
        const uint8_t q = kQuadrants[ch - 0x2596];
        const int mx = x(4);
        const int my = y(4);
        if (q & 1)
            fill(left, top, mx, my);
        if (q & 2)
            fill(mx, top, right, my);
        if (q & 4)
            fill(left, my, mx, bottom);
        if (q & 8)
            fill(mx, my, right, bottom);
    }
}

void BoxDrawingPainter::paintBraille(QPainter &p, const QRect &r, char32_t ch,
                                     const QColor &color) const
{
    // Dots 1-3 and 7 are the left column top to bottom, 4-6 and 8 the right.
    static constexpr std::array<std::pair<int, int>, 8> kDots = {
        {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3}}};
    const int bits = int(ch - 0x2800);
    const qreal subW = r.width() / 2.0;
    const qreal subH = r.height() / 4.0;
    const int dot = std::max(1, int(std::lround(std::min(subW, subH) / 2)));
    for (int i = 0; i < 8; ++i) {
        if (!(bits & (1 << i)))
            continue;
        const auto [col, row] = kDots[size_t(i)];
        const int x = r.left() + int(std::lround((col + 0.5) * subW - dot / 2.0));
        const int y = r.top() + int(std::lround((row + 0.5) * subH - dot / 2.0));
        p.fillRect(QRect(x, y, dot, dot), color);
    }
}

void BoxDrawingPainter::paintPowerline(QPainter &p, const QRect &r, char32_t ch,
                                       const QColor &color) const
{
    const QRectF f(r);
    const qreal mid = f.top() + f.height() / 2;
    const bool pointsRight = ch == 0xE0B0 || ch == 0xE0B1;
    const qreal base = pointsRight ? f.left() : f.left() + f.width();
    const qreal tip = pointsRight ? f.left() + f.width() : f.left();
    const QPointF points[3] = {{base, f.top()}, {tip, mid}, {base, f.top() + f.height()}};
    p.save();
    p.setClipRect(r);
    p.setRenderHint(QPainter::Antialiasing);
    if (ch == 0xE0B0 || ch == 0xE0B2) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(points, 3);
    } else {
        const int t = std::clamp(std::min(r.width(), r.height()) / 4, 1, m_light);
        p.setPen(QPen(color, t, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(points, 3);
    }
    p.restore();
}
