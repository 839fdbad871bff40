#pragma once

#include <QWidget>

class HomePage;
class TitleBar;

// The rest of the width: the page switcher, with the title bar lying over
// its top edge.
class RightSide : public QWidget
{
    Q_OBJECT
public:
    explicit RightSide(QWidget *parent = nullptr);

    HomePage *homePage() const { return m_home; }
    TitleBar *titleBar() const { return m_titleBar; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    HomePage *m_home;
    TitleBar *m_titleBar;
};
