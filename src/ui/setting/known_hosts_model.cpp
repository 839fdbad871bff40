/*
 * Turns one known-hosts file into table rows held in memory. reload() pairs each entry with the
 * changed key noted for it and swaps the new rows in under a model reset; the cells and rowOf()
 * then work from that copy, so a change on disk shows only after the next reload().
 */
#include "ui/setting/known_hosts_model.h"

#include "core/translator.h"

#include <QColor>

KnownHostsModel::KnownHostsModel(QString path, QObject *parent)
    : QAbstractTableModel(parent)
    , m_path(std::move(path))
{
    reload();
}

void KnownHostsModel::reload()
{
    const KnownHosts file(m_path);
    const QList<SshHostKey> changed = file.changedKeys();
    // Built aside, so the reset covers just the swap and views see either the old rows or the new
    // ones. Indexes and selections held by views do not survive it.
    QList<Row> rows;
    for (const KnownHosts::Entry &entry : file.entries())
        rows.append(Row{entry, KnownHosts::changedKeyFor(entry, changed)});
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int KnownHostsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int KnownHostsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant KnownHostsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    const KnownHosts::Entry &entry = row.entry;
    // Colour and tooltips are handled before the DisplayRole test below, which turns away the
    // other roles.
    if (role == Qt::ForegroundRole && index.column() == State &&
        (entry.revoked || !row.changed.base64.isEmpty()))
        return QColor(0xef, 0x53, 0x50);
    if (role == Qt::ToolTipRole && index.column() == State && !row.changed.base64.isEmpty())
        return i18n(QStringLiteral("服务器现在出示 %1 %2"))
            .arg(row.changed.type, row.changed.fingerprint);
    if (role == Qt::ToolTipRole && index.column() == Host && entry.hashed)
        return entry.hosts;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Host:
        return entry.hashed ? i18n(QStringLiteral("（已散列的主机名）")) : entry.host;
    case Port:
        // A line may name several hosts, each with its own port, so "a,b" gets an empty cell
        // rather than the port of one of them.
        return entry.hashed || entry.hosts.contains(u',') ? QString() : QString::number(entry.port);
    case Type:
        return entry.type;
    case Fingerprint:
        return entry.fingerprint;
    case FirstSeen:
        return entry.firstSeen.isValid()
                   ? entry.firstSeen.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                   : i18n(QStringLiteral("未记录"));
    case State:
        // Tested first: a line that is both revoked and changed reads as revoked, while its
        // tooltip still gives the key the server presents now.
        if (entry.revoked)
            return i18n(QStringLiteral("已吊销"));
        if (!row.changed.base64.isEmpty())
            return i18n(QStringLiteral("密钥已变更"));
        return i18n(QStringLiteral("已信任"));
    default:
        return {};
    }
}

QVariant KnownHostsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Host:
        return i18n(QStringLiteral("主机"));
    case Port:
        return i18n(QStringLiteral("端口"));
    case Type:
        return i18n(QStringLiteral("类型"));
    case Fingerprint:
        return i18n(QStringLiteral("指纹 (SHA256)"));
    case FirstSeen:
        return i18n(QStringLiteral("首次见到"));
    case State:
        return i18n(QStringLiteral("状态"));
    default:
        return {};
    }
}

int KnownHostsModel::rowOf(const QString &host, quint16 port) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        const KnownHosts::Entry &entry = m_rows.at(i).entry;
        // A hashed line does not reveal its host name, so it cannot be matched here. The port
        // counts too: a host remembered on 22 is not found for 2222.
        if (!entry.hashed && entry.host == host && entry.port == port)
            return i;
    }
    return -1;
}
