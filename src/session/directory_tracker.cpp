/*
 * Keeps a single current folder fed from three ranked sources. The order of the Source values is
 * the ranking: take() can raise m_source but not lower it, and reset() puts it back to None.
 * cdTarget() and resolve() work on text alone and do not touch the tracker's state.
 */
#include "session/directory_tracker.h"

#include "core/logging.h"
#include "session/term_info.h"

#include <QRegularExpression>
#include <QStringList>

std::optional<QString> DirectoryTracker::cdTarget(const QString &line)
{
    static const QRegularExpression cd(QStringLiteral(R"(cd\s*([^\s]*))"));
    const QRegularExpressionMatch m = cd.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

namespace {

// "/srv/www" gives "/srv". With the last slash at the front, or none at all, the answer is "/".
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

} // namespace

// Works through a relative target part by part: from "/srv/www", "../log/./a" gives "/srv/log/a".
// An absolute target comes back as typed, with its dots left in, and ".." at "/" stays there.
QString DirectoryTracker::resolve(const QString &current, const QString &target,
                                  const QString &home)
{
    if (target.startsWith(QLatin1Char('/')))
        return target;
    if (target == QLatin1String("~") || target.startsWith(QLatin1String("~/"))) {
        QString base = home.isEmpty() ? QStringLiteral("/root") : home;
        if (base.size() > 1 && base.endsWith(QLatin1Char('/')))
            base.chop(1);
        const QString rest = target.mid(1);
        if (rest.isEmpty() || rest == QLatin1String("/"))
            return base;
        // rest begins with a slash, so a home of "/" is left off to avoid "//x".
        return base == QLatin1String("/") ? rest : base + rest;
    }
    QString path = current;
    const QStringList parts = target.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            path = path == QLatin1String("/") ? path : parentOf(path);
            continue;
        }
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += part;
    }
    return path;
}

DirectoryTracker::DirectoryTracker(TermInfo *info, QObject *parent)
    : QObject(parent)
    , m_info(info)
{}

void DirectoryTracker::setReportedDirectory(const QString &path)
{
    take(path, Source::Reported, false);
}

void DirectoryTracker::setProcessDirectory(const QString &path)
{
    // An equal rank passes, so later /proc readings keep updating the folder.
    if (m_source > Source::Process)
        return;
    take(path, Source::Process, false);
}

void DirectoryTracker::setTypedDirectory(const QString &path)
{
    take(path, Source::TypedLine, true);
}

void DirectoryTracker::reset()
{
    m_source = Source::None;
}

void DirectoryTracker::take(const QString &path, Source source, bool announceUnchanged)
{
    if (!m_info || path.isEmpty())
        return;
    if (source > m_source) {
        qCInfo(lcSession) << "the shell's folder now comes from" << source;
        m_source = source;
    }
    // Compared before the set below, after which the two would match.
    const bool changed = m_info->currentDirectory() != path;
    m_info->setCurrentDirectory(path);
    if (changed || announceUnchanged)
        emit directoryChanged(path, source);
}
