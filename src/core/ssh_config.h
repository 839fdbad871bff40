#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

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
    // values, unreadable includes, limits reached.
    QStringList notes;
};

// Reads an OpenSSH client configuration (ssh_config(5)): keywords in any
// case, "Key value" or "Key=value", double-quoted arguments, comments,
// Host blocks with wildcards and negation, Include with globs (relative to
// ~/.ssh). Match blocks are skipped with a note. Only the settings a saved
// host can hold are resolved.
//
// The file is outside input: every cost is bounded (file sizes, Include
// depth and count, hosts, notes, matching work), so no file can hang the
// program; what a limit cuts off is reported as a note.
class SshConfigReader
{
public:
    // A larger file (or included file) is not read at all.
    static constexpr qint64 maxFileBytes = 1 << 20;
    // All files of one read together, includes counted.
    static constexpr qint64 maxTotalBytes = 4 << 20;
    static constexpr int maxIncludeDepth = 16;
    // Include arguments followed plus files they named, over the whole read:
    // a file including itself twice would otherwise double at every level.
    static constexpr int maxIncludes = 256;
    static constexpr int maxHosts = 10000;
    static constexpr int maxNotes = 200;
    // Pattern characters compared and settings visited while resolving the
    // hosts; far above what a hand-written file needs.
    static constexpr qint64 maxMatchSteps = 100'000'000;

    // Looks up the user's language for a note's text (the Chinese text is
    // the key); without one the notes are in English.
    using Translate = std::function<QString(const QString &)>;

    SshConfigReader(QString home, QString localUser, Translate translate = {});

    SshConfigResult readFile(const QString &path) const;
    // text as if it were the file at path (includes resolve as for it).
    SshConfigResult readText(const QString &text, const QString &path) const;

    // Whether host matches an ssh_config pattern list ("a*,!ab" or words).
    static bool hostMatches(const QString &host, const QStringList &patterns);
    // ssh's wildcard rule: '*' any run of characters, '?' any one, nothing
    // else special. Time is at most proportional to the product of the two
    // lengths, whatever the pattern.
    static bool wildcardMatch(QStringView text, QStringView pattern,
                              Qt::CaseSensitivity cs = Qt::CaseInsensitive);

private:
    struct State;
    void parse(const QString &text, const QString &path, const QList<QStringList> &outer, int depth,
               State &state) const;
    void include(const QString &argument, const QList<QStringList> &conditions, int depth,
                 State &state) const;
    SshConfigHost resolve(const QString &alias, State &state) const;
    QString expand(QString value, const SshConfigHost &host) const;

    QString m_home;
    QString m_localUser;
    Translate m_translate;
};
