#pragma once

#include "ssh/ssh_host_key.h"

#include <QDateTime>
#include <QList>
#include <QString>

// Remembered host keys in an OpenSSH known-hosts file: plain or hashed host
// names, "[host]:port" for ports other than 22, "@revoked" markers honoured.
class KnownHosts
{
public:
    enum class Status
    {
        Known,   // an entry for this host holds exactly this key
        Unknown, // no entry names this host
        Changed, // the host is listed, but never with this key
        Revoked, // the key is marked @revoked
    };

    // One line of the file as the known-hosts page lists it.
    struct Entry
    {
        QString hosts; // the line's host field as written
        QString host;  // the name shown: the host of "[host]:port", the field itself otherwise
        quint16 port = 22;
        bool hashed = false;
        bool revoked = false;
        QString type;
        QString base64;
        QString fingerprint;
        QDateTime firstSeen; // invalid for lines remembered before it was kept
    };

    explicit KnownHosts(QString path);

    // The default file, "known_hosts" in the data folder.
    static QString defaultPath();

    QString path() const { return m_path; }
    Status check(const SshHostKey &key) const;
    // Key types remembered for the host, so the connection can ask the
    // server for one of them first.
    QStringList knownTypes(const QString &host, quint16 port) const;
    // The keys remembered for the host (revoked ones left out), fingerprints
    // filled in.
    QList<SshHostKey> knownKeys(const QString &host, quint16 port) const;
    bool add(const SshHostKey &key, QString *error = nullptr);
    // Forgets what was remembered for exactly this host and remembers key
    // instead. Entries shared with other hosts keep those hosts; wildcard
    // entries and @revoked markers stay as they are.
    bool replace(const SshHostKey &key, QString *error = nullptr);

    // Every host-key line (no comments, no certificate authorities), in the
    // file's order, fingerprints and first-seen times filled in.
    QList<Entry> entries() const;
    // Forgets the lines with exactly this host field, type and key, and any
    // changed key noted for the hosts they name.
    bool remove(const Entry &entry, QString *error = nullptr);

    // A changed key the server presented and that was refused: kept (beside
    // the file, which stays as it was) until it is trusted, the remembered
    // key is seen again or the host's entry is removed.
    void noteChanged(const SshHostKey &presented);
    void clearChanged(const QString &host, quint16 port);
    QList<SshHostKey> changedKeys() const;
    // The changed key noted for a host the entry names (an empty key when
    // none), from changedKeys() or the list given.
    SshHostKey changedKeyFor(const Entry &entry) const;
    static SshHostKey changedKeyFor(const Entry &entry, const QList<SshHostKey> &changed);

    // "SHA256:" and the unpadded Base64 of the key blob's SHA-256.
    static QString fingerprint(const QString &base64);

    static QString hostPattern(const QString &host, quint16 port);

private:
    static bool hostMatches(const QString &field, const QString &name);
    // Beside the file, so the file itself stays exactly as OpenSSH writes it:
    // "<host pattern> <type> <fingerprint> <ISO time>" lines of first sight,
    // and the refused changed keys as known-hosts lines.
    QString seenPath() const { return m_path + QStringLiteral(".seen"); }
    QString changedPath() const { return m_path + QStringLiteral(".changed"); }
    void noteSeen(const SshHostKey &key) const;
    QString m_path;
};
