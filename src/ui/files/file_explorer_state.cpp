/*
 * Holds the browser's folder, loading flag and start-up tick count; setters store before they emit
 * and stay silent on an unchanged value, which spares listeners repeated work.
 */
#include "ui/files/file_explorer_state.h"

void FileExplorerState::setCurrentDirectory(const QString &path)
{
    if (path == m_currentDirectory)
        return;
    m_currentDirectory = path;
    emit currentDirectoryChanged(path);
}

void FileExplorerState::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged(loading);
}

void FileExplorerState::setInitTicks(int ticks)
{
    if (ticks == m_initTicks)
        return;
    m_initTicks = ticks;
    emit initTicksChanged(ticks);
}
