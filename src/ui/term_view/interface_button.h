#pragma once

#include <QAbstractButton>

// A round selection button of the network popup's interface choice, in the
// popup's colours: blue when on, blue accent under the pointer, light blue
// when it has the keyboard focus, light blue accent while pressed, white
// otherwise. A filled dot marks the one that is on.
class InterfaceButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int diameter = 18;

    explicit InterfaceButton(QWidget *parent = nullptr);

    // The colour the ring is drawn in for the button's current state.
    QColor stateColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool m_hovered = false;
};
