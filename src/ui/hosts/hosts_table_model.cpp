#include "ui/hosts/hosts_table_model.h"

#include "cloud/cloud_sync.h"
#include "core/controller_registry.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/local_date_time.h"
#include "core/translator.h"
#include "ui/hosts/hosts_logic.h"

QString formatDateTime(const LocalDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(clock.hour(), 2, 10, QLatin1Char('0'))
        .arg(clock.minute(), 2, 10, QLatin1Char('0'));
}

HostsTableModel::HostsTableModel(HostsLogic *logic, QObject *parent)
    : QAbstractTableModel(parent)
    , m_logic(logic)
{
    HostsState *state = logic->state();
    connect(state, &HostsState::searchResultChanged, this, &HostsTableModel::reset);
    connect(state, &HostsState::pingTimesChanged, this, [this] { columnChanged(PingColumn); });
    if (HostStorage *storage = logic->hostStorage()) {
        connect(storage, &HostStorage::hostsChanged, this, &HostsTableModel::reset);
        connect(storage, &HostStorage::groupsChanged, this, [this] { columnChanged(GroupColumn); });
    }
    connect(&Translator::instance(), &Translator::localeChanged, this, &HostsTableModel::reset);
    if (ControllerRegistry::instance().isRegistered<CloudSync>())
        m_sync = findController<CloudSync>();
    if (m_sync)
        connect(m_sync, &CloudSync::syncingChanged, this, &HostsTableModel::hostSyncingChanged);
}

void HostsTableModel::hostSyncingChanged(const QString &uuid)
{
    const QList<SSHAccountPtr> &shown = m_logic->shownHosts();
    for (int row = 0; row < shown.size(); ++row) {
        if (shown.at(row)->uuid == uuid) {
            const QModelIndex cell = index(row, SyncColumn);
            emit dataChanged(cell, cell);
        }
    }
}

int HostsTableModel::statusOf(const SSHAccountPtr &host) const
{
    // The ring while the server is being asked about this host; the stored
    // mark otherwise.
    if (m_sync && m_sync->isSyncing(host->uuid))
        return 2;
    return host->syncStatus;
}

void HostsTableModel::reset()
{
    beginResetModel();
    endResetModel();
}

void HostsTableModel::columnChanged(int column)
{
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, column), index(rows - 1, column));
}

int HostsTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_logic->shownHosts().size());
}

int HostsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

SSHAccountPtr HostsTableModel::hostAt(int row) const
{
    const QList<SSHAccountPtr> &shown = m_logic->shownHosts();
    return row >= 0 && row < shown.size() ? shown.at(row) : nullptr;
}

bool HostsTableModel::anySyncing() const
{
    for (const SSHAccountPtr &host : m_logic->shownHosts()) {
        if (statusOf(host) == 2)
            return true;
    }
    return false;
}

QString HostsTableModel::pingText(int ms)
{
    return ms < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(ms);
}

QColor HostsTableModel::pingColor(int ms)
{
    if (ms <= 0)
        return QColor(255, 255, 255, 97);
    if (ms < 50)
        return QColor(0x4C, 0xAF, 0x50);
    if (ms < 150)
        return QColor(0xFF, 0xC1, 0x07);
    return QColor(0xF4, 0x43, 0x36);
}

QString HostsTableModel::hostName(int row) const
{
    const SSHAccountPtr host = hostAt(row);
    if (!host)
        return {};
    return host->name ? *host->name : host->host;
}

QString HostsTableModel::hostAddress(int row) const
{
    const SSHAccountPtr host = hostAt(row);
    return host ? host->host : QString();
}

QString HostsTableModel::hostRemark(int row) const
{
    const SSHAccountPtr host = hostAt(row);
    return host && host->remark ? *host->remark : QStringLiteral("-");
}

namespace {

GroupPtr groupOf(HostsLogic *logic, const SSHAccountPtr &host)
{
    HostStorage *storage = logic->hostStorage();
    if (!host || !storage || host->group.value_or(QString()).isEmpty())
        return nullptr;
    return storage->getGroupOneByUUID(*host->group);
}

} // namespace

QString HostsTableModel::groupName(int row) const
{
    const GroupPtr group = groupOf(m_logic, hostAt(row));
    return group ? group->name : i18n(QStringLiteral("未分组"));
}

QColor HostsTableModel::groupColor(int row) const
{
    const GroupPtr group = groupOf(m_logic, hostAt(row));
    return group ? QColor::fromRgba(group->color) : QColor(Qt::transparent);
}

QString HostsTableModel::hostTime(int row) const
{
    const SSHAccountPtr host = hostAt(row);
    return host && host->lastTime ? formatDateTime(*host->lastTime) : QStringLiteral("-");
}

int HostsTableModel::syncStatus(int row) const
{
    const SSHAccountPtr host = hostAt(row);
    return host ? statusOf(host) : -1;
}

QVariant HostsTableModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    const SSHAccountPtr host = hostAt(row);
    if (!host)
        return {};
    if (role == UuidRole)
        return host->uuid;
    const bool display = role == Qt::DisplayRole;
    switch (index.column()) {
    case NameColumn:
        return display ? QVariant(hostName(row)) : QVariant();
    case AddressColumn:
        return display ? QVariant(host->host) : QVariant();
    case RemarkColumn:
        return display ? QVariant(hostRemark(row)) : QVariant();
    case GroupColumn:
        if (display)
            return groupName(row);
        return role == GroupColorRole ? QVariant(groupColor(row)) : QVariant();
    case PingColumn: {
        if (!display && role != Qt::ForegroundRole)
            return {};
        const int ping = m_logic->state()->pingTimes().value(host->host, -1);
        return display ? QVariant(pingText(ping)) : QVariant(pingColor(ping));
    }
    case LastTimeColumn:
        return display ? QVariant(hostTime(row)) : QVariant();
    case SyncColumn:
        return role == SyncStatusRole ? QVariant(statusOf(host)) : QVariant();
    default:
        return {};
    }
}
