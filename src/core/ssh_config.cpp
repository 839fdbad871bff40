#include "core/ssh_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <iterator>
#include <optional>

namespace {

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

bool hasWildcard(QStringView pattern)
{
    return pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'));
}

// Folded one character at a time, exactly as the matcher compares, so a
// name found in the index of literal names is one the matcher accepts.
QString folded(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += c.toCaseFolded();
    return out;
}

// Two pointers and the position of the last '*' seen: on a mismatch that
// star takes one more character and matching resumes after it. Earlier stars
// never need revisiting (whatever they could still absorb, the last one can
// too), so the work is at most length(text) * length(pattern) steps instead
// of the exponential cost of trying every split. steps, when given, is a
// budget shared by many calls; running out counts as no match.
bool globMatch(QStringView text, QStringView pattern, Qt::CaseSensitivity cs, qint64 *steps)
{
    const auto same = [cs](QChar a, QChar b) {
        return a == b || (cs == Qt::CaseInsensitive && a.toCaseFolded() == b.toCaseFolded());
    };
    qsizetype t = 0, p = 0;
    qsizetype afterStar = -1, starText = 0;
    while (t < text.size()) {
        if (steps && --*steps < 0)
            return false;
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            afterStar = ++p;
            starText = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == QLatin1Char('?') || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (afterStar >= 0) {
            p = afterStar;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

struct Pattern
{
    QString text;
    bool negated = false;
};
// The patterns of one Host line (words and comma lists alike).
using PatternList = QList<Pattern>;

PatternList compile(const QStringList &words)
{
    PatternList list;
    for (const QString &word : words) {
        for (const QString &raw : word.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const bool negated = raw.startsWith(QLatin1Char('!'));
            list << Pattern{negated ? raw.mid(1) : raw, negated};
        }
    }
    return list;
}

// Matches when a plain pattern matches and no negated one does.
bool listMatches(QStringView host, const PatternList &list, qint64 *steps)
{
    bool matched = false;
    for (const Pattern &pattern : list) {
        if (!globMatch(host, pattern.text, Qt::CaseInsensitive, steps))
            continue;
        if (pattern.negated)
            return false; // a negated match rules the block out
        matched = true;
    }
    return matched;
}

} // namespace

struct SshConfigReader::State
{
    struct Entry
    {
        QString keyword;
        QStringList arguments;
        QString where;
    };
    // A run of entries under the same conditions (a Host block, or the part
    // of one around an Include). Segments and entries are in file order.
    struct Segment
    {
        QList<PatternList> conditions; // every list must match
        qsizetype firstEntry = 0;
    };

    QList<Entry> entries;
    QList<Segment> segments;
    // Most blocks name their hosts literally ("Host web db"): such a segment
    // is found through its names, so a file of thousands of hosts does not
    // cost thousands of matches per host. The rest are tried for every host.
    QHash<QString, QList<qsizetype>> literalSegments; // folded name -> segments
    QList<qsizetype> generalSegments;

    QStringList aliases;
    QSet<QString> knownAliases;
    QStringList notes;
    qint64 bytesRead = 0;
    int includes = 0;
    qint64 matchSteps = SshConfigReader::maxMatchSteps;
    bool includesCut = false;
    bool hostsCut = false;

    SshConfigReader::Translate translate;

    // A note in the reader's language: the Chinese text is the lookup key,
    // the English one what a reader without a lookup gives.
    QString text(const char *key, const char *english) const
    {
        return translate ? translate(QString::fromUtf8(key)) : QString::fromUtf8(english);
    }

    void note(const QString &message)
    {
        if (notes.size() < SshConfigReader::maxNotes)
            notes << message;
        else if (notes.size() == SshConfigReader::maxNotes)
            notes << text("其余提示已略去", "further notes left out");
    }

    void addAlias(const QString &alias)
    {
        if (knownAliases.contains(alias))
            return;
        if (aliases.size() >= SshConfigReader::maxHosts) {
            if (!hostsCut)
                note(text("主机超过 %1 个，其余未导入",
                          "more than %1 hosts; the rest are not imported")
                         .arg(SshConfigReader::maxHosts));
            hostsCut = true;
            return;
        }
        knownAliases.insert(alias);
        aliases << alias;
    }

    void startSegment(const QList<QStringList> &conditions)
    {
        Segment segment;
        segment.firstEntry = entries.size();
        for (const QStringList &words : conditions)
            segment.conditions << compile(words);
        const qsizetype index = segments.size();
        // Any one list of plain literal names decides the candidates; the
        // full conditions are still checked for each of them.
        const PatternList *literal = nullptr;
        for (const PatternList &list : std::as_const(segment.conditions)) {
            const bool plain = std::none_of(list.begin(), list.end(), [](const Pattern &p) {
                return p.negated || hasWildcard(p.text);
            });
            if (plain) {
                literal = &list;
                break;
            }
        }
        if (literal) {
            QSet<QString> names;
            for (const Pattern &p : *literal) {
                const QString name = folded(p.text);
                if (!names.contains(name)) {
                    names.insert(name);
                    literalSegments[name] << index;
                }
            }
        } else {
            generalSegments << index;
        }
        segments << std::move(segment);
    }

    // The file's text, or nothing (with a note) when it is not a regular
    // file, cannot be read or is over a size limit.
    std::optional<QString> read(const QString &path)
    {
        const QFileInfo info(path);
        // A FIFO or a device would block the open or never end.
        if (info.exists() && !info.isFile()) {
            note(text("%1：不是普通文件，未读取", "%1: not a regular file, not read").arg(path));
            return std::nullopt;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            note(QStringLiteral("%1: %2").arg(path, file.errorString()));
            return std::nullopt;
        }
        const QByteArray bytes = file.read(SshConfigReader::maxFileBytes + 1);
        if (!admit(path, bytes.size()))
            return std::nullopt;
        return QString::fromUtf8(bytes);
    }

    bool admit(const QString &path, qint64 size)
    {
        if (size > SshConfigReader::maxFileBytes) {
            note(text("%1：大于 %2 KiB，未读取", "%1: larger than %2 KiB, not read")
                     .arg(path)
                     .arg(SshConfigReader::maxFileBytes / 1024));
            return false;
        }
        if (bytesRead + size > SshConfigReader::maxTotalBytes) {
            note(text("%1：读取的文件合计超过 %2 KiB，未读取",
                      "%1: the files read exceed %2 KiB together, not read")
                     .arg(path)
                     .arg(SshConfigReader::maxTotalBytes / 1024));
            return false;
        }
        bytesRead += size;
        return true;
    }
};

SshConfigReader::SshConfigReader(QString home, QString localUser, Translate translate)
    : m_home(std::move(home))
    , m_localUser(std::move(localUser))
    , m_translate(std::move(translate))
{}

bool SshConfigReader::wildcardMatch(QStringView text, QStringView pattern, Qt::CaseSensitivity cs)
{
    return globMatch(text, pattern, cs, nullptr);
}

bool SshConfigReader::hostMatches(const QString &host, const QStringList &patterns)
{
    return listMatches(host, compile(patterns), nullptr);
}

SshConfigResult SshConfigReader::readFile(const QString &path) const
{
    State state;
    state.translate = m_translate;
    const std::optional<QString> text = state.read(path);
    if (!text) {
        SshConfigResult result;
        result.notes = state.notes;
        return result;
    }
    return readText(*text, path);
}

SshConfigResult SshConfigReader::readText(const QString &text, const QString &path) const
{
    State state;
    state.translate = m_translate;
    SshConfigResult result;
    if (state.admit(path, text.size()))
        parse(text, path, {}, 0, state);
    for (qsizetype i = 0; i < state.aliases.size(); ++i) {
        SshConfigHost host = resolve(state.aliases.at(i), state);
        if (state.matchSteps < 0) {
            state.note(state
                           .text("文件过于复杂，无法解析：%2 个主机中有 %1 个未导入",
                                 "the file is too complex to resolve: %1 of %2 hosts not imported")
                           .arg(state.aliases.size() - i)
                           .arg(state.aliases.size()));
            break;
        }
        result.hosts << std::move(host);
    }
    result.notes = std::move(state.notes);
    return result;
}

void SshConfigReader::parse(const QString &text, const QString &path,
                            const QList<QStringList> &outer, int depth, State &state) const
{
    QList<QStringList> conditions = outer;
    // Entries go to the last segment until the conditions change.
    bool segmentOpen = false;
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
            state.note(
                state.text("%1：引号不成对，已跳过该行", "%1: unbalanced quotes, line skipped")
                    .arg(at));
            continue;
        }
        if (keyword == QLatin1String("host")) {
            inMatch = false;
            segmentOpen = false;
            conditions = outer;
            conditions << arguments;
            for (const QString &pattern : std::as_const(arguments)) {
                // An empty pattern (Host "") names no host anyone can connect to.
                if (!pattern.isEmpty() && !pattern.startsWith(QLatin1Char('!')) &&
                    !hasWildcard(pattern))
                    state.addAlias(pattern);
            }
            continue;
        }
        if (keyword == QLatin1String("match")) {
            inMatch = true;
            state.note(
                state.text("%1：Match 块未应用", "%1: Match blocks are not applied").arg(at));
            continue;
        }
        if (inMatch)
            continue;
        if (keyword == QLatin1String("include")) {
            for (const QString &argument : std::as_const(arguments))
                include(argument, conditions, depth, state);
            segmentOpen = false;
            continue;
        }
        if (arguments.isEmpty()) {
            state.note(state.text("%1：%2 没有值", "%1: %2 without a value").arg(at, keyword));
            continue;
        }
        if (!segmentOpen) {
            state.startSegment(conditions);
            segmentOpen = true;
        }
        state.entries << State::Entry{keyword, arguments, at};
    }
}

void SshConfigReader::include(const QString &argument, const QList<QStringList> &conditions,
                              int depth, State &state) const
{
    if (state.includesCut)
        return;
    if (depth >= maxIncludeDepth) {
        state.note(
            state
                .text("%1：Include 嵌套过深，未读取", "%1: Include nested too deeply, not followed")
                .arg(argument));
        return;
    }
    const auto counted = [&state] {
        if (state.includes < maxIncludes) {
            ++state.includes;
            return true;
        }
        state.note(state
                       .text("Include 超过 %1 个，其余未读取",
                             "more than %1 includes; the rest are not followed")
                       .arg(maxIncludes));
        state.includesCut = true;
        return false;
    };
    if (!counted())
        return;
    if (argument.contains(QChar(0))) {
        state.note(state.text("Include 的文件名含 NUL 字符，未读取",
                              "Include with a NUL character in its name, not followed"));
        return;
    }
    QString pattern = argument;
    if (pattern.startsWith(QLatin1String("~/")))
        pattern = m_home + pattern.mid(1);
    else if (QFileInfo(pattern).isRelative())
        pattern = QDir(m_home).filePath(QStringLiteral(".ssh/") + pattern);
    const QFileInfo info(pattern);
    const QDir dir = info.dir();
    const QString name = info.fileName();
    QStringList names;
    if (hasWildcard(name)) {
        // Our own matcher, case-sensitive as file names are: a pattern from
        // the file must not cost more than its length times the name's.
        for (const QString &candidate :
             dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            if (globMatch(candidate, name, Qt::CaseSensitive, nullptr))
                names << candidate;
        }
    } else if (info.exists()) {
        names << name;
    }
    // As ssh: a pattern that matches nothing is no error.
    for (const QString &entry : std::as_const(names)) {
        if (!counted())
            return;
        const QString file = dir.filePath(entry);
        if (const std::optional<QString> text = state.read(file))
            parse(*text, file, conditions, depth + 1, state);
    }
}

SshConfigHost SshConfigReader::resolve(const QString &alias, State &state) const
{
    SshConfigHost host;
    host.alias = alias;
    bool haveHostName = false, haveUser = false, havePort = false, haveJump = false;
    QStringList identities;

    const QList<qsizetype> literal = state.literalSegments.value(folded(alias));
    QList<qsizetype> candidates;
    candidates.reserve(literal.size() + state.generalSegments.size());
    std::merge(literal.begin(), literal.end(), state.generalSegments.begin(),
               state.generalSegments.end(), std::back_inserter(candidates));

    for (const qsizetype index : std::as_const(candidates)) {
        const State::Segment &segment = state.segments.at(index);
        const bool applies = std::all_of(
            segment.conditions.begin(), segment.conditions.end(),
            [&](const PatternList &list) { return listMatches(alias, list, &state.matchSteps); });
        if (state.matchSteps < 0)
            return host;
        if (!applies)
            continue;
        const qsizetype end = index + 1 < state.segments.size()
                                  ? state.segments.at(index + 1).firstEntry
                                  : state.entries.size();
        for (qsizetype e = segment.firstEntry; e < end; ++e) {
            if (--state.matchSteps < 0)
                return host;
            const State::Entry &entry = state.entries.at(e);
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
                if (ok && port >= 1 && port <= 65535) {
                    havePort = true;
                    host.port = port;
                } else {
                    state.note(
                        state.text("%1：端口 \"%2\" 无效，已忽略", "%1: bad port \"%2\" ignored")
                            .arg(entry.where, value));
                }
            } else if (entry.keyword == QLatin1String("identityfile")) {
                identities << value;
            } else if (entry.keyword == QLatin1String("proxyjump") && !haveJump) {
                haveJump = true;
                host.proxyJump = value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0
                                     ? QString()
                                     : value;
            }
        }
    }
    if (haveHostName) {
        // In HostName, %h is the name the host was asked for.
        SshConfigHost asked = host;
        asked.hostName.clear();
        host.hostName = expand(host.hostName, asked);
    } else {
        host.hostName = alias;
    }
    if (!haveUser)
        host.user = m_localUser;
    for (const QString &identity : std::as_const(identities)) {
        if (identity.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
            continue;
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
