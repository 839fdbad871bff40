#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>

class QFileSystemWatcher;
class QTimer;

// Tells when a local file that an editor has open was saved. Editors save
// in different ways: in place (truncate, then write, sometimes in several
// writes) or by writing a new file and renaming it over the old one, which
// ends a watch on the old file. So each file is watched together with its
// folder (one file per folder), the file's watch is taken up again whenever
// the name reappears, and a burst of changes is reported once, after it
// has been quiet for a moment.
class LocalEditWatcher : public QObject
{
    Q_OBJECT
public:
    explicit LocalEditWatcher(QObject *parent = nullptr);

    void watch(const QString &localPath);
    void unwatch(const QString &localPath);
    bool isWatching(const QString &localPath) const { return m_timers.contains(localPath); }

    // How long a file must stay quiet before its change is reported
    // (250 ms unless set).
    void setSettleTime(std::chrono::milliseconds settle);

signals:
    // The file changed (it may be missing again by the time this arrives).
    void changed(const QString &localPath);

private:
    void onPathChanged(const QString &path);
    void rearm(const QString &localPath);

    QFileSystemWatcher *m_watcher;
    // Per watched file, its settle timer.
    QHash<QString, QTimer *> m_timers;
    // Folder -> the file watched in it.
    QHash<QString, QString> m_fileOfFolder;
    std::chrono::milliseconds m_settle{250};
};
