#pragma once

#include <QList>
#include <QScrollArea>
#include <functional>

class ColorCircleButton;

// The row of colour circles a new group's colour is chosen from. Scrolls
// sideways when the dialog is narrower than the row.
class ColorPickerWidget : public QScrollArea
{
    Q_OBJECT
public:
    // The choices, in the order shown (32-bit ARGB).
    static const QList<quint32> &colors();

    ColorPickerWidget(quint32 initialColor, std::function<void(quint32)> onColorChanged,
                      QWidget *parent = nullptr);

    quint32 selectedColor() const { return m_selectedColor; }
    // The circle of colors()[index] (objectName "colorCircle<index>").
    ColorCircleButton *circle(int index) const;

private:
    void choose(ColorCircleButton *circle);

    std::function<void(quint32)> m_onColorChanged;
    quint32 m_selectedColor;
    QList<ColorCircleButton *> m_circles;
};
