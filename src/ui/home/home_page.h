#pragma once

#include <QPointer>
#include <QWidget>

class HomeLogic;
class QPropertyAnimation;
class QStackedLayout;

// The page switcher: the five pages stacked at full size, only the current
// one visible. Hidden pages keep their widgets and state; the page that
// becomes current fades in over 500 ms, the one left disappears at once.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int fadeMs = 500;

    explicit HomePage(HomeLogic *logic, QWidget *parent = nullptr);

    QWidget *currentPageWidget() const;
    bool isFading() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showPage(const QString &key, bool animate);

    HomeLogic *m_logic;
    QStackedLayout *m_stack;
    QPointer<QPropertyAnimation> m_fade;
};
