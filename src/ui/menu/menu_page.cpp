/*
 * Builds the column of menu entries and wires each click to its action. addItem() creates an entry
 * and files it by key, and the constructor then places the entries in the order of keys(), so
 * creating one is not enough to show it. Four of the clicks go to MenuLogic, while the local shell
 * entry asks HostsLogic and the about entry opens an overlay. The background is painted here from
 * the shared sidebar colour.
 */
#include "ui/menu/menu_page.h"

#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/translator.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/menu/i_logo.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_logic.h"
#include "ui/overlay/overlays.h"
#include "ui/setting/about.h"

#include <QPainter>
#include <QVBoxLayout>

MenuPage::MenuPage(MenuLogic *logic, QWidget *parent)
    : QWidget(parent)
    , m_logic(logic)
{
    setObjectName(QStringLiteral("menuPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);
    layout->addSpacing(10);
    layout->addWidget(new ILogo(this), 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    connect(addItem(QStringLiteral("hosts"), QStringLiteral("dashboard"), 22,
                    i18n(QStringLiteral("主机列表"))),
            &MenuItem::clicked, logic, &MenuLogic::showHosts);
    connect(addItem(QStringLiteral("iterm"), QStringLiteral("terminal"), 22,
                    i18n(QStringLiteral("终端"))),
            &MenuItem::clicked, logic, &MenuLogic::showTerminal);
    connect(addItem(QStringLiteral("localhost"), QStringLiteral("laptop"), 20, QString()),
            &MenuItem::clicked, this, [] {
                // Looked up at each click, so the menu can be built before HostsLogic is
                // registered; without one the click does nothing.
                if (auto *hosts = findController<HostsLogic>())
                    hosts->addLocalTerm();
            });
    connect(addItem(QStringLiteral("codes"), QStringLiteral("code"), 20,
                    i18n(QStringLiteral("快捷命令"))),
            &MenuItem::clicked, logic, &MenuLogic::showCodes);
    connect(addItem(QStringLiteral("setting"), QStringLiteral("gear"), 20, QString()),
            &MenuItem::clicked, logic, &MenuLogic::showSetting);
    // QHash keeps no order, so the order comes from keys(). A key listed there needs its addItem()
    // call above, or value() yields a null widget here.
    for (const QString &key : keys())
        layout->addWidget(m_items.value(key));
    layout->addStretch(1);
    // Left out of keys() because it goes below the stretch, which pushes it to the bottom.
    MenuItem *about = addItem(QStringLiteral("about"), QStringLiteral("rocket"), 20, QString());
    connect(about, &MenuItem::clicked, this, &MenuPage::showAbout);
    layout->addWidget(about);

    connect(&AppGlobals::instance(), &AppGlobals::sidebarColorChanged, this,
            qOverload<>(&QWidget::update));
}

QStringList MenuPage::keys() const
{
    return {QStringLiteral("hosts"), QStringLiteral("iterm"), QStringLiteral("localhost"),
            QStringLiteral("codes"), QStringLiteral("setting")};
}

MenuItem *MenuPage::addItem(const QString &key, const QString &icon, int iconSize,
                            const QString &tooltip)
{
    auto *item = new MenuItem(key, icon, iconSize, m_logic->state(), this);
    if (!tooltip.isEmpty())
        item->setToolTip(tooltip);
    m_items.insert(key, item);
    return item;
}

void MenuPage::showAbout()
{
    // 450 is the height and 300 the width; true adds the close button.
    showOverlay(this, new About, 450, true, 300);
}

void MenuPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppGlobals::instance().sidebarColor());
}
