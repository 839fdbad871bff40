/*
 * Starts a program file without arguments, as a detached process working in the file's own folder,
 * after making it executable outside Windows.
 */
#include "cloud/external_app.h"

#include "core/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

bool startExternalApp(const QString &path)
{
#if !defined(Q_OS_WIN)
    // Replaces the whole permission set, so group and others lose any access they had.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        qCInfo(lcHttp).noquote() << "cannot make" << path << "executable";
        return false;
    }
#endif
    qint64 pid = 0;
    // Detached: an installer usually outlives the program it replaces.
    if (!QProcess::startDetached(path, {}, QFileInfo(path).absolutePath(), &pid)) {
        qCInfo(lcHttp).noquote() << "cannot start" << path;
        return false;
    }
    qCInfo(lcHttp).noquote() << "started" << path << "as process" << pid;
    return true;
}
