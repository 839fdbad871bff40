#pragma once

#include "core/group.h"
#include "core/ssh_account.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QMap>
#include <QSet>

class HostsLogic;
class LocalDateTime;

// "2024-03-07 09:05": year, month, day, hour and minute of a local time.
QString formatDateTime(const LocalDateTime &time);

// The saved hosts as the hosts table shows them: one row per host of the
// shown list (the search or group result, else every host), one column per
// cell of a row. Every cell reads the host at its row of the list as it is
// now, so a row never mixes two hosts.
//
// The model holds data only: its owner hands it the shown hosts, the groups,
// the ping times and which hosts a sync request is about, each time one of
// them changes.
class HostsTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        NameColumn,
        AddressColumn,
        RemarkColumn,
        GroupColumn,
        PingColumn,
        LastTimeColumn,
        SyncColumn,
        ActionsColumn,
        ColumnCount
    };

    enum Role
    {
        // The group's colour (transparent without a group) in GroupColumn.
        GroupColorRole = Qt::UserRole + 1,
        // syncStatus of the host in SyncColumn.
        SyncStatusRole,
        // The host's uuid, in every column.
        UuidRole,
    };

    explicit HostsTableModel(QObject *parent = nullptr);
    // Not a controller: the model's owner feeds it (a controller passed here
    // would otherwise be taken for the parent).
    HostsTableModel(HostsLogic *, QObject * = nullptr) = delete;

    // The hosts shown, one per row, and the uuids of those a sync request is
    // about now (a new list of rows).
    void setHosts(QList<SSHAccountPtr> hosts, QSet<QString> syncing = {});
    // The groups hosts refer to by uuid (the group column).
    void setGroups(QList<GroupPtr> groups);
    // Round-trip times by address, in ms; -1 or absent: not measured.
    void setPingTimes(QMap<QString, int> pingTimes);
    // Addresses whose time came from a TCP connect instead of ICMP (the
    // ping cell's tooltip says so).
    void setTcpPinged(QSet<QString> addresses);
    QString pingToolTip(int row) const;
    // Whether a sync request about the host with that uuid is in flight.
    void setSyncing(const QString &uuid, bool syncing);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    SSHAccountPtr hostAt(int row) const;
    // Whether a shown host is being synchronised (its cell animates).
    bool anySyncing() const;

    // The cell texts and colours of a row, by the rules of the table.
    static QString pingText(int ms);
    static QColor pingColor(int ms);

    QString hostName(int row) const;
    QString hostAddress(int row) const;
    QString hostRemark(int row) const;
    QString groupName(int row) const;
    QColor groupColor(int row) const;
    QString hostTime(int row) const;
    int syncStatus(int row) const;

private:
    void reset();
    void columnChanged(int column);
    GroupPtr groupOf(const SSHAccountPtr &host) const;
    // syncStatus, or 2 while a sync request about the host is in flight.
    int statusOf(const SSHAccountPtr &host) const;

    QList<SSHAccountPtr> m_hosts;
    QList<GroupPtr> m_groups;
    QMap<QString, int> m_pingTimes;
    QSet<QString> m_syncing;
    QSet<QString> m_tcpPinged;
};
