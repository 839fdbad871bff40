#pragma once

#include <QWidget>

// The square of a colour picker for one hue: saturation grows from left to
// right, value from bottom to top. Pressing or dragging picks the point under
// the pointer; points outside the area are pulled to its edge.
class SaturationValueArea : public QWidget
{
    Q_OBJECT
public:
    explicit SaturationValueArea(QWidget *parent = nullptr);

    // All in 0..1.
    void setHue(qreal hue);
    void setSaturationValue(qreal saturation, qreal value);
    qreal saturation() const { return m_saturation; }
    qreal value() const { return m_value; }

    // The widget point that stands for a saturation and value.
    QPoint pointFor(qreal saturation, qreal value) const;

signals:
    void picked(qreal saturation, qreal value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void pickAt(const QPointF &position);

    qreal m_hue = 0;
    qreal m_saturation = 0;
    qreal m_value = 1;
};
