/*
 * Works on paths purely as text and never looks at the disk. Both "/" as root and paths without
 * any slash get their own branches, because cutting at the last slash would otherwise lose the
 * root or invent a folder.
 */
#include "session/transfer_names.h"

#include <QDir>
#include <QRegularExpression>

QString TransferNames::sanitizeFileName(const QString &path)
{
    if (path.isEmpty())
        return path;
    const QString normalised = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const qsizetype slash = normalised.lastIndexOf(QLatin1Char('/'));
    QString directory = slash < 0 ? QString() : normalised.left(slash == 0 ? 1 : slash);
    QString segment = slash < 0 ? normalised : normalised.mid(slash + 1);
    if (directory == QLatin1String("."))
        directory.clear();
    // Asked of the original path, because cleanPath() has already removed a trailing slash from
    // the normalised one.
    const bool namesFolder = path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'));
    if (!namesFolder) {
        static const QRegularExpression unsafe(QStringLiteral("[<>:\"/\\\\|?*\\x{0}-\\x{1F}]+"));
        // A whole run becomes one underscore: "a<>b.txt" turns into "a_b.txt".
        segment.replace(unsafe, QStringLiteral("_"));
    }
    if (directory.isEmpty())
        return segment;
    if (directory.endsWith(QLatin1Char('/')))
        return directory + segment;
    return directory + QLatin1Char('/') + segment;
}

std::pair<QString, QString> TransferNames::getParentDirAndFolderName(const QString &remotePath)
{
    QString path = remotePath;
    // Stops at one character, so "/" stays the root and gives {"/", ""}, while "/srv/app//" gives
    // {"/srv", "app"}.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QStringLiteral("."), path};
    if (slash == 0)
        return {QStringLiteral("/"), path.mid(1)};
    return {path.left(slash), path.mid(slash + 1)};
}

QString TransferNames::percent(qint64 done, qint64 total)
{
    const double value = total > 0 ? double(done) / double(total) * 100.0 : 100.0;
    return QString::number(value, 'f', 2) + QLatin1Char('%');
}

QString TransferNames::remoteChild(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

bool TransferNames::isInside(const QString &root, const QString &path)
{
    const QString base = QDir::cleanPath(root);
    const QString candidate = QDir::cleanPath(path);
    if (candidate == base)
        return true;
    // The closing slash keeps siblings out: "/srv/app2" begins with "/srv/app" but not with
    // "/srv/app/". A root of "/" already ends in one.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return candidate.startsWith(prefix);
}

QString TransferNames::numberedName(const QString &path, int n)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    // A leading dot starts a hidden name, not an extension.
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // In "backup.tar.gz" the last dot is at 10 and ".tar." starts at 6; 6 + 4 is 10, so the number
    // goes in at 6. For ".bashrc" the dot is at 0 and the number goes to the end.
    if (dot <= 0)
        dot = name.size();
    else if (const qsizetype tar = name.lastIndexOf(QLatin1String(".tar."), dot);
             tar > 0 && tar + 4 == dot)
        dot = tar;
    return folder + name.left(dot) + QStringLiteral(" (%1)").arg(n) + name.mid(dot);
}
