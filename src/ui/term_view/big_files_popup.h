#pragma once

#include "session/monitor_figures.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class PanelInfo;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class TermInfo;

// The big-files popup's content, 700 × 500: the "Files" cell and a scrolling
// list of the session's biggest files, size and path, whose paths can be
// selected and copied. Shows whatever list the session holds at the moment
// (the previous search's until the new one ends).
class BigFilesPopup : public QWidget
{
    Q_OBJECT
public:
    static constexpr int popupWidth = 700;
    static constexpr int popupHeight = 500;

    explicit BigFilesPopup(TermInfo *info, QWidget *parent = nullptr);

    PanelInfo *headerRow() const { return m_header; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QList<QLabel *> sizeLabels() const { return m_sizes; }
    QList<QLabel *> pathLabels() const { return m_paths; }

private:
    void refresh();
    void showFiles(const QList<BigFile> &files);

    QPointer<TermInfo> m_info;
    PanelInfo *m_header;
    QScrollArea *m_scroll;
    QVBoxLayout *m_list;
    QList<BigFile> m_shown;
    QList<QLabel *> m_sizes;
    QList<QLabel *> m_paths;
};
