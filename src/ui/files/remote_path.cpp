/*
 * Joins and splits paths purely as text; segments such as ".." stay as they are.
 */
#include "ui/files/remote_path.h"

QString RemotePath::join(const QString &dir, const QString &name)
{
    if (dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char('/') + name;
}

QString RemotePath::parent(const QString &path)
{
    QString trimmed = path;
    // "/home/user/" names the same folder as "/home/user".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // No slash (-1) and a leading one (0) both give the root; in "/home/user" the last slash is at
    // 5, giving "/home".
    if (slash <= 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}
