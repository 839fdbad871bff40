/*
 * Assembles the hosts page and switches its lower part between the saved-hosts table and an empty
 * state. Search box, form and table all work on the one HostsLogic found at construction; without
 * it they are not created and the page keeps the title row, the header and the empty state.
 * Changes in the store arrive through hostsChanged and lead to refresh(), which picks the visible
 * widget. Texts that follow the language are set in retranslate(), so the constructor calls both
 * methods once at its end.
 */
#include "ui/hosts/hosts_page.h"

#include "cloud/cloud_sync.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/translator.h"
#include "ui/common/lottie_view.h"
#include "ui/hosts/host_form.h"
#include "ui/hosts/hosts_header.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_table_view.h"
#include "ui/hosts/search.h"
#include "ui/hosts/ssh_config_import_dialog.h"

#include <QHBoxLayout>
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
    // The search box writes into the state's search controller, the same one HostsLogic listens
    // to, so the page passes no search text itself.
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
    // window() is evaluated at the click, since the page may be placed in its window only after
    // construction.
    connect(m_importButton, &QToolButton::clicked, this,
            [this] { SshConfigImportDialog::openForUser(window()); });
    titleRow->addWidget(m_importButton);
    layout->addLayout(titleRow);
    if (m_logic) {
        m_form = new HostForm(m_logic, this);
        layout->addWidget(m_form);
        // The sync controller is looked up at each request, so one registered after this page is
        // still found; with none, the request is only logged.
        connect(m_form, &HostForm::syncRequested, this, [] {
            if (CloudSync *sync = findController<CloudSync>())
                sync->start();
            else
                qCInfo(lcUi) << "cloud sync requested; no cloud sync is set up";
        });
    }
    layout->addWidget(m_header);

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

    auto *body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    // Added first, so the stack shows it from the start and has a current widget even when no
    // table is created. Adding it also moves it from the page into body.
    m_stack->addWidget(m_emptyState);
    if (m_logic) {
        m_table = new HostsTableView(m_logic, body);
        m_stack->addWidget(m_table);
    }
    // The stretch of 1 gives the table or the empty state all the height that the rows above leave
    // over.
    layout->addWidget(body, 1);

    if (HostStorage *storage = m_logic ? m_logic->hostStorage() : nullptr)
        connect(storage, &HostStorage::hostsChanged, this, &HostsPage::refresh);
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
}

void HostsPage::refresh()
{
    HostStorage *storage = m_logic ? m_logic->hostStorage() : nullptr;
    // The empty state depends on the saved hosts only, not on a search.
    const bool empty = !storage || storage->hosts().isEmpty() || !m_table;
    // The table counts as empty when it was never created, so a null pointer never reaches the
    // stack. The cast gives both branches of the conditional the same type.
    m_stack->setCurrentWidget(empty ? m_emptyState : static_cast<QWidget *>(m_table));
}
