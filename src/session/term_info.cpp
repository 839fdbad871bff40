/*
 * Holds a set of observable values and tells readers when one of them changes. The setters store
 * through assign(), which turns down equal values and any write after close(); after a real change
 * they emit the value's own signal, then changed(). The setters for tasks, CPU, memory and
 * readiness replace one part of the parsed data and go through setParsedData(). close() empties
 * everything and is final.
 */
#include "session/term_info.h"

template<typename T> bool TermInfo::assign(T &member, const T &value)
{
    // Setting an equal value emits nothing. A new one is stored before the caller emits, so a slot
    // reading it back sees it.
    if (m_closed || member == value)
        return false;
    member = value;
    return true;
}

void TermInfo::ensurePresent()
{
    if (!assign(m_present, true))
        return;
    emit presentChanged(true);
    emit changed();
}

void TermInfo::close()
{
    if (m_closed)
        return;
    // Remembered because m_present is cleared below without a signal; readers hear of it once the
    // object is closed.
    const bool wasPresent = m_present;
    // Back to the empty forms first, so readers told below see nothing left.
    setTapIndex(FilesTap);
    setFileTranTaskString(QString());
    setCurrentDirectory(QString());
    setBigFiles({});
    setDisks({});
    setEth(std::nullopt);
    setNet(std::nullopt);
    setColumns({});
    setParsedData({});
    setAi(QString());
    setAiInfo({});
    setStale(false);
    m_present = false;
    // Set after the resets, which assign() would otherwise refuse. Slots called from the signals
    // below can no longer change anything.
    m_closed = true;
    if (wasPresent) {
        emit presentChanged(false);
        emit changed();
    }
}

void TermInfo::setStale(bool stale)
{
    if (!assign(m_stale, stale))
        return;
    emit staleChanged(stale);
    emit changed();
}

void TermInfo::setTapIndex(int index)
{
    if (!assign(m_tapIndex, index))
        return;
    emit tapIndexChanged(index);
    emit changed();
}

void TermInfo::setFileTranTaskString(const QString &text)
{
    if (!assign(m_fileTranTaskString, text))
        return;
    emit fileTranTaskStringChanged(text);
    emit changed();
}

void TermInfo::setCurrentDirectory(const QString &path)
{
    if (!assign(m_currentDirectory, path))
        return;
    emit currentDirectoryChanged(path);
    emit changed();
}

void TermInfo::setBigFiles(const QList<BigFile> &files)
{
    if (!assign(m_bigFiles, files))
        return;
    emit bigFilesChanged();
    emit changed();
}

void TermInfo::setDisks(const QList<DiskUsage> &disks)
{
    if (!assign(m_disks, disks))
        return;
    emit disksChanged();
    emit changed();
}

void TermInfo::setEth(const std::optional<NetInterfaces> &eth)
{
    if (!assign(m_eth, eth))
        return;
    emit ethChanged();
    emit changed();
}

void TermInfo::selectInterface(int index)
{
    if (!m_eth)
        return;
    // Works on a copy: with m_eth changed in place, assign() would find no difference and nothing
    // would be emitted.
    NetInterfaces eth = *m_eth;
    eth.selected = index;
    setEth(eth);
}

void TermInfo::setNet(const std::optional<NetTraffic> &net)
{
    if (!assign(m_net, net))
        return;
    emit netChanged();
    emit changed();
}

void TermInfo::setColumns(const QStringList &columns)
{
    if (!assign(m_columns, columns))
        return;
    emit columnsChanged();
    emit changed();
}

void TermInfo::setParsedData(const ParsedData &data)
{
    if (!assign(m_parsedData, data))
        return;
    emit parsedDataChanged();
    emit changed();
}

void TermInfo::setTasks(const TaskCounts &tasks)
{
    ParsedData data = m_parsedData;
    data.tasks = tasks;
    setParsedData(data);
}

void TermInfo::setCpu(const CpuFigures &cpu)
{
    ParsedData data = m_parsedData;
    data.cpu = cpu;
    setParsedData(data);
}

void TermInfo::setMemory(const MemoryFigures &memory)
{
    ParsedData data = m_parsedData;
    data.memory = memory;
    setParsedData(data);
}

void TermInfo::setMonitorReady()
{
    ParsedData data = m_parsedData;
    data.init = true;
    setParsedData(data);
}

void TermInfo::setAi(const QString &text)
{
    if (!assign(m_ai, text))
        return;
    emit aiChanged();
    emit changed();
}

void TermInfo::setAiInfo(const QStringList &queue)
{
    if (!assign(m_aiInfo, queue))
        return;
    emit aiInfoChanged();
    emit changed();
}

void TermInfo::appendAiInfo(const QString &text)
{
    if (m_closed || text.isEmpty())
        return;
    QStringList queue = m_aiInfo;
    // Splits by code point, so a character that takes two UTF-16 units stays whole: a letter and
    // such a character add two entries, not three.
    for (const char32_t c : text.toUcs4())
        queue.append(QString::fromUcs4(&c, 1));
    // Stored once for the whole text, so readers get one aiInfoChanged rather than one for each
    // character.
    setAiInfo(queue);
}
