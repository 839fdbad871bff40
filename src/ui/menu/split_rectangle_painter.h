#pragma once

#include <QColor>
#include <QSizeF>

class QPainter;

// The logo figure: a white rectangle crossed by a diagonal line in the
// backdrop colour, which splits it in two.
class SplitRectanglePainter
{
public:
    explicit SplitRectanglePainter(const QColor &lineColor)
        : m_lineColor(lineColor)
    {}

    // Paints into the rectangle (0, 0, size).
    void paint(QPainter *painter, const QSizeF &size) const;

    static constexpr qreal lineWidth = 3;

private:
    QColor m_lineColor;
};
