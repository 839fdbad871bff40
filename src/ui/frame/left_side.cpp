/*
 * Places the menu page in a column of fixed width without margins, giving it the MenuLogic looked
 * up in the controller registry.
 */
#include "ui/frame/left_side.h"

#include "core/controller_registry.h"
#include "ui/menu/menu_logic.h"
#include "ui/menu/menu_page.h"

#include <QVBoxLayout>

LeftSide::LeftSide(QWidget *parent)
    : QWidget(parent)
    , m_menu(new MenuPage(findController<MenuLogic>(), this))
{
    setObjectName(QStringLiteral("leftSide"));
    setFixedWidth(columnWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_menu);
}
