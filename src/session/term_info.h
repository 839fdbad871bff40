#pragma once

#include "session/disk_usage.h"
#include "session/monitor_figures.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

// What one session shows beside its terminal: the monitor's figures, the
// folder the shell is in, the transfer line, the chosen side-panel entry and
// the AI transcript. Owned by the session and ended with it.
//
// The state "exists" (present) from the first monitor cycle of a connected
// SSH session on, or from the first transfer text; a local shell never has
// it, and readers fall back to their empty forms until then. close() (the
// tab closed) empties it for good: every later write is ignored, so a step
// still running when the tab closed cannot bring figures back.
//
// Each value has its own change signal; changed() follows every change, for
// views that show many values at once.
class TermInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool present READ present NOTIFY presentChanged)
    Q_PROPERTY(bool closed READ isClosed CONSTANT)
    Q_PROPERTY(bool stale READ stale WRITE setStale NOTIFY staleChanged)
    Q_PROPERTY(int tapIndex READ tapIndex WRITE setTapIndex NOTIFY tapIndexChanged)
    Q_PROPERTY(QString fileTranTaskString READ fileTranTaskString WRITE setFileTranTaskString NOTIFY
                   fileTranTaskStringChanged)
    Q_PROPERTY(QString currentDirectory READ currentDirectory WRITE setCurrentDirectory NOTIFY
                   currentDirectoryChanged)
    Q_PROPERTY(QList<BigFile> bigFiles READ bigFiles WRITE setBigFiles NOTIFY bigFilesChanged)
    Q_PROPERTY(QList<DiskUsage> disks READ disks WRITE setDisks NOTIFY disksChanged)
    Q_PROPERTY(std::optional<NetInterfaces> eth READ eth WRITE setEth NOTIFY ethChanged)
    Q_PROPERTY(std::optional<NetTraffic> net READ net WRITE setNet NOTIFY netChanged)
    Q_PROPERTY(QStringList columns READ columns WRITE setColumns NOTIFY columnsChanged)
    Q_PROPERTY(ParsedData parsedData READ parsedData WRITE setParsedData NOTIFY parsedDataChanged)
    Q_PROPERTY(QString ai READ ai WRITE setAi NOTIFY aiChanged)
    Q_PROPERTY(QStringList aiInfo READ aiInfo WRITE setAiInfo NOTIFY aiInfoChanged)
public:
    // The entries of the side panel, in the order of its header.
    enum Tap
    {
        FilesTap = 0,
        AiTap = 1,
        CommandsTap = 2,
        ForwardsTap = 3
    };

    using QObject::QObject;

    bool present() const { return m_present; }
    // Makes the state exist (the first monitor cycle); ignored once closed.
    void ensurePresent();
    bool isClosed() const { return m_closed; }
    // Empties the state for good; the tab closed.
    void close();

    // The figures are from a connection that went or stopped answering;
    // they stay shown, marked as old, until the session is back.
    bool stale() const { return m_stale; }
    void setStale(bool stale);

    // 0 files, 1 AI, 2 commands.
    int tapIndex() const { return m_tapIndex; }
    void setTapIndex(int index);

    // The transfer line; empty while no transfer runs.
    QString fileTranTaskString() const { return m_fileTranTaskString; }
    void setFileTranTaskString(const QString &text);

    // The folder the shell is in as far as we know; empty until the
    // monitor's first "pwd".
    QString currentDirectory() const { return m_currentDirectory; }
    void setCurrentDirectory(const QString &path);

    QList<BigFile> bigFiles() const { return m_bigFiles; }
    void setBigFiles(const QList<BigFile> &files);

    // df's rows, the one mounted on "/" first.
    QList<DiskUsage> disks() const { return m_disks; }
    void setDisks(const QList<DiskUsage> &disks);

    // The interfaces, taken once by the first cycle that reads them.
    std::optional<NetInterfaces> eth() const { return m_eth; }
    void setEth(const std::optional<NetInterfaces> &eth);
    // Chooses the interface the next cycle samples; ignored before eth is known.
    void selectInterface(int index);

    std::optional<NetTraffic> net() const { return m_net; }
    void setNet(const std::optional<NetTraffic> &net);

    // The busiest process, top's 12 columns (PID … COMMAND); empty until read.
    QStringList columns() const { return m_columns; }
    void setColumns(const QStringList &columns);

    ParsedData parsedData() const { return m_parsedData; }
    void setParsedData(const ParsedData &data);
    void setTasks(const TaskCounts &tasks);
    void setCpu(const CpuFigures &cpu);
    void setMemory(const MemoryFigures &memory);
    void setMonitorReady();

    // The AI transcript as Markdown, and the characters still to be typed
    // into it, oldest first.
    QString ai() const { return m_ai; }
    void setAi(const QString &text);
    QStringList aiInfo() const { return m_aiInfo; }
    void setAiInfo(const QStringList &queue);
    // Queues text for the transcript, one character (code point) per item.
    void appendAiInfo(const QString &text);

signals:
    void presentChanged(bool present);
    void staleChanged(bool stale);
    void tapIndexChanged(int index);
    void fileTranTaskStringChanged(const QString &text);
    void currentDirectoryChanged(const QString &path);
    void bigFilesChanged();
    void disksChanged();
    void ethChanged();
    void netChanged();
    void columnsChanged();
    void parsedDataChanged();
    void aiChanged();
    void aiInfoChanged();
    // After any of the above.
    void changed();

private:
    // Stores value into member; false when nothing changed or the state is
    // closed (then the caller emits nothing).
    template<typename T> bool assign(T &member, const T &value);

    bool m_present = false;
    bool m_closed = false;
    bool m_stale = false;
    int m_tapIndex = FilesTap;
    QString m_fileTranTaskString;
    QString m_currentDirectory;
    QList<BigFile> m_bigFiles;
    QList<DiskUsage> m_disks;
    std::optional<NetInterfaces> m_eth;
    std::optional<NetTraffic> m_net;
    QStringList m_columns;
    ParsedData m_parsedData;
    QString m_ai;
    QStringList m_aiInfo;
};
