#pragma once

#include <QPointer>
#include <QWidget>

class HomeLogic;
class QPropertyAnimation;
class QStackedLayout;

// The page switcher: the five pages stacked at full size, only the current
// one visible. Hidden pages keep their widgets and state; the page that
// becomes current fades in over 500 ms, the one left disappears at once.
// Only the shown page is built before the first frame; the others follow
// right after it.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int fadeMs = 500;

    explicit HomePage(HomeLogic *logic, QWidget *parent = nullptr);

    QWidget *currentPageWidget() const;
    bool isFading() const;
    // Whether every page has been built and placed in the stack.
    bool allPagesBuilt() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPage(const QString &key, bool animate);
    QWidget *stacked(const QString &key);
    void buildRemainingPages();

    HomeLogic *m_logic;
    QStackedLayout *m_stack;
    QPointer<QPropertyAnimation> m_fade;
    bool m_remainingScheduled = false;
};
