#pragma once

#include <QColor>
#include <QWidget>

// A horizontal strip for one channel of a colour picker: the hue (a rainbow)
// or the opacity (the colour from transparent to opaque over a checkerboard).
// Pressing or dragging sets the position under the pointer, 0 at the left end
// of the strip and 1 at the right. The strip is inset by the handle's radius
// so that the handle stays whole at both ends.
class ColorChannelSlider : public QWidget
{
    Q_OBJECT
public:
    enum Channel
    {
        Hue,
        Alpha
    };

    static constexpr int handleRadius = 7;

    explicit ColorChannelSlider(Channel channel, QWidget *parent = nullptr);

    Channel channel() const { return m_channel; }
    qreal position() const { return m_position; }
    void setPosition(qreal position);
    // The colour the opacity strip fades in (its own alpha is ignored).
    void setColor(const QColor &color);

    // The widget point that stands for a position.
    QPoint pointFor(qreal position) const;

signals:
    void moved(qreal position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QRectF stripRect() const;
    void moveTo(const QPointF &point);

    Channel m_channel;
    qreal m_position = 0;
    QColor m_color = Qt::white;
};
