/*
 * Shows the group list and keeps it in step with the store. The constructor sets up a scroll area
 * whose layout ends in a stretch, connects the store's change signals to rebuild and calls rebuild
 * once itself. Each rebuild discards all entries and creates new ones. Without a store the page
 * shows just the first entry, with a count of 0.
 */
#include "ui/groups/group_list_page.h"

#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "ui/groups/group_item_widget.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

GroupListPage::GroupListPage(QWidget *parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("groupListPage"));
    auto *layout = new QVBoxLayout(this);
    // Room at the top for the overlay's close button.
    layout->setContentsMargins(10, 44, 10, 10);
    layout->addWidget(m_scroll);

    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so with no horizontal bar an entry has to fit and
    // cuts its name instead.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("groupList"));
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(4);
    m_list->addStretch(1);
    m_scroll->setWidget(content);
    // A scroll area makes its content fill its own background; transparent here lets the colour
    // from paintEvent show through.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QWidget#groupList"
                                           " { background: transparent; }"));

    if (HostStorage *storage = findController<HostStorage>()) {
        connect(storage, &HostStorage::groupsChanged, this, &GroupListPage::rebuild);
        connect(storage, &HostStorage::hostsChanged, this, &GroupListPage::rebuild);
    }
    // update has several overloads; the empty qOverload picks the one without arguments.
    connect(&AppGlobals::instance(), &AppGlobals::sidebarColorChanged, this,
            qOverload<>(&QWidget::update));
    rebuild();
}

void GroupListPage::paintEvent(QPaintEvent *)
{
    // The same backdrop as the pages, so the list reads like part of them.
    QPainter(this).fillRect(rect(), AppGlobals::instance().sidebarColor());
}

void GroupListPage::rebuild()
{
    // The change may come from inside one of these entries' own handlers
    // (delete, recolour): let them finish before they go.
    for (GroupItemWidget *item : std::as_const(m_items)) {
        item->hide();
        item->deleteLater();
    }
    m_items.clear();

    const HostStorage *storage = findController<HostStorage>();
    const int hostCount = storage ? int(storage->hosts().size()) : 0;
    // A temporary record that is not in the store. Its entry is not editable, so it can never
    // reach a rename, recolour or delete.
    GroupPtr all = Group::create(i18n(QStringLiteral("全部")), allHostsColor, hostCount,
                                 std::nullopt, QString());
    m_items.append(new GroupItemWidget(all, false));
    if (storage) {
        for (const GroupPtr &group : storage->groups())
            m_items.append(new GroupItemWidget(group, true));
    }
    // Inserting from index 0 keeps new entries above the stretch and above old ones awaiting
    // deletion. With 3 old and 4 new, the new take 0 to 3, the hidden old ones move to 4 to 6,
    // where they take no space, and the stretch ends at 7.
    for (int i = 0; i < m_items.size(); ++i)
        m_list->insertWidget(i, m_items.at(i));
}
