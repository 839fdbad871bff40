#pragma once

#include <QWidget>

class MenuPage;

// The 60-point column at the left edge holding the side menu.
class LeftSide : public QWidget
{
    Q_OBJECT
public:
    static constexpr int columnWidth = 60;

    explicit LeftSide(QWidget *parent = nullptr);

    MenuPage *menuPage() const { return m_menu; }

private:
    MenuPage *m_menu;
};
