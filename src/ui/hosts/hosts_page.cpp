#include "ui/hosts/hosts_page.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "ui/common/lottie_view.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/search.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

HostsPage::HostsPage(QWidget *parent)
    : QWidget(parent)
    , m_logic(findController<HostsLogic>())
    , m_emptyState(new QWidget(this))
    , m_content(new QWidget(this))
{
    setObjectName(QStringLiteral("hostsPage"));

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 44, 16, 8);
    if (m_logic)
        header->addWidget(new Search(m_logic->state()->searchController, this));
    header->addStretch();

    m_emptyState->setObjectName(QStringLiteral("hostsEmptyState"));
    auto *animation = new LottieView(QStringLiteral("static/img/not_host.json"), m_emptyState);
    animation->setObjectName(QStringLiteral("hostsEmptyAnimation"));
    animation->setFixedSize(240, 180);
    // Shown as it stands, untranslated.
    auto *hint =
        new QLabel(QStringLiteral("没有主机，请在左上角输入IP快速连接或创建主机"), m_emptyState);
    hint->setObjectName(QStringLiteral("hostsEmptyText"));
    hint->setStyleSheet(QStringLiteral("color: #8a94a3;"));
    auto *emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->addStretch();
    emptyLayout->addWidget(animation, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(hint, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();

    m_content->setObjectName(QStringLiteral("hostsContent"));
    auto *body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    m_stack->addWidget(m_emptyState);
    m_stack->addWidget(m_content);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    layout->addWidget(body, 1);

    if (HostStorage *storage = findController<HostStorage>())
        connect(storage, &HostStorage::hostsChanged, this, &HostsPage::refresh);
    refresh();
}

bool HostsPage::showsEmptyState() const
{
    return m_stack->currentWidget() == m_emptyState;
}

void HostsPage::refresh()
{
    HostStorage *storage = findController<HostStorage>();
    const bool empty = !storage || storage->hosts().isEmpty();
    m_stack->setCurrentWidget(empty ? m_emptyState : m_content);
}
