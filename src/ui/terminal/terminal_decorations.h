#pragma once

#include <QColor>
#include <QRgb>
#include <cstdint>

class QFontMetricsF;
class QPainter;

// The lines a cell's renditions draw round its text (underline in its five
// styles, overline, strike-through) and the colour dim and concealed text is
// drawn in. Every measure follows the font size and the cell, is whole pixels
// and stays inside the cell's rows (only the curly line's antialiased edge
// may touch the pixel above or below it), and patterns are anchored at the
// row's left edge, so a line drawn in several runs joins into one.
class TerminalDecorations
{
public:
    TerminalDecorations() = default;
    TerminalDecorations(qreal fontPx, qreal cellWidth, qreal cellHeight, qreal baseline,
                        const QFontMetricsF &metrics);

    // Renditions that change how a run's text or lines look: a run of text
    // ends where any of them changes.
    static const uint16_t RunMask;

    // Whether the renditions draw a line even under blanks.
    static bool drawsLines(uint16_t attrs);
    // Concealed text is not drawn at all (it is still selected and copied).
    static bool hides(uint16_t attrs);
    // The colour the text is drawn in: dim text is blended half way towards
    // its background (an opaque ground) or half transparent over whatever
    // shows through a transparent one.
    static QRgb textColor(uint16_t attrs, QRgb fg, QRgb bg);

    // Draws the lines of `attrs` under, over and through `cells` cells from
    // column `col` of the row whose top left corner is (rowLeft, rowTop).
    void paint(QPainter &p, qreal rowLeft, qreal rowTop, int col, int cells, uint16_t attrs,
               const QColor &text, const QColor &underline) const;

    // Thickness of every line, in pixels: 1 per 12 px of font size.
    int lineWidth() const { return m_line; }
    // Top of the (first) underline and of the overline, from the cell's top.
    int underlineTop() const { return m_underline; }
    int overlineTop() const { return m_overline; }
    int strikeTop() const { return m_strike; }

private:
    void paintUnderline(QPainter &p, qreal rowLeft, int top, int left, int right, uint16_t attrs,
                        const QColor &color) const;

    qreal m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_line = 1;
    int m_underline = 14;
    int m_overline = 0;
    int m_strike = 8;
    qreal m_curlyAmplitude = 1.5;
};
