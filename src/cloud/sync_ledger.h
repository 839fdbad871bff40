#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

class HostStorage;

// What this computer last agreed with the cloud about each record: the
// version and a digest of the content of the copy both sides held after the
// record's last sync. A record whose content no longer matches its digest was
// changed here; a cloud version other than the remembered one was changed
// elsewhere; both at once is a conflict. A record without an entry has never
// been synced from this computer.
//
// It also remembers which account the records on this computer were synced
// with, so that logging in as someone else is noticed before anything is
// uploaded. Kept in the store (sealed at rest like every value there).
class SyncLedger
{
public:
    struct Mark
    {
        qint64 version = 0;
        QByteArray digest;
    };

    // Reads what the store holds (an empty ledger when nothing or nothing
    // readable).
    void load(HostStorage &storage);
    // Writes it back when it changed since load() or the last save().
    bool save(HostStorage &storage);

    std::optional<Mark> mark(const QString &uuid) const;
    void set(const QString &uuid, qint64 version, const QByteArray &digest);
    void remove(const QString &uuid);
    // Forgets every record (the account's cloud data is gone).
    void clearMarks();
    bool isEmpty() const { return m_marks.isEmpty(); }

    // The account the local records were last synced with ("" when none).
    QString account() const { return m_account; }
    void setAccount(const QString &name);

    // The digest of a record's JSON form without the fields that change
    // without an edit: its version, whether it is in step, and when it was
    // last opened.
    static QByteArray digest(nlohmann::ordered_json record);

private:
    QHash<QString, Mark> m_marks;
    QString m_account;
    bool m_changed = false;
};
