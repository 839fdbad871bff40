/*
 * Positions the page and the title bar by hand on each resize, because they overlap and a box
 * layout would set them apart.
 */
#include "ui/frame/right_side.h"

#include "core/controller_registry.h"
#include "ui/frame/title_bar.h"
#include "ui/home/home_logic.h"
#include "ui/home/home_page.h"

RightSide::RightSide(QWidget *parent)
    : QWidget(parent)
    , m_home(new HomePage(findController<HomeLogic>(), this))
    , m_titleBar(new TitleBar(this))
{
    setObjectName(QStringLiteral("rightSide"));
    m_titleBar->raise();
}

void RightSide::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_home->setGeometry(rect());
    m_titleBar->setGeometry(0, 0, width(), TitleBar::barHeight);
    // Being topmost also lets the bar receive mouse events before the page beneath.
    m_titleBar->raise();
}
