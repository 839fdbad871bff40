/*
 * Reads an OpenSSH client configuration and works out the settings of each host it names. Parsing
 * comes first: it flattens the text and its included files into one ordered list of entries, each
 * with the Host conditions it stands under, and collects the plain names as aliases. Only then is
 * each alias resolved by walking the whole list, where the first value that applies wins for
 * everything but identity files, which add up. Problems become notes and do not stop the reading.
 * The order of entries carries meaning and must be kept.
 */
#include "core/ssh_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Nesting of Include beyond this is a loop or a mistake.
constexpr int kMaxIncludeDepth = 16;

QString where(const QString &path, int line)
{
    return QStringLiteral("%1:%2").arg(QFileInfo(path).fileName()).arg(line);
}

// The keyword and its arguments, split as ssh does: "Key value",
// "Key=value" or "Key = value"; double quotes keep spaces together.
bool splitLine(const QString &line, QString *keyword, QStringList *arguments)
{
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && line.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    // The keyword ends at a space or "=", so "Port=22" and "Port = 22" both give "port" and "22".
    // Lower case lets callers compare it directly.
    while (i < n && !line.at(i).isSpace() && line.at(i) != QLatin1Char('='))
        ++i;
    *keyword = line.mid(start, i - start).toLower();
    while (i < n && line.at(i).isSpace())
        ++i;
    if (i < n && line.at(i) == QLatin1Char('='))
        ++i;
    arguments->clear();
    while (i < n) {
        while (i < n && line.at(i).isSpace())
            ++i;
        if (i >= n)
            break;
        QString word;
        // Quotes count only at the start of a word: Host "my box" web gives the two arguments my
        // box and web.
        if (line.at(i) == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = line.at(i++);
                // A backslash escapes just a double quote; before anything else it stays in the
                // word, so quoted paths with backslashes survive.
                if (c == QLatin1Char('\\') && i < n && line.at(i) == QLatin1Char('"')) {
                    word += line.at(i++);
                } else if (c == QLatin1Char('"')) {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            // The line ended inside the quotes. The arguments are incomplete by then, and the
            // caller drops the line.
            if (!closed)
                return false;
        } else {
            while (i < n && !line.at(i).isSpace())
                word += line.at(i++);
        }
        *arguments << word;
    }
    return !keyword->isEmpty();
}

bool hasWildcard(const QString &pattern)
{
    return pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'));
}

// ssh's own rule: '*' any run of characters, '?' any one; nothing else is
// special. Host names compare without regard to case.
bool wildcardMatch(QStringView host, QStringView pattern)
{
    while (!pattern.isEmpty()) {
        const QChar p = pattern.front();
        if (p == QLatin1Char('*')) {
            // A final "*" takes whatever is left. Otherwise each possible length of the run is
            // tried, starting with none: for "web12" against "web*2", the rest "12" fails and "2"
            // matches.
            pattern = pattern.mid(1);
            if (pattern.isEmpty())
                return true;
            for (qsizetype k = 0; k <= host.size(); ++k) {
                if (wildcardMatch(host.mid(k), pattern))
                    return true;
            }
            return false;
        }
        if (host.isEmpty())
            return false;
        if (p != QLatin1Char('?') && p.toCaseFolded() != host.front().toCaseFolded())
            return false;
        host = host.mid(1);
        pattern = pattern.mid(1);
    }
    // The pattern is used up, so the host must be too: "web" does not match "web1".
    return host.isEmpty();
}

} // namespace

// One setting with the Host lines it stands under, outermost first. An empty conditions list
// applies to every host; an empty pattern list inside it matches none.
struct SshConfigReader::Entry
{
    QList<QStringList> conditions; // every pattern list must match
    QString keyword;
    QStringList arguments;
    QString where;
};

SshConfigReader::SshConfigReader(QString home, QString localUser)
    : m_home(std::move(home))
    , m_localUser(std::move(localUser))
{}

bool SshConfigReader::hostMatches(const QString &host, const QStringList &patterns)
{
    bool matched = false;
    for (const QString &list : patterns) {
        // One argument may hold several patterns separated by commas. With "*,!db*", web1 matches
        // but db1 does not, wherever the negated pattern stands in the list.
        for (const QString &raw : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const bool negated = raw.startsWith(QLatin1Char('!'));
            const QString pattern = negated ? raw.mid(1) : raw;
            if (!wildcardMatch(host, pattern))
                continue;
            if (negated)
                return false; // a negated match rules the block out
            matched = true;
        }
    }
    // Negated patterns alone match nothing, since only a plain one sets matched.
    return matched;
}

SshConfigResult SshConfigReader::readFile(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file gives a result without hosts and one note, not a separate error
        // state.
        SshConfigResult result;
        result.notes << QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    return readText(QString::fromUtf8(file.readAll()), path);
}

SshConfigResult SshConfigReader::readText(const QString &text, const QString &path) const
{
    SshConfigResult result;
    QList<Entry> entries;
    QStringList aliases;
    parse(text, path, {}, 0, entries, aliases, result.notes);
    // Resolving waits until everything is parsed, because a block further down, such as Host *,
    // also applies to aliases named earlier.
    for (const QString &alias : std::as_const(aliases))
        result.hosts << resolve(alias, entries, result.notes);
    return result;
}

void SshConfigReader::parse(const QString &text, const QString &path,
                            const QList<QStringList> &outer, int depth, QList<Entry> &entries,
                            QStringList &aliases, QStringList &notes) const
{
    QList<QStringList> conditions = outer;
    // Local to this text, as is conditions: a Host or Match line in an included file ends with
    // that file and does not affect the lines after the Include.
    bool inMatch = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype number = 0; number < lines.size(); ++number) {
        const QString line = lines.at(number).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString at = where(path, int(number + 1));
        QString keyword;
        QStringList arguments;
        if (!splitLine(line, &keyword, &arguments)) {
            notes << QStringLiteral("%1: unbalanced quotes, line skipped").arg(at);
            continue;
        }
        if (keyword == QLatin1String("host")) {
            inMatch = false;
            // A Host line replaces the previous block but keeps the outer conditions. A file
            // included under Host web* that has its own Host web1 thus needs both to match.
            conditions = outer;
            conditions << arguments;
            for (const QString &pattern : std::as_const(arguments)) {
                // Negated and wildcard patterns only select; plain names become hosts, listed once
                // in order of first appearance.
                if (!pattern.startsWith(QLatin1Char('!')) && !hasWildcard(pattern) &&
                    !aliases.contains(pattern))
                    aliases << pattern;
            }
            continue;
        }
        if (keyword == QLatin1String("match")) {
            inMatch = true;
            notes << QStringLiteral("%1: Match blocks are not applied").arg(at);
            continue;
        }
        // Everything up to the next Host line is skipped, Include lines too. Applying these
        // settings without testing the Match would give them to the wrong hosts.
        if (inMatch)
            continue;
        if (keyword == QLatin1String("include")) {
            // Included entries are added at this very point in the list, so they take precedence
            // over the lines that follow.
            for (const QString &argument : std::as_const(arguments))
                include(argument, conditions, depth, entries, aliases, notes);
            continue;
        }
        // Keeps the rule resolve relies on when it calls arguments.first(): every stored entry has
        // at least one argument.
        if (arguments.isEmpty()) {
            notes << QStringLiteral("%1: %2 without a value").arg(at, keyword);
            continue;
        }
        entries << Entry{conditions, keyword, arguments, at};
    }
}

void SshConfigReader::include(const QString &argument, const QList<QStringList> &conditions,
                              int depth, QList<Entry> &entries, QStringList &aliases,
                              QStringList &notes) const
{
    // The outermost text has depth 0, so files are read down to depth 16 and an Include found
    // there is refused. This also ends a file that includes itself.
    if (depth >= kMaxIncludeDepth) {
        notes << QStringLiteral("%1: Include nested too deeply, not followed").arg(argument);
        return;
    }
    QString pattern = argument;
    if (pattern.startsWith(QLatin1String("~/")))
        pattern = m_home + pattern.mid(1);
    else if (QFileInfo(pattern).isRelative())
        pattern = QDir(m_home).filePath(QStringLiteral(".ssh/") + pattern);
    const QFileInfo info(pattern);
    QDir dir = info.dir();
    QStringList names;
    if (hasWildcard(info.fileName())) {
        // Sorted by name because the first value wins: with 10-a and 20-b both setting User, the
        // one in 10-a counts.
        names = dir.entryList({info.fileName()}, QDir::Files | QDir::Hidden, QDir::Name);
    } else if (info.exists()) {
        names << info.fileName();
    }
    // As ssh: a pattern that matches nothing is no error.
    for (const QString &name : std::as_const(names)) {
        const QString file = dir.filePath(name);
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly)) {
            notes << QStringLiteral("%1: %2").arg(file, input.errorString());
            continue;
        }
        parse(QString::fromUtf8(input.readAll()), file, conditions, depth + 1, entries, aliases,
              notes);
    }
}

SshConfigHost SshConfigReader::resolve(const QString &alias, const QList<Entry> &entries,
                                       QStringList &notes) const
{
    SshConfigHost host;
    host.alias = alias;
    // These flags, not empty values, mark a setting as decided, since an applied value may itself
    // be empty, as after ProxyJump none.
    bool haveHostName = false, haveUser = false, havePort = false, haveJump = false;
    QStringList identities;
    for (const Entry &entry : entries) {
        // Conditions are tested against the alias, not the HostName it leads to. With no
        // conditions all_of is true, so settings above the first Host line apply to every host.
        const bool applies =
            std::all_of(entry.conditions.begin(), entry.conditions.end(),
                        [&](const QStringList &patterns) { return hostMatches(alias, patterns); });
        if (!applies)
            continue;
        const QString &value = entry.arguments.first();
        if (entry.keyword == QLatin1String("hostname") && !haveHostName) {
            haveHostName = true;
            host.hostName = value;
        } else if (entry.keyword == QLatin1String("user") && !haveUser) {
            haveUser = true;
            host.user = value;
        } else if (entry.keyword == QLatin1String("port") && !havePort) {
            bool ok = false;
            const int port = value.toInt(&ok);
            // A bad port leaves havePort unset, so a later valid Port line can still supply it.
            if (ok && port >= 1 && port <= 65535) {
                havePort = true;
                host.port = port;
            } else {
                notes << QStringLiteral("%1: bad port \"%2\" ignored").arg(entry.where, value);
            }
        } else if (entry.keyword == QLatin1String("identityfile")) {
            identities << value;
        } else if (entry.keyword == QLatin1String("proxyjump") && !haveJump) {
            // Set for "none" as well, so a specific block can turn off a jump host that a later
            // Host * block names.
            haveJump = true;
            host.proxyJump =
                value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? QString() : value;
        }
    }
    if (haveHostName) {
        // In HostName, %h is the name the host was asked for.
        SshConfigHost asked = host;
        // Cleared so that %h falls back to the alias; otherwise it would insert the unexpanded
        // HostName. For alias web, %h.example.com becomes web.example.com.
        asked.hostName.clear();
        host.hostName = expand(host.hostName, asked);
    } else {
        host.hostName = alias;
    }
    // The user must be settled before the identity paths are expanded, because %r in them stands
    // for it.
    if (!haveUser)
        host.user = m_localUser;
    for (const QString &identity : std::as_const(identities)) {
        if (identity.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
            continue;
        // Expansion waits until host name, user and port are final. Duplicates are compared
        // afterwards, so ~/.ssh/id and %d/.ssh/id count as one file.
        const QString path = expand(identity, host);
        if (!host.identityFiles.contains(path))
            host.identityFiles << path;
    }
    return host;
}

QString SshConfigReader::expand(QString value, const SshConfigHost &host) const
{
    // Only the local home is handled; a form such as ~name/ stays as written.
    if (value == QLatin1String("~") || value.startsWith(QLatin1String("~/")))
        value = m_home + value.mid(1);
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A "%" at the very end has no token after it and is copied. Inserted text is not scanned
        // again, so a "%" inside a user name stays literal.
        if (c != QLatin1Char('%') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar token = value.at(++i);
        switch (token.unicode()) {
        case '%':
            out += QLatin1Char('%');
            break;
        case 'd':
            out += m_home;
            break;
        case 'u':
            out += m_localUser;
            break;
        case 'r':
            out += host.user;
            break;
        case 'h':
            out += host.hostName.isEmpty() ? host.alias : host.hostName;
            break;
        case 'n':
            out += host.alias;
            break;
        case 'p':
            out += QString::number(host.port);
            break;
        default:
            // Left as written: the path then simply does not exist.
            out += c;
            out += token;
        }
    }
    return out;
}
