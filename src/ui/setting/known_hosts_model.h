#pragma once

#include "ssh/known_hosts.h"
#include "ssh/ssh_host_key.h"

#include <QAbstractTableModel>
#include <QList>

// The remembered host keys of one known-hosts file as a table, one row per
// line, with the changed key a refused connection noted for the row's host.
class KnownHostsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Host,
        Port,
        Type,
        Fingerprint,
        FirstSeen,
        State,
        ColumnCount
    };

    explicit KnownHostsModel(QString path, QObject *parent = nullptr);

    // Reads the file again.
    void reload();
    QString path() const { return m_path; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    KnownHosts::Entry entry(int row) const { return m_rows.value(row).entry; }
    // The changed key noted for the row's host (an empty key when none).
    SshHostKey changedKey(int row) const { return m_rows.value(row).changed; }
    // The first row naming exactly this host and port (-1 when none).
    int rowOf(const QString &host, quint16 port) const;

private:
    struct Row
    {
        KnownHosts::Entry entry;
        SshHostKey changed;
    };
    QString m_path;
    QList<Row> m_rows;
};
