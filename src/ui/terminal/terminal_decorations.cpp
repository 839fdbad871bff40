#include "ui/terminal/terminal_decorations.h"

#include "vt/terminal_cell.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

const uint16_t TerminalDecorations::RunMask = TerminalAttr::Bold | TerminalAttr::Italic |
                                              TerminalAttr::UnderlineMask | TerminalAttr::Strike |
                                              TerminalAttr::Overline | TerminalAttr::Hidden;

TerminalDecorations::TerminalDecorations(qreal fontPx, qreal cellWidth, qreal cellHeight,
                                         qreal baseline, const QFontMetricsF &metrics)
    : m_cellWidth(std::max<qreal>(1, cellWidth))
    , m_cellHeight(std::max(1, int(std::lround(cellHeight))))
    , m_line(std::max(1, int(std::lround(fontPx / 12))))
{
    // The underline sits a little below the baseline, but high enough that a
    // double underline (two lines a line apart) still ends inside the cell.
    m_underline = int(std::lround(baseline + std::max<qreal>(1, fontPx / 8)));
    m_underline = std::clamp(m_underline, 0, std::max(0, m_cellHeight - 3 * m_line));
    // The curly line swings about the underline's middle, by more as the
    // font grows, and is lifted where the cell would cut its troughs off.
    m_curlyAmplitude = std::max<qreal>(1.5, fontPx / 9);
    // The overline is at the top of the text's own box: with a line height
    // above 1 the gap above it keeps it apart from the row above.
    m_overline = std::clamp(int(std::lround(baseline - metrics.ascent())), 0,
                            std::max(0, m_underline - m_line));
    m_strike = std::clamp(int(std::lround(baseline - metrics.strikeOutPos() - m_line / 2.0)), 0,
                          std::max(0, m_cellHeight - m_line));
}

bool TerminalDecorations::drawsLines(uint16_t attrs)
{
    return !hides(attrs) &&
           (attrs & (TerminalAttr::UnderlineMask | TerminalAttr::Strike | TerminalAttr::Overline));
}

bool TerminalDecorations::hides(uint16_t attrs)
{
    return attrs & TerminalAttr::Hidden;
}

QRgb TerminalDecorations::textColor(uint16_t attrs, QRgb fg, QRgb bg)
{
    if (!(attrs & TerminalAttr::Dim))
        return fg;
    if (qAlpha(bg) == 255)
        return qRgba((qRed(fg) + qRed(bg)) / 2, (qGreen(fg) + qGreen(bg)) / 2,
                     (qBlue(fg) + qBlue(bg)) / 2, qAlpha(fg));
    // Whatever is behind a transparent ground (the window's picture) is what
    // the text fades towards.
    return qRgba(qRed(fg), qGreen(fg), qBlue(fg), qAlpha(fg) / 2);
}

void TerminalDecorations::paint(QPainter &p, qreal rowLeft, qreal rowTop, int col, int cells,
                                uint16_t attrs, const QColor &text, const QColor &underline) const
{
    if (cells <= 0 || !drawsLines(attrs))
        return;
    // Each edge is rounded on its own, so runs side by side share an edge
    // at any fractional cell width.
    const int left = int(std::lround(rowLeft + col * m_cellWidth));
    const int right = int(std::lround(rowLeft + (col + cells) * m_cellWidth));
    const int top = int(std::lround(rowTop));
    if (right <= left)
        return;
    if (attrs & TerminalAttr::UnderlineMask)
        paintUnderline(p, rowLeft, top, left, right, attrs, underline);
    if (attrs & TerminalAttr::Overline)
        p.fillRect(QRect(left, top + m_overline, right - left, m_line), text);
    if (attrs & TerminalAttr::Strike)
        p.fillRect(QRect(left, top + m_strike, right - left, m_line), text);
}

void TerminalDecorations::paintUnderline(QPainter &p, qreal rowLeft, int top, int left, int right,
                                         uint16_t attrs, const QColor &color) const
{
    const int y = top + m_underline;
    const int t = m_line;
    if (attrs & TerminalAttr::UnderlineCurly) {
        // One wave per cell, its phase taken from the row's edge: runs join
        // and every cell looks the same.
        const qreal centre =
            std::min<qreal>(y + t / 2.0, top + m_cellHeight - m_curlyAmplitude - t / 2.0);
        const qreal origin = rowLeft;
        auto waveY = [&](qreal x) {
            return centre +
                   m_curlyAmplitude * std::sin(2 * std::numbers::pi * (x - origin) / m_cellWidth);
        };
        QPainterPath path(QPointF(left, waveY(left)));
        const qreal step = std::max<qreal>(1, m_cellWidth / 16);
        for (qreal x = left + step; x < right; x += step)
            path.lineTo(x, waveY(x));
        path.lineTo(right, waveY(right));
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, t, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        p.drawPath(path);
        p.restore();
        return;
    }
    if (attrs & TerminalAttr::UnderlineDotted) {
        // Squares a line wide, a line apart, counted from the row's edge.
        const int base = int(std::lround(rowLeft));
        const int period = 2 * t;
        int x = base + ((left - base + period - 1) / period) * period;
        for (; x < right; x += period)
            p.fillRect(QRect(x, y, std::min(t, right - x), t), color);
        return;
    }
    if (attrs & TerminalAttr::UnderlineDashed) {
        // One dash per cell with the gap split over the cell's two edges.
        const int base = int(std::lround(rowLeft));
        const int first = int(std::floor((left - base) / m_cellWidth + 0.5));
        for (int c = first;; ++c) {
            const int cl = int(std::lround(rowLeft + c * m_cellWidth));
            if (cl >= right)
                break;
            const int cr = int(std::lround(rowLeft + (c + 1) * m_cellWidth));
            const int gap = std::max(t, int(std::lround(m_cellWidth / 4)));
            const int from = std::max(left, cl + gap / 2);
            const int to = std::min(right, cr - (gap - gap / 2));
            if (to > from)
                p.fillRect(QRect(from, y, to - from, t), color);
        }
        return;
    }
    p.fillRect(QRect(left, y, right - left, t), color);
    if (attrs & TerminalAttr::DoubleUnderline)
        p.fillRect(QRect(left, y + 2 * t, right - left, t), color);
}
