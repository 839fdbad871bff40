#pragma once

#include <QColor>
#include <QWidget>

class ColorChannelSlider;
class QLabel;
class SaturationValueArea;

// A colour picker of our own: a saturation/value area for the current hue, a
// hue strip, an opacity strip and the colour written out in RGB, HSV and HSL.
// The hue is kept apart from the colour so that dragging through white, grey
// or black does not lose it.
class HsvColorPicker : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    static constexpr int pickerWidth = 300;

    explicit HsvColorPicker(const QColor &color = Qt::white, QWidget *parent = nullptr);

    QColor color() const;
    void setColor(const QColor &color);

    // Children, for callers that place the pointer themselves.
    SaturationValueArea *area() const { return m_area; }
    ColorChannelSlider *hueSlider() const { return m_hueSlider; }
    ColorChannelSlider *alphaSlider() const { return m_alphaSlider; }

signals:
    void colorChanged(const QColor &color);

private:
    void setComponents(qreal hue, qreal saturation, qreal value, qreal alpha);
    void refresh();

    qreal m_hue = 0;
    qreal m_saturation = 0;
    qreal m_value = 1;
    qreal m_alpha = 1;

    SaturationValueArea *m_area;
    ColorChannelSlider *m_hueSlider;
    ColorChannelSlider *m_alphaSlider;
    QLabel *m_preview;
    QLabel *m_rgb;
    QLabel *m_hsv;
    QLabel *m_hsl;
    QLabel *m_alphaText;
};
