/*
 * Keeps one row widget per transfer job and a header that counts them. The job signals of
 * FileTransfers add and remove rows, and each job's changed signal recounts the header, which also
 * decides whether the whole list is visible. Buttons here only ask FileTransfers to drop jobs; the
 * rows go when jobRemoved comes back. Jobs are keyed by pointer in m_rows, which must stay in step
 * with the layout.
 */
#include "ui/term_view/transfer_list.h"

#include "core/translator.h"
#include "session/file_transfers.h"
#include "session/transfer_job.h"
#include "ui/files/transfer_conflict_dialog.h"
#include "ui/notice/toasts.h"
#include "ui/term_view/transfer_row.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Builds the widgets, connects to the transfers and then adds rows for the jobs that already
// exist. With null transfers it stops after the layout and stays hidden and empty.
TransferList::TransferList(FileTransfers *transfers, QWidget *parent)
    : QWidget(parent)
    , m_transfers(transfers)
    , m_header(new QLabel(this))
    , m_clear(new QToolButton(this))
    , m_rowsBox(new QWidget(this))
    , m_rowsLayout(new QVBoxLayout(m_rowsBox))
{
    setObjectName(QStringLiteral("transferList"));
    m_header->setObjectName(QStringLiteral("transferListHeader"));
    m_header->setStyleSheet(QStringLiteral("color:#BDBDBD;font-size:9pt;"));
    m_clear->setObjectName(QStringLiteral("transferClearFinished"));
    m_clear->setText(i18n(QStringLiteral("清除已完成")));
    m_clear->setAutoRaise(true);
    m_clear->setStyleSheet(QStringLiteral("QToolButton{color:#9E9E9E;font-size:9pt;}"));
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    // The stretch stays the last layout item and keeps a few rows packed at the top; addRow counts
    // on it being there.
    m_rowsLayout->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(m_rowsBox);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Beyond this height the rows scroll instead of taking more of the side panel.
    scroll->setMaximumHeight(190);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_rowsBox->setStyleSheet(QStringLiteral("background:transparent;"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(2);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(12, 0, 8, 0);
    head->addWidget(m_header, 1);
    head->addWidget(m_clear);
    column->addLayout(head);
    column->addWidget(scroll);
    setVisible(false);
    if (!transfers)
        return;
    // The resolver is handed to the transfers and may be called after this list is gone; the weak
    // pointer then gives the dialog no parent instead of a dangling one.
    QPointer<TransferList> self(this);
    transfers->setConflictResolver([self](QString name, bool remote) {
        return TransferConflictDialog::ask(self ? self->window() : nullptr, name, remote);
    });
    connect(transfers, &FileTransfers::downloadFinished, this, &TransferList::announceDownload);
    connect(transfers, &FileTransfers::jobAdded, this, &TransferList::addRow);
    connect(transfers, &FileTransfers::jobRemoved, this, &TransferList::removeRow);
    connect(m_clear, &QToolButton::clicked, this, [this] {
        if (!m_transfers)
            return;
        // Only done and skipped jobs are cleared. Failed, cancelled and paused ones stay listed
        // with their status.
        for (TransferJob *job : m_transfers->jobs())
            if (job->state() == TransferJob::State::Done ||
                job->state() == TransferJob::State::Skipped)
                m_transfers->removeJob(job);
    });
    for (TransferJob *job : transfers->jobs())
        addRow(job);
}

// Walks the layout rather than the hash, because the layout holds the display order. The stretch
// item has no widget, so the cast drops it.
QList<TransferRow *> TransferList::rows() const
{
    QList<TransferRow *> list;
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        if (auto *row = qobject_cast<TransferRow *>(m_rowsLayout->itemAt(i)->widget()))
            list.append(row);
    return list;
}

TransferRow *TransferList::rowOf(const TransferJob *job) const
{
    // Gives null for a job without a row.
    return m_rows.value(job);
}

void TransferList::announceDownload(const QString &localPath)
{
    const QFileInfo info(localPath);
    Toast *toast = Toasts::show(Toast::Success, i18n(QStringLiteral("下载完成")), info.fileName());
    // Without a toast there is nothing to hang the button on.
    if (!toast)
        return;
    // A folder download opens the folder itself, a file the folder holding it.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    // The folder is captured by value, since the click comes after this method has returned.
    toast->setAction(i18n(QStringLiteral("打开文件夹")),
                     [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

void TransferList::addRow(TransferJob *job)
{
    // A job that already has a row is ignored, so it can't get a second row or a second header
    // connection.
    if (m_rows.contains(job))
        return;
    auto *row = new TransferRow(m_transfers, job, m_rowsBox);
    m_rows.insert(job, row);
    // Inserts just before the trailing stretch: with two rows the count is 3, so the new row goes
    // to index 2, below both.
    m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
    connect(job, &TransferJob::changed, this, &TransferList::updateHeader);
    updateHeader();
}

void TransferList::removeRow(TransferJob *job)
{
    // Taking the entry out first keeps the header count right at once. Deletion is deferred
    // because the removal can start in a click on this row's own button, whose handler is still
    // running. An unknown job gives null and changes nothing.
    if (TransferRow *row = m_rows.take(job))
        row->deleteLater();
    updateHeader();
}

void TransferList::updateHeader()
{
    int active = 0;
    int failed = 0;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const TransferJob *job = it.value()->job();
        // A row may outlive its job for a while; it still counts in the total but not as active or
        // failed.
        if (!job)
            continue;
        active += job->isActive() ? 1 : 0;
        failed += job->state() == TransferJob::State::Failed ? 1 : 0;
    }
    // With three rows, one active and one failed, the untranslated text reads "传输 (3) · 进行中 1 · 失败
    // 1"; zero counts are left out.
    QString text = i18n(QStringLiteral("传输")) + QStringLiteral(" (%1)").arg(m_rows.size());
    if (active > 0)
        text += QStringLiteral(" · ") + i18n(QStringLiteral("进行中")) +
                QStringLiteral(" %1").arg(active);
    if (failed > 0)
        text += QStringLiteral(" · ") + i18n(QStringLiteral("失败")) +
                QStringLiteral(" %1").arg(failed);
    m_header->setText(text);
    setVisible(!m_rows.isEmpty());
}
