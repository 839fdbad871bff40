#pragma once

#include <QColor>
#include <QPushButton>

class QVariantAnimation;

// A flat button whose colour rises from the bottom edge while the pointer is
// over it and sinks again when it leaves.
class FillButton : public QPushButton
{
    Q_OBJECT
public:
    static constexpr int fillMs = 500;

    FillButton(const QString &text, const QColor &fill, QWidget *parent = nullptr);

    // 0 (empty) to 1 (full height).
    qreal fillLevel() const { return m_level; }
    QColor fillColour() const { return m_fill; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fillTo(qreal level);

    QColor m_fill;
    qreal m_level = 0;
    QVariantAnimation *m_animation;
};
