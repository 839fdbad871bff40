#pragma once

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

// One open monitor popup: a layer over the whole top-level window, an 87 %
// black backdrop with the content near the bottom-left corner (70 from the
// left, 50 from the bottom), above the window's other children. It fades in
// after a short delay. A click on the backdrop closes it; so does the
// keyboard focus leaving the content after it had been inside. It also
// closes when its content is destroyed (the session behind it went away).
// Several can be open at once, each closing on its own.
class MonitorPopup : public QWidget
{
    Q_OBJECT
public:
    static constexpr int leftMargin = 70;
    static constexpr int bottomMargin = 50;
    static constexpr int fadeDelayMs = 10;
    static constexpr int fadeMs = 100;

    // Shows content (at its own fixed size) over the window that holds
    // context; the popup owns content from then on.
    static MonitorPopup *showPopup(QWidget *context, QWidget *content);
    ~MonitorPopup() override;

    QWidget *content() const { return m_content; }
    // Gives the keyboard focus to the content, away from what had it (the
    // terminal); it goes back there when the popup closes.
    void focusContent();
    // Opacity of the whole layer during the fade-in (1 once shown).
    qreal fadeOpacity() const;
    void closePopup();

signals:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    MonitorPopup(QWidget *window, QWidget *content);
    void placeContent();
    bool holdsFocus(const QWidget *widget) const;
    void onFocusChanged(QWidget *old, QWidget *now);

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_focusBefore;
    QGraphicsOpacityEffect *m_effect;
    QPropertyAnimation *m_fade;
    bool m_pressedOnBackdrop = false;
    bool m_closing = false;
};
