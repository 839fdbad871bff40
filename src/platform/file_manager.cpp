/*
 * Passes a request to show a path either to an installed handler or to the desktop. showItem()
 * checks the handler first; otherwise Windows starts Explorer and other systems call the
 * FileManager1 service over D-Bus. If the bus or the call fails there, the containing folder is
 * opened instead.
 */
#include "platform/file_manager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include <QProcess>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace {

// Holds the one handler for the whole process, built empty on first use. An empty handler tests
// false, which sends showItem() to the system.
FileManager::Handler &handler()
{
    static FileManager::Handler instance;
    return instance;
}

#ifndef Q_OS_WIN
// Without a file manager that can select an item, the folder holding it is
// opened: the user still lands next to the new file.
void openContainingFolder(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
#endif

void showWithSystem(const QString &path)
{
#ifdef Q_OS_WIN
    QProcess::startDetached(QStringLiteral("explorer"),
                            {QStringLiteral("/select,"), QDir::toNativeSeparators(path)});
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openContainingFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects URIs, so the local path is converted first.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The call returns before the service answers, so a missing file manager only shows up as an
    // error reply, handled below. The watcher has no parent and frees itself once that reply is
    // in.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [path](QDBusPendingCallWatcher *done) {
                         if (done->isError())
                             openContainingFolder(path);
                         done->deleteLater();
                     });
#endif
}

} // namespace

void FileManager::showItem(const QString &path)
{
    if (const Handler &current = handler()) {
        current(path);
        return;
    }
    showWithSystem(path);
}

void FileManager::setHandler(Handler next)
{
    handler() = std::move(next);
}
