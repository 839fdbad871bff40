#pragma once

#include "ssh/ssh_host_key.h"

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

    // "SHA256:" and the unpadded Base64 of the key blob's SHA-256.
    static QString fingerprint(const QString &base64);

    static QString hostPattern(const QString &host, quint16 port);

private:
    static bool hostMatches(const QString &field, const QString &name);
    QString m_path;
};
