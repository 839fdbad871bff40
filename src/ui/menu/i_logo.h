#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// The animated logo at the top of the side menu: a 10 × 30 figure that turns
// a quarter turn over three seconds when first shown, then stays.
class ILogo : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal turns READ turns NOTIFY turnsChanged)
public:
    static constexpr int turnMs = 3000;
    static constexpr QSize figureSize{10, 30};

    explicit ILogo(QWidget *parent = nullptr);

    // Fraction of a full turn (0 to 0.25).
    qreal turns() const { return m_turns; }
    bool isTurning() const;

signals:
    void turnsChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    qreal m_turns = 0;
    bool m_started = false;
    QPointer<QVariantAnimation> m_animation;
};
