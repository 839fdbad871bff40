#pragma once

#include <QAbstractButton>

// One colour choice: a filled circle of radius 20 inside a 2-wide ring that is
// white while the button is checked and transparent otherwise.
class ColorCircleButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int radius = 20;
    static constexpr int ringWidth = 2;

    explicit ColorCircleButton(quint32 color, QWidget *parent = nullptr);

    quint32 color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    quint32 m_color;
};
