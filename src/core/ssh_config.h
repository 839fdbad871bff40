#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One host an OpenSSH client configuration names, with what ssh would use
// for it: the first value obtained for each setting wins, wildcard blocks
// included, in file order.
struct SshConfigHost
{
    QString alias;    // the name on the Host line
    QString hostName; // HostName, or the alias
    QString user;     // User, or the local user
    int port = 22;
    QStringList identityFiles; // expanded paths, in order
    QString proxyJump;         // as written; empty for none

    bool operator==(const SshConfigHost &) const = default;
};

struct SshConfigResult
{
    QList<SshConfigHost> hosts;
    // What was read but not applied, for the user: Match blocks, bad
    // values, unreadable includes.
    QStringList notes;
};

// Reads an OpenSSH client configuration (ssh_config(5)): keywords in any
// case, "Key value" or "Key=value", double-quoted arguments, comments,
// Host blocks with wildcards and negation, Include with globs (relative to
// ~/.ssh). Match blocks are skipped with a note. Only the settings a saved
// host can hold are resolved.
class SshConfigReader
{
public:
    SshConfigReader(QString home, QString localUser);

    SshConfigResult readFile(const QString &path) const;
    // text as if it were the file at path (includes resolve as for it).
    SshConfigResult readText(const QString &text, const QString &path) const;

    // Whether host matches an ssh_config pattern list ("a*,!ab" or words).
    static bool hostMatches(const QString &host, const QStringList &patterns);

private:
    struct Entry;
    void parse(const QString &text, const QString &path, const QList<QStringList> &outer, int depth,
               QList<Entry> &entries, QStringList &aliases, QStringList &notes) const;
    void include(const QString &argument, const QList<QStringList> &conditions, int depth,
                 QList<Entry> &entries, QStringList &aliases, QStringList &notes) const;
    SshConfigHost resolve(const QString &alias, const QList<Entry> &entries,
                          QStringList &notes) const;
    QString expand(QString value, const SshConfigHost &host) const;

    QString m_home;
    QString m_localUser;
};
