/*
 * Shows the entries of one known-hosts file in a table and lets the user remove one or accept a
 * host's changed key. The model holds a copy of the file; an action takes its entry or key from
 * that copy, writes through a new KnownHosts on the same path, then calls refresh() so the table
 * shows the result. Selection changes and model resets both end in updateButtons(), which keeps
 * the buttons in step with the row. Both actions ask first, and the answer may arrive after the
 * card is gone.
 */
#include "ui/setting/known_hosts_card.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/translator.h"
#include "session/ssh_connector.h"
#include "ssh/known_hosts.h"
#include "ui/dialogs/message_box.h"
#include "ui/setting/known_hosts_model.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

namespace {

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *pushButton = new QPushButton(text, parent);
    pushButton->setObjectName(QString::fromLatin1(name));
    return pushButton;
}

} // namespace

KnownHostsCard::KnownHostsCard(QWidget *parent, const QString &path)
    : SettingCard(i18n(QStringLiteral("已知主机")), parent)
    , m_model(new KnownHostsModel(path.isEmpty() ? KnownHosts::defaultPath() : path, this))
{
    setObjectName(QStringLiteral("knownHostsCard"));

    m_ask = new QCheckBox(this);
    m_ask->setObjectName(QStringLiteral("askNewHostKeySwitch"));
    const QLatin1String askKey(SshConnector::kAskNewHostKeyKey);
    // Ticked from the settings before toggled is connected, so loading the value does not write it
    // back. A missing setting reads as off.
    if (HostStorage *storage = findController<HostStorage>())
        m_ask->setChecked(storage->configs().value(askKey).toBool(false));
    connect(m_ask, &QCheckBox::toggled, this, [askKey](bool on) {
        // Looked up again at each toggle, so the card keeps no pointer to the storage; without one
        // the change is not saved.
        if (HostStorage *storage = findController<HostStorage>()) {
            storage->setConfig(askKey, on);
            storage->storeConfig();
        }
    });
    addRow(i18n(QStringLiteral("新主机先询问")),
           i18n(QStringLiteral(
               "第一次连接某台主机时，先显示它的主机密钥类型和指纹，接受后才记住并连接")),
           {m_ask});

    m_refresh = button(i18n(QStringLiteral("刷新")), "knownHostsRefresh", this);
    m_remove = button(i18n(QStringLiteral("移除")), "knownHostRemove", this);
    m_trust = button(i18n(QStringLiteral("信任新密钥")), "knownHostTrust", this);
    addRow(i18n(QStringLiteral("记住的主机密钥")),
           i18n(QStringLiteral("移除后，下次连接该主机时会重新记住它的密钥；"
                               "连接因密钥变更被拒绝的主机可在这里信任新密钥")),
           {m_refresh, m_remove, m_trust});

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("knownHostsTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // The fingerprint is what a user compares: it gets the room, the rest
    // only what it needs.
    QHeaderView *header = m_table->horizontalHeader();
    header->setStretchLastSection(false);
    // The form without a column applies to all of them, so the fingerprint's Stretch has to come
    // after it. Both need the model set first, since the columns come from it.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(KnownHostsModel::Fingerprint, QHeaderView::Stretch);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setMinimumHeight(180);
    // The cast relies on SettingCard having installed a QGridLayout. The heading takes row 0 and
    // the two rows above take 1 to 4, so rowCount() is 5 and the table goes below them across both
    // columns. addRow() keeps its own count, which this does not advance: a row added after the
    // table would land on it.
    auto *grid = static_cast<QGridLayout *>(layout());
    grid->addWidget(m_table, grid->rowCount(), 0, 1, 2);

    // setModel() creates the selection model, so this must follow it; setting another model later
    // would leave this connection on the old one.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &KnownHostsCard::updateButtons);
    // A reset clears the selection without emitting selectionChanged, so the buttons need this
    // signal too.
    connect(m_model, &QAbstractItemModel::modelReset, this, &KnownHostsCard::updateButtons);
    connect(m_refresh, &QPushButton::clicked, this, &KnownHostsCard::refresh);
    connect(m_remove, &QPushButton::clicked, this, &KnownHostsCard::removeSelected);
    connect(m_trust, &QPushButton::clicked, this, &KnownHostsCard::trustSelected);
    // No signal has fired yet: this disables the buttons that need a selected row.
    updateButtons();
}

void KnownHostsCard::showEvent(QShowEvent *event)
{
    // Connections remember keys while the page is out of sight.
    refresh();
    SettingCard::showEvent(event);
}

void KnownHostsCard::refresh()
{
    // Copied before reload(), which resets the model and with it the selection. Row numbers may
    // shift when the file changes, so the entry itself is what gets looked up afterwards.
    const int row = selectedRow();
    const KnownHosts::Entry selected = row >= 0 ? m_model->entry(row) : KnownHosts::Entry();
    m_model->reload();
    if (row < 0)
        return;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const KnownHosts::Entry entry = m_model->entry(i);
        // One host may have keys of several types and one key may serve several hosts, so all
        // three must match. Of identical lines the first is selected; if the entry is gone,
        // nothing is, and the buttons stay disabled from the reset.
        if (entry.hosts == selected.hosts && entry.type == selected.type &&
            entry.base64 == selected.base64) {
            m_table->selectRow(i);
            break;
        }
    }
}

int KnownHostsCard::selectedRow() const
{
    // Single selection by whole rows leaves at most one row here; -1 stands for none.
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void KnownHostsCard::updateButtons()
{
    const int row = selectedRow();
    m_remove->setEnabled(row >= 0);
    // An empty base64 means no changed key was noted for this host, so there is nothing to trust.
    m_trust->setEnabled(row >= 0 && !m_model->changedKey(row).base64.isEmpty());
}

void KnownHostsCard::removeSelected()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // A copy, also captured by the callback: what gets removed is the entry the question named,
    // even if the selection or the rows change while it is open.
    const KnownHosts::Entry entry = m_model->entry(row);
    const QString name =
        entry.hashed ? entry.hosts : KnownHosts::hostPattern(entry.host, entry.port);
    // One arg() call fills in all three values at once, so a percent sign inside a host name is
    // not taken for a marker.
    const QString text =
        i18n(QStringLiteral(
                 "移除 %1 记住的主机密钥 %2 %3？\n\n下次连接时会把服务器出示的密钥当作新密钥。"))
            .arg(name, entry.type, entry.fingerprint);
    QPointer<KnownHostsCard> self(this);
    MessageBox::confirm(
        window(), i18n(QStringLiteral("移除主机密钥")), text, i18n(QStringLiteral("取消")),
        i18n(QStringLiteral("移除")), [self, entry](MessageBox::Answer answer) {
            // Anything but Ok leaves the file alone. The card is tested as well, because the path
            // and the refresh below both need it.
            if (answer != MessageBox::Ok || !self)
                return;
            QString error;
            if (!KnownHosts(self->m_model->path()).remove(entry, &error)) {
                Notices::showToastFail(i18n(QStringLiteral("移除失败")), error);
                return;
            }
            qCInfo(lcUi) << "known host key removed on the user's word";
            self->refresh();
            Notices::showToastSuccess(i18n(QStringLiteral("已移除主机密钥")), QString());
        });
}

void KnownHostsCard::trustSelected()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // Held by value until the answer: the key written is the one whose fingerprint the user was
    // shown, even if a refresh finds a different one meanwhile.
    const SshHostKey presented = m_model->changedKey(row);
    if (presented.base64.isEmpty())
        return;
    const KnownHosts::Entry entry = m_model->entry(row);
    const QString name = KnownHosts::hostPattern(presented.host, presented.port);
    const QString text =
        i18n(QStringLiteral("%1 的主机密钥与记住的不同，可能有人冒充该服务器。\n\n记住的密钥：\n%2"
                            "\n\n现在的密钥：\n%3\n\n只有确认服务器确实更换了密钥时才信任新密钥。"))
            .arg(name, entry.type + u' ' + entry.fingerprint,
                 presented.type + u' ' + presented.fingerprint);
    QPointer<KnownHostsCard> self(this);
    // The same question as the terminal's: only a click on the button that
    // names the new key trusts it.
    MessageBox::confirmSecurity(
        window(), i18n(QStringLiteral("主机密钥已变更")), text, i18n(QStringLiteral("取消")),
        i18n(QStringLiteral("信任新密钥 %1")).arg(presented.fingerprint),
        [self, presented](MessageBox::Answer answer) {
            if (answer != MessageBox::Ok || !self)
                return;
            QString error;
            // On failure the old rows stay in the table and the error is shown; only a successful
            // write leads to a refresh.
            if (!KnownHosts(self->m_model->path()).replace(presented, &error)) {
                Notices::showToastFail(i18n(QStringLiteral("无法记住主机密钥")), error);
                return;
            }
            qCInfo(lcUi) << "changed host key trusted from the known-hosts page";
            self->refresh();
            Notices::showToastSuccess(i18n(QStringLiteral("已信任新密钥")), QString());
        });
}
