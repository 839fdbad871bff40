/*
 * Turns raw file system notifications into one signal per burst of writes. Each watched file has
 * its own single-shot timer; a notification for the file or its folder is traced back to the file
 * and restarts that timer, whose timeout emits the signal.
 */
#include "session/local_edit_watcher.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

LocalEditWatcher::LocalEditWatcher(QObject *parent)
    : QObject(parent)
    , m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &LocalEditWatcher::onPathChanged);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &LocalEditWatcher::onPathChanged);
}

void LocalEditWatcher::setSettleTime(std::chrono::milliseconds settle)
{
    m_settle = settle;
    for (QTimer *timer : std::as_const(m_timers))
        timer->setInterval(settle);
}

void LocalEditWatcher::watch(const QString &localPath)
{
    if (m_timers.contains(localPath))
        return;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(m_settle);
    connect(timer, &QTimer::timeout, this, [this, localPath] {
        // The watch is renewed first, so a replaced file is watched again before receivers run.
        rearm(localPath);
        emit changed(localPath);
    });
    m_timers.insert(localPath, timer);
    const QString folder = QFileInfo(localPath).absolutePath();
    m_fileOfFolder.insert(folder, localPath);
    m_watcher->addPath(folder);
    m_watcher->addPath(localPath);
}

void LocalEditWatcher::unwatch(const QString &localPath)
{
    QTimer *timer = m_timers.take(localPath);
    if (!timer)
        return;
    // A report still waiting for its quiet time is dropped with the timer.
    delete timer;
    const QString folder = QFileInfo(localPath).absolutePath();
    m_fileOfFolder.remove(folder);
    m_watcher->removePath(localPath);
    m_watcher->removePath(folder);
}

void LocalEditWatcher::rearm(const QString &localPath)
{
    // A file renamed over the old one is a new inode: the old watch died
    // with the old file.
    if (!m_watcher->files().contains(localPath) && QFileInfo::exists(localPath))
        m_watcher->addPath(localPath);
}

void LocalEditWatcher::onPathChanged(const QString &path)
{
    QString file = path;
    // A path without a timer is looked up as a folder; one found in neither hash ends at the null
    // check below.
    if (!m_timers.contains(file))
        file = m_fileOfFolder.value(path);
    QTimer *timer = m_timers.value(file);
    if (!timer)
        return;
    rearm(file);
    // Starting a running timer restarts it: with 250 ms, notifications at 0, 100 and 200 ms give
    // one signal at about 450 ms.
    timer->start();
}
