#pragma once

#include "core/host_storage.h"
#include "session/transfer_job.h"

#include <QList>
#include <QPointer>
#include <QString>

// The transfers that have not finished, kept in the local store so that the
// next run of the program offers them again (a quit, a crash or a dropped
// connection leaves a part file behind). Only what moves where is kept:
// paths, names and the size seen at the start, nothing secret.
class TransferJournal
{
public:
    struct Entry
    {
        QString id;
        TransferJob::Kind kind = TransferJob::Kind::Download;
        bool folder = false;
        QString name;
        QString remotePath;
        QString localPath;
        qint64 total = -1;
    };

    // host: the saved host's uuid; jobs of other hosts are kept, not shown.
    TransferJournal(HostStorage *storage, QString host);

    bool isEnabled() const { return m_storage && !m_host.isEmpty(); }
    QList<Entry> entries() const;
    // Adds or replaces the entry with that id.
    void put(const Entry &entry);
    void drop(const QString &id);

    static Entry entryOf(const TransferJob *job);

private:
    struct Stored
    {
        QString host;
        Entry entry;
    };
    QList<Stored> readAll() const;
    void writeAll(const QList<Stored> &all);

    QPointer<HostStorage> m_storage;
    QString m_host;
};
