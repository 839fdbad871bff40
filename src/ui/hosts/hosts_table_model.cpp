#include "ui/hosts/hosts_table_model.h"

#include "core/local_date_time.h"
#include "core/translator.h"

#include <algorithm>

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

HostsTableModel::HostsTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    connect(&Translator::instance(), &Translator::localeChanged, this, &HostsTableModel::reset);
}

void HostsTableModel::setHosts(QList<SSHAccountPtr> hosts, QSet<QString> syncing)
{
    beginResetModel();
    m_hosts = std::move(hosts);
    m_syncing = std::move(syncing);
    endResetModel();
}

void HostsTableModel::setGroups(QList<GroupPtr> groups)
{
    m_groups = std::move(groups);
    columnChanged(GroupColumn);
}

void HostsTableModel::setPingTimes(QMap<QString, int> pingTimes)
{
    m_pingTimes = std::move(pingTimes);
    columnChanged(PingColumn);
}

void HostsTableModel::setTcpPinged(QSet<QString> addresses)
{
    m_tcpPinged = std::move(addresses);
    columnChanged(PingColumn);
}

QString HostsTableModel::pingToolTip(int row) const
{
    const SSHAccountPtr host = hostAt(row);
    if (!host || m_pingTimes.value(host->host, -1) < 0)
        return {};
    if (m_tcpPinged.contains(host->host))
        return i18n(QStringLiteral("TCP连接SSH端口 %1 的耗时（ICMP无应答）")).arg(host->port);
    return i18n(QStringLiteral("ICMP往返时间"));
}

void HostsTableModel::setSyncing(const QString &uuid, bool syncing)
{
    if (syncing)
        m_syncing.insert(uuid);
    else
        m_syncing.remove(uuid);
    for (int row = 0; row < m_hosts.size(); ++row) {
        if (m_hosts.at(row)->uuid == uuid) {
            const QModelIndex cell = index(row, SyncColumn);
            emit dataChanged(cell, cell);
        }
    }
}

int HostsTableModel::statusOf(const SSHAccountPtr &host) const
{
    // The ring while the server is being asked about this host; the stored
    // mark otherwise.
    if (m_syncing.contains(host->uuid))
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
    return parent.isValid() ? 0 : int(m_hosts.size());
}

int HostsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

SSHAccountPtr HostsTableModel::hostAt(int row) const
{
    return row >= 0 && row < m_hosts.size() ? m_hosts.at(row) : nullptr;
}

bool HostsTableModel::anySyncing() const
{
    for (const SSHAccountPtr &host : m_hosts) {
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

GroupPtr HostsTableModel::groupOf(const SSHAccountPtr &host) const
{
    if (!host || host->group.value_or(QString()).isEmpty())
        return nullptr;
    const auto it = std::find_if(m_groups.cbegin(), m_groups.cend(),
                                 [&](const GroupPtr &g) { return g->uuid == *host->group; });
    return it == m_groups.cend() ? nullptr : *it;
}

QString HostsTableModel::groupName(int row) const
{
    const GroupPtr group = groupOf(hostAt(row));
    return group ? group->name : i18n(QStringLiteral("未分组"));
}

QColor HostsTableModel::groupColor(int row) const
{
    const GroupPtr group = groupOf(hostAt(row));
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
        if (role == Qt::ToolTipRole)
            return pingToolTip(row);
        if (!display && role != Qt::ForegroundRole)
            return {};
        const int ping = m_pingTimes.value(host->host, -1);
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
