#include "ui/hosts/hosts_header.h"

#include "core/app_globals.h"
#include "core/translator.h"
#include "ui/common/svg_icon.h"
#include "ui/groups/add_group_widget.h"
#include "ui/groups/group_list_page.h"
#include "ui/hosts/host_item_delegate.h"
#include "ui/hosts/hosts_table_model.h"
#include "ui/hosts/hosts_table_view.h"
#include "ui/overlay/overlays.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {

// Bare declarations with a closing semicolon: the labels use the string as their whole style
// sheet, while the group button inserts it between the braces of a QToolButton rule.
const char *const titleStyle = "color: #9aa3ad; font-weight: 600;";

} // namespace

HostsHeader::HostsHeader(QWidget *parent)
    : QWidget(parent)
    , m_groupButton(new QToolButton(this))
    , m_addGroup(new QToolButton(this))
{
    setObjectName(QStringLiteral("hostsHeader"));
    setFixedHeight(headerHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QList<int> shares = HostsTableView::columnShares();
    for (int column = 0; column < shares.size(); ++column) {
        auto *cell = new QWidget(this);
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(HostItemDelegate::cellPadding, 0, 0, 0);
        cellLayout->setSpacing(4);
        if (column == HostsTableModel::GroupColumn) {
            m_groupButton->setObjectName(QStringLiteral("hostsGroupTitle"));
            m_groupButton->setCursor(Qt::PointingHandCursor);
            m_groupButton->setAutoRaise(true);
            m_groupButton->setStyleSheet(QStringLiteral("QToolButton { %1 border: none;"
                                                        " padding: 0; }"
                                                        "QToolButton:hover { color: #e6e6e6; }")
                                             .arg(QLatin1String(titleStyle)));
            m_addGroup->setObjectName(QStringLiteral("hostsAddGroup"));
            m_addGroup->setCursor(Qt::PointingHandCursor);
            m_addGroup->setAutoRaise(true);
            m_addGroup->setIcon(SvgIcon::icon(QStringLiteral("add_circle"), 16, QColor(0x9aa3ad)));
            m_addGroup->setIconSize(QSize(16, 16));
            cellLayout->addWidget(m_groupButton);
            cellLayout->addWidget(m_addGroup);
            m_titles.append(nullptr);
        } else {
            auto *title = new QLabel(cell);
            title->setObjectName(QStringLiteral("hostsHeaderTitle%1").arg(column));
            title->setStyleSheet(QLatin1String(titleStyle));
            cellLayout->addWidget(title);
            m_titles.append(title);
        }
        cellLayout->addStretch();
        layout->addWidget(cell, shares[column]);
        m_cells.append(cell);
    }
    layout->addStretch(0);
    connect(m_groupButton, &QToolButton::clicked, this, &HostsHeader::openGroupList);
    connect(m_addGroup, &QToolButton::clicked, this, &HostsHeader::openAddGroup);
    connect(&Translator::instance(), &Translator::localeChanged, this, &HostsHeader::retranslate);
    retranslate();
}

void HostsHeader::retranslate()
{
    const QStringList titles = {
        i18n(QStringLiteral("主机名称")), i18n(QStringLiteral("IP地址")),
        i18n(QStringLiteral("备注")),     i18n(QStringLiteral("隶属分组")),
        i18n(QStringLiteral("Ping")),     i18n(QStringLiteral("最后连接时间")),
        i18n(QStringLiteral("云同步")),   i18n(QStringLiteral("操作"))};
    // value() gives null for the group column and for an index past the end, so both are skipped;
    // the group title is set on its button afterwards.
    for (int column = 0; column < titles.size(); ++column) {
        if (QLabel *label = m_titles.value(column))
            label->setText(titles[column]);
    }
    m_groupButton->setText(titles[HostsTableModel::GroupColumn]);
}

void HostsHeader::setColumnWidths(const QList<int> &widths)
{
    for (int column = 0; column < m_cells.size(); ++column) {
        QWidget *cell = m_cells[column];
        if (column < widths.size()) {
            cell->setFixedWidth(widths[column]);
        } else {
            // No table to follow: the shares of the header's own width.
            cell->setMinimumWidth(0);
            cell->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
}

void HostsHeader::openGroupList()
{
    showOverlay(this, new GroupListPage, 400, true, 500);
}

void HostsHeader::openAddGroup()
{
    // The sidebar colour is read at each click, so the dialog gets the one in force at that
    // moment.
    showOverlay(this, new AddGroupWidget(AppGlobals::instance().sidebarColor()), 400, true, 300);
}
