/*
 * Draws a row of four entries for switching pages and reports a click through selected. The
 * current index has two sources: the session's TermInfo while the remote entries are available,
 * and a local index while they are not. Every path that changes the index or its source ends in
 * redraw, which reads it back through currentIndex.
 */
#include "ui/term_view/term_tab.h"

#include "core/translator.h"
#include "session/term_info.h"

#include <QHBoxLayout>
#include <QPushButton>

TermTab::TermTab(TermInfo *termInfo, QWidget *parent)
    : QWidget(parent)
    , m_termInfo(termInfo)
{
    setObjectName(QStringLiteral("termTab"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 6);
    layout->setSpacing(4);
    // The order matters: a label's position is the index passed to select, and FilesTap and
    // ForwardsTap are used as positions in m_entries.
    const QStringList labels{i18n(QStringLiteral("文件")), QStringLiteral("AI"),
                             i18n(QStringLiteral("命令")), i18n(QStringLiteral("转发"))};
    for (int i = 0; i < labels.size(); ++i) {
        auto *entry = new QPushButton(labels[i], this);
        entry->setObjectName(QStringLiteral("termTabEntry%1").arg(i));
        entry->setFlat(true);
        entry->setCursor(Qt::PointingHandCursor);
        entry->setFixedHeight(28);
        connect(entry, &QPushButton::clicked, this, [this, i] { select(i); });
        layout->addWidget(entry, 1);
        m_entries.append(entry);
    }
    // The index is kept in the session, so a change made elsewhere also moves the highlight here.
    if (m_termInfo)
        connect(m_termInfo, &TermInfo::tapIndexChanged, this, &TermTab::redraw);
    redraw();
}

int TermTab::currentIndex() const
{
    if (!m_filesAvailable)
        return m_localIndex;
    return m_termInfo ? m_termInfo->tapIndex() : int(TermInfo::FilesTap);
}

void TermTab::select(int index)
{
    if (!m_filesAvailable) {
        // These two entries are hidden in this mode, so a request for them changes nothing and
        // emits nothing.
        if (index == TermInfo::FilesTap || index == TermInfo::ForwardsTap)
            return;
        m_localIndex = index;
    } else if (m_termInfo && m_termInfo->present())
        m_termInfo->setTapIndex(index);
    redraw();
    emit selected(index);
}

// Switching leaves both stored indexes as they are, so the session's choice shows again once the
// entries return. It does not emit selected.
void TermTab::setRemoteEntriesAvailable(bool available)
{
    m_filesAvailable = available;
    m_entries[TermInfo::FilesTap]->setVisible(available);
    m_entries[TermInfo::ForwardsTap]->setVisible(available);
    redraw();
}

void TermTab::redraw()
{
    const int current = currentIndex();
    for (int i = 0; i < m_entries.size(); ++i) {
        const bool on = i == current;
        m_entries[i]->setStyleSheet(
            on ? QStringLiteral("QPushButton{background:rgba(0,0,0,0.45);color:#FFFFFF;"
                                "border:none;border-radius:6px;font-weight:600;}")
               : QStringLiteral("QPushButton{background:rgba(255,255,255,0.04);color:#8A8F98;"
                                "border:none;border-radius:6px;}"
                                "QPushButton:hover{color:#C8CCD2;}"));
    }
}
