#include "ui/hosts/hosts_page.h"

#include "cloud/cloud_sync.h"
#include "core/controller_registry.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/translator.h"
#include "ui/common/lottie_view.h"
#include "ui/common/svg_icon.h"
#include "ui/hosts/host_form.h"
#include "ui/hosts/hosts_header.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_table_view.h"
#include "ui/hosts/search.h"
#include "ui/hosts/ssh_config_import_dialog.h"
#include "ui/menu/menu_logic.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

HostsPage::HostsPage(QWidget *parent)
    : QWidget(parent)
    , m_logic(findController<HostsLogic>())
    , m_title(new QLabel(this))
    , m_header(new HostsHeader(this))
    , m_emptyState(new QWidget(this))
{
    setObjectName(QStringLiteral("hostsPage"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 44, 16, 8);
    layout->setSpacing(12);
    if (m_logic)
        m_search = new Search(m_logic->state()->searchController, this);
    if (m_search)
        layout->addWidget(m_search, 0, Qt::AlignLeft);

    m_title->setObjectName(QStringLiteral("hostsPanelTitle"));
    m_title->setStyleSheet(QStringLiteral("color: #e6e6e6; font-size: 16px; font-weight: 600;"));
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(m_title);
    titleRow->addStretch();
    m_importButton = new QToolButton(this);
    m_importButton->setObjectName(QStringLiteral("hostsImportSshConfig"));
    m_importButton->setCursor(Qt::PointingHandCursor);
    m_importButton->setAutoRaise(true);
    m_importButton->setStyleSheet(
        QStringLiteral("QToolButton { color: #9aa3ad; border: none; padding: 2px 6px; }"
                       "QToolButton:hover { color: #e6e6e6; }"));
    connect(m_importButton, &QToolButton::clicked, this,
            [this] { SshConfigImportDialog::openForUser(window()); });
    m_syncStatus = new QLabel(this);
    m_syncStatus->setObjectName(QStringLiteral("hostsSyncStatus"));
    titleRow->addWidget(m_syncStatus);
    titleRow->addWidget(m_importButton);
    if (HostStorage *storage = findController<HostStorage>())
        connect(storage, &HostStorage::configsChanged, this, &HostsPage::showSyncStatus);
    layout->addLayout(titleRow);
    if (m_logic) {
        m_form = new HostForm(m_logic, this);
        layout->addWidget(m_form);
        connect(m_form, &HostForm::syncRequested, this, [] {
            // A cloud action without a login (never made, or ended on the
            // server) asks for one first.
            HostStorage *storage = findController<HostStorage>();
            if (storage && storage->loginToken().isEmpty()) {
                if (auto *menu = findController<MenuLogic>())
                    menu->showLogin();
                return;
            }
            if (CloudSync *sync = findController<CloudSync>())
                sync->start();
            else
                qCInfo(lcUi) << "cloud sync requested; no cloud sync is set up";
        });
    }
    // The group filter in force, with the way out of it.
    m_groupFilter = new QWidget(this);
    m_groupFilter->setObjectName(QStringLiteral("hostsGroupFilter"));
    m_groupFilter->setAttribute(Qt::WA_StyledBackground);
    m_groupFilter->setStyleSheet(
        QStringLiteral("#hostsGroupFilter { background: #2a2f36; border-radius: 12px; }"
                       "QLabel { color: #e6e6e6; }"
                       "QToolButton { border: none; padding: 0; }"));
    m_groupFilter->setFixedHeight(24);
    auto *chipLayout = new QHBoxLayout(m_groupFilter);
    chipLayout->setContentsMargins(10, 0, 6, 0);
    chipLayout->setSpacing(6);
    m_groupFilterDot = new QLabel(m_groupFilter);
    m_groupFilterDot->setObjectName(QStringLiteral("hostsGroupFilterDot"));
    m_groupFilterDot->setFixedSize(10, 10);
    m_groupFilterName = new QLabel(m_groupFilter);
    m_groupFilterName->setObjectName(QStringLiteral("hostsGroupFilterName"));
    m_groupFilterClear = new QToolButton(m_groupFilter);
    m_groupFilterClear->setObjectName(QStringLiteral("hostsGroupFilterClear"));
    m_groupFilterClear->setCursor(Qt::PointingHandCursor);
    m_groupFilterClear->setAutoRaise(true);
    m_groupFilterClear->setIcon(SvgIcon::icon(QStringLiteral("close"), 14, QColor(0xc0c6ce)));
    m_groupFilterClear->setIconSize(QSize(14, 14));
    chipLayout->addWidget(m_groupFilterDot);
    chipLayout->addWidget(m_groupFilterName);
    chipLayout->addWidget(m_groupFilterClear);
    m_groupFilter->hide();
    connect(m_groupFilterClear, &QToolButton::clicked, this, [this] {
        if (m_logic)
            m_logic->filterGroup(QString());
    });
    layout->addWidget(m_groupFilter, 0, Qt::AlignLeft);
    layout->addWidget(m_header);

    // A filter that keeps no host leaves the table empty and says so.
    m_noMatch = new QLabel(this);
    m_noMatch->setObjectName(QStringLiteral("hostsNoMatch"));
    m_noMatch->setStyleSheet(QStringLiteral("color: #8a94a3;"));
    m_noMatch->setAlignment(Qt::AlignCenter);
    m_noMatch->hide();
    layout->addWidget(m_noMatch);

    m_emptyState->setObjectName(QStringLiteral("hostsEmptyState"));
    auto *animation = new LottieView(QStringLiteral("static/img/not_host.json"), m_emptyState);
    animation->setObjectName(QStringLiteral("hostsEmptyAnimation"));
    animation->setFixedSize(240, 180);
    auto *hint = new QLabel(m_emptyState);
    m_emptyHint = hint;
    hint->setObjectName(QStringLiteral("hostsEmptyText"));
    hint->setStyleSheet(QStringLiteral("color: #8a94a3;"));
    auto *emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->addStretch();
    emptyLayout->addWidget(animation, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(hint, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();

    auto *body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    m_stack->addWidget(m_emptyState);
    if (m_logic) {
        m_table = new HostsTableView(m_logic, body);
        m_stack->addWidget(m_table);
        // Rows lose the scroll bar's width when it shows; the titles must
        // lose it too to stay over their columns.
        connect(m_table, &HostsTableView::viewportWidthChanged, this, &HostsPage::alignHeader);
        connect(m_logic->state(), &HostsState::searchResultChanged, this, &HostsPage::refresh);
    }
    layout->addWidget(body, 1);

    if (HostStorage *storage = m_logic ? m_logic->hostStorage() : nullptr) {
        connect(storage, &HostStorage::hostsChanged, this, &HostsPage::refresh);
        connect(storage, &HostStorage::groupsChanged, this, &HostsPage::refresh);
    }
    connect(&Translator::instance(), &Translator::localeChanged, this, &HostsPage::retranslate);
    retranslate();
    refresh();
}

// Asks the stack, not the store, so the answer is what the last refresh() put on screen.
bool HostsPage::showsEmptyState() const
{
    return m_stack->currentWidget() == m_emptyState;
}

void HostsPage::retranslate()
{
    m_title->setText(i18n(QStringLiteral("创建连接")));
    m_importButton->setText(i18n(QStringLiteral("从 ~/.ssh/config 导入")));
    m_noMatch->setText(i18n(QStringLiteral("没有匹配的主机")));
    m_emptyHint->setText(i18n(QStringLiteral("没有主机，请在左上角输入IP快速连接或创建主机")));
    m_groupFilterClear->setToolTip(i18n(QStringLiteral("显示全部主机")));
    showSyncStatus();
    refresh();
}

void HostsPage::showSyncStatus()
{
    HostStorage *storage = findController<HostStorage>();
    const QJsonObject status =
        storage ? storage->configs().value(CloudSync::statusKey).toObject() : QJsonObject();
    const QDateTime when =
        QDateTime::fromString(status.value(QStringLiteral("time")).toString(), Qt::ISODate);
    if (!when.isValid()) {
        m_syncStatus->setText(i18n(QStringLiteral("尚未同步")));
        m_syncStatus->setStyleSheet(QStringLiteral("color: #9aa3ad;"));
        return;
    }
    m_syncStatus->setText(i18n(QStringLiteral("上次同步：%1，%2"))
                              .arg(when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                   status.value(QStringLiteral("text")).toString()));
    m_syncStatus->setStyleSheet(status.value(QStringLiteral("ok")).toBool()
                                    ? QStringLiteral("color: #9aa3ad;")
                                    : QStringLiteral("color: #ef9a9a;"));
}

void HostsPage::alignHeader()
{
    if (!m_table)
        return;
    // A table not shown has no width of its own to follow.
    QList<int> widths;
    if (m_stack->currentWidget() == m_table && m_table->viewport()->width() > 0) {
        for (int column = 0; column < m_table->model()->columnCount(); ++column)
            widths << m_table->columnWidth(column);
    }
    m_header->setColumnWidths(widths);
}

void HostsPage::refresh()
{
    HostStorage *storage = m_logic ? m_logic->hostStorage() : nullptr;
    // The empty state depends on the saved hosts only, not on a search.
    const bool empty = !storage || storage->hosts().isEmpty() || !m_table;
    m_stack->setCurrentWidget(empty ? m_emptyState : static_cast<QWidget *>(m_table));
    alignHeader();
    const HostsState *state = m_logic ? m_logic->state() : nullptr;
    m_noMatch->setVisible(!empty && state && state->filter() != HostsState::Filter::None &&
                          state->searchResult().isEmpty());

    GroupPtr group;
    if (state && storage && state->filter() == HostsState::Filter::Group)
        group = storage->getGroupOneByUUID(state->filterGroup());
    m_groupFilter->setVisible(!empty && group);
    if (group) {
        m_groupFilterName->setText(group->name);
        m_groupFilterDot->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;")
                                            .arg(QColor::fromRgba(group->color).name()));
    }
}
