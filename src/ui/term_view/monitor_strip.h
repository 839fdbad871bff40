#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class BigFilesPopup;
class CpuPopup;
class MonitorPopup;
class MonitorStripItem;
class NetPopup;
class QLabel;
class TermInfo;

// The monitor strip of a terminal view's bottom bar: CPU and memory, disk
// use, network rates, each in its load colour, redrawn whenever the
// session's figures change. Each of the three items opens its popup over the
// window; the disk item also starts a new big-file search.
class MonitorStrip : public QWidget
{
    Q_OBJECT
public:
    // startBigFileSearch starts the session's search and returns at once;
    // the popup shows the new list when the search stores it.
    MonitorStrip(TermInfo *info, std::function<void()> startBigFileSearch,
                 QWidget *parent = nullptr);

    // The popups' contents for this session, each owned by the caller.
    CpuPopup *cpuWidget() const;
    BigFilesPopup *diskWidget() const;
    NetPopup *netWidget() const;

    // What a click on each item does.
    MonitorPopup *openCpuPopup();
    MonitorPopup *openBigFilesPopup();
    MonitorPopup *openNetPopup();

    MonitorStripItem *cpuItem() const { return m_cpuItem; }
    MonitorStripItem *diskItem() const { return m_diskItem; }
    MonitorStripItem *netItem() const { return m_netItem; }

private:
    void refresh();
    QLabel *addIcon(MonitorStripItem *item, const char *objectName, const QString &image, int size);
    QLabel *addText(MonitorStripItem *item, const char *objectName);

    QPointer<TermInfo> m_info;
    std::function<void()> m_startBigFileSearch;
    MonitorStripItem *m_cpuItem;
    MonitorStripItem *m_diskItem;
    MonitorStripItem *m_netItem;
    QLabel *m_cpuLoad;
    QLabel *m_process;
    QLabel *m_processCpu;
    QLabel *m_memory;
    QLabel *m_disk;
    QLabel *m_upload;
    QLabel *m_download;
};
