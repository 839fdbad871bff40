#pragma once

#include <QColor>
#include <QRect>

class QPainter;

// Draws box drawing (U+2500-U+257F), block elements (U+2580-U+259F),
// braille (U+2800-U+28FF) and the powerline triangles (U+E0B0-U+E0B3) as
// shapes instead of font glyphs. Fonts draw these at their own size and
// position, so frames made of them show gaps or run past the cell; here a
// line always reaches the cell's edges, sits on the same pixels in every
// cell of a row or column, and so joins its neighbours at any font size.
class BoxDrawingPainter
{
public:
    // Line thickness follows the font: one pixel up to about 17 px text.
    explicit BoxDrawingPainter(qreal fontPixelSize);

    static bool handles(char32_t ch);

    // Paints `ch` filling `cell`, whose edges are rounded to whole pixels the
    // same way for every cell, so neighbouring cells share their edge.
    void paint(QPainter &p, char32_t ch, const QRectF &cell, const QColor &color) const;

    int lightWidth() const { return m_light; }
    int heavyWidth() const { return 2 * m_light; }

private:
    enum Line : uint8_t
    {
        None,
        Light,
        Heavy,
        Double
    };
    struct Arms
    {
        Line up = None;
        Line right = None;
        Line down = None;
        Line left = None;
    };

    void paintLines(QPainter &p, const QRect &r, const Arms &arms, const QColor &color) const;
    void paintDashes(QPainter &p, const QRect &r, int count, bool vertical, bool heavy,
                     const QColor &color) const;
    void paintArc(QPainter &p, const QRect &r, char32_t ch, const QColor &color) const;
    void paintDiagonals(QPainter &p, const QRect &r, char32_t ch, const QColor &color) const;
    void paintBlock(QPainter &p, const QRect &r, char32_t ch, const QColor &color) const;
    void paintBraille(QPainter &p, const QRect &r, char32_t ch, const QColor &color) const;
    void paintPowerline(QPainter &p, const QRect &r, char32_t ch, const QColor &color) const;
    static Arms armsOf(char32_t ch);

    int m_light = 1;
};
