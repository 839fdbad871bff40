#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// The application's one persistent container: text keys, each holding a
// text or an integer, in a single SQLite file (one table, WAL journal). Every
// write is one committed transaction before the call returns, so a process
// killed at any moment reopens with every write that returned true (a power
// cut may lose the last few, never the file's consistency).
//
// At rest, every text value is sealed with AES-256-GCM under the AtRestKey
// (fresh random nonce per write, the key name as associated data so values
// cannot be swapped between keys); the file alone reveals no password, key or
// token. Integers are counters and stay in the clear. The file and its WAL
// are readable by their owner only.
//
// A store that cannot be opened for writing (a read-only folder or file, a
// read-only file system) is opened read-only instead: everything reads as
// usual, isReadOnly() is true and every write fails at once.
//
// Errors: bool plus an optional error text; reads report absence and
// damage apart (Status).
class KeyValueStore
{
public:
    KeyValueStore();
    ~KeyValueStore();
    KeyValueStore(const KeyValueStore &) = delete;
    KeyValueStore &operator=(const KeyValueStore &) = delete;

    // Opens (creating when absent) the store file with the folder's at-rest
    // key: the one unlocked at start (AtRestKey::useUnlocked) or, in a folder
    // whose key was never moved to the keyring or a master password, the key
    // file there. A folder with a kestrun.keyinfo whose key was not unlocked
    // does not open. A second open closes the first.
    bool open(const QString &path, QString *error = nullptr);
    // As above with a given 32-byte key (tests, other key sources).
    bool open(const QString &path, const QByteArray &key, QString *error = nullptr);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    // Open, but only for reading: nothing written in this run is kept.
    bool isReadOnly() const { return m_readOnly; }
    QString path() const { return m_path; }

    enum class Status
    {
        Found,      // the value is there and was read
        Missing,    // no such key, or the key holds the other kind of value
        Unreadable, // present but cannot be decrypted (damaged, or another key)
        Failed,     // the store could not be read at all
    };

    // Text values, UTF-8 bytes in and out (the collections are megabytes of
    // JSON; no detour through UTF-16).
    Status readTextUtf8(const QString &key, QByteArray *utf8) const;
    bool setTextUtf8(const QString &key, QByteArrayView utf8, QString *error = nullptr);

    std::optional<QString> text(const QString &key) const;
    bool setText(const QString &key, const QString &value, QString *error = nullptr);

    std::optional<qint64> integer(const QString &key) const;
    bool setInteger(const QString &key, qint64 value, QString *error = nullptr);

    bool contains(const QString &key) const;
    QStringList keys() const;
    // The bytes as stored (sealed for texts), for setting a damaged value
    // aside without losing it.
    QByteArray rawValue(const QString &key) const;

    bool remove(const QString &key, QString *error = nullptr);
    // Erases every key and shrinks the file and its WAL, so that nothing of
    // the old values stays on disk in any form. Returns once done.
    bool clear(QString *error = nullptr);

private:
    // *refused: the failure says that writing is not allowed there.
    bool openReadWrite(const QString &path, bool *refused, QString *error);
    bool openReadOnly(const QString &path, QString *error);
    // SQLite's primary result code.
    int openUri(const QByteArray &uri, int flags, QString *error);
    bool prepare(QString *error);
    void finalizeStatements();
    bool writable(QString *error) const;
    bool fail(QString *error, const QString &what) const;
    bool write(const QString &key, const QByteArray *sealed, qint64 integer, QString *error);
    bool seal(const QByteArray &keyName, QByteArrayView plain, QByteArray &out) const;
    std::optional<QByteArray> unseal(const QByteArray &keyName, QByteArrayView sealed) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_select = nullptr;
    sqlite3_stmt *m_upsert = nullptr;
    sqlite3_stmt *m_delete = nullptr;
    QString m_path;
    bool m_readOnly = false;
    // A private copy read in place of a store that could not even be read
    // where it lies; removed on close.
    QString m_copyFolder;
    QByteArray m_key;
    // Reused between writes: the collections are megabytes, and a fresh
    // buffer each time costs more in page faults than the encryption.
    QByteArray m_sealed;
};
