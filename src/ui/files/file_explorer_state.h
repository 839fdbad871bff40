#pragma once

#include <QObject>
#include <QString>

// What the browser shows apart from its rows (those are its model's): the
// listed folder, whether a listing is under way, and the start-up ticks.
class FileExplorerState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentDirectory READ currentDirectory NOTIFY currentDirectoryChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(int initTicks READ initTicks NOTIFY initTicksChanged)
public:
    using QObject::QObject;

    QString currentDirectory() const { return m_currentDirectory; }
    void setCurrentDirectory(const QString &path);
    bool loading() const { return m_loading; }
    void setLoading(bool loading);
    int initTicks() const { return m_initTicks; }
    void setInitTicks(int ticks);

signals:
    void currentDirectoryChanged(const QString &path);
    void loadingChanged(bool loading);
    void initTicksChanged(int ticks);

private:
    QString m_currentDirectory = QStringLiteral("/");
    bool m_loading = false;
    int m_initTicks = 0;
};
