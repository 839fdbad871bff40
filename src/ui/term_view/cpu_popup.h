#pragma once

#include <QPointer>
#include <QWidget>

class PanelInfo;
class TermInfo;

// The CPU popup's content, 700 × 300: the CPU times and the busiest process,
// memory in MiB, and the task counts, one row of five cells each. Follows
// the session's figures while open; goes away with the session.
class CpuPopup : public QWidget
{
    Q_OBJECT
public:
    static constexpr int popupWidth = 700;
    static constexpr int popupHeight = 300;

    explicit CpuPopup(TermInfo *info, QWidget *parent = nullptr);

    PanelInfo *cpuRow() const { return m_cpuRow; }
    PanelInfo *memoryRow() const { return m_memoryRow; }
    PanelInfo *tasksRow() const { return m_tasksRow; }

private:
    void refresh();

    QPointer<TermInfo> m_info;
    PanelInfo *m_cpuRow;
    PanelInfo *m_memoryRow;
    PanelInfo *m_tasksRow;
};
