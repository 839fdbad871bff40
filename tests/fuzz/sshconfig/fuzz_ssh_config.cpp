// libFuzzer target for the ~/.ssh/config reader and its wildcard matcher.
// The input is read as a configuration (Include resolving into a small
// home folder made at start, with a file that includes itself), and its
// first line is matched as a host name against the rest as patterns, the
// answer checked against a plain table-filling matcher. A crash, an
// AddressSanitizer report, a wrong match or an input that runs past the
// time-out is a failure.
#include "core/ssh_config.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

QTemporaryDir *home = nullptr;

void write(const QString &name, const QByteArray &text)
{
    QFile file(QDir(home->path()).filePath(QStringLiteral(".ssh/") + name));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

// The obvious O(n*m) table: matched[i][j] says whether the first i
// characters of the text match the first j of the pattern.
bool referenceMatch(QStringView text, QStringView pattern, Qt::CaseSensitivity cs)
{
    const qsizetype n = text.size(), m = pattern.size();
    std::vector<char> row(size_t(m + 1), 0), next(size_t(m + 1), 0);
    row[0] = 1;
    for (qsizetype j = 1; j <= m; ++j)
        row[size_t(j)] = row[size_t(j - 1)] && pattern[j - 1] == u'*';
    for (qsizetype i = 1; i <= n; ++i) {
        next[0] = 0;
        for (qsizetype j = 1; j <= m; ++j) {
            const QChar p = pattern[j - 1];
            const QChar t = text[i - 1];
            if (p == u'*') {
                next[size_t(j)] = next[size_t(j - 1)] || row[size_t(j)];
            } else {
                const bool same =
                    p == u'?' || p == t ||
                    (cs == Qt::CaseInsensitive && p.toCaseFolded() == t.toCaseFolded());
                next[size_t(j)] = same && row[size_t(j - 1)];
            }
        }
        row.swap(next);
    }
    return row[size_t(m)];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    home = new QTemporaryDir;
    QDir().mkpath(QDir(home->path()).filePath(QStringLiteral(".ssh/conf.d")));
    write(QStringLiteral("loop"), "Include loop\nHost looped\n User l\n");
    write(QStringLiteral("conf.d/a.conf"), "Host inc*\n Port 2200\n");
    write(QStringLiteral("conf.d/b.conf"), "Host incb\n HostName 127.0.0.2\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    const SshConfigReader reader(home->path(), QStringLiteral("fuzz"));
    const SshConfigResult result =
        reader.readText(text, QDir(home->path()).filePath(QStringLiteral(".ssh/config")));
    if (result.hosts.size() > SshConfigReader::maxHosts ||
        result.notes.size() > SshConfigReader::maxNotes + 1)
        std::abort();
    for (const SshConfigHost &host : result.hosts) {
        if (host.port < 1 || host.port > 65535 || host.alias.isEmpty())
            std::abort();
    }

    // First line the name, the rest the patterns.
    const qsizetype newline = text.indexOf(u'\n');
    const QString host = newline < 0 ? text : text.left(newline);
    const QStringList patterns =
        newline < 0 ? QStringList()
                    : text.mid(newline + 1)
                          .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    (void)SshConfigReader::hostMatches(host, patterns);
    for (const QString &pattern : patterns) {
        for (const Qt::CaseSensitivity cs : {Qt::CaseInsensitive, Qt::CaseSensitive}) {
            if (SshConfigReader::wildcardMatch(host, pattern, cs) !=
                referenceMatch(host, pattern, cs))
                std::abort();
        }
    }
    return 0;
}
