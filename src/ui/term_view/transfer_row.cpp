/*
 * Shows one transfer job and offers the actions its state allows. The constructor wires the
 * buttons to the job or to FileTransfers; the handlers don't touch the row themselves. The job's
 * changed signal leads to refresh, which recomputes texts, bar and button visibility from the job
 * alone, so the row keeps no state of its own. Both the job and the transfers are held weakly and
 * checked before use.
 */
#include "ui/term_view/transfer_row.h"

#include "core/notices.h"
#include "core/translator.h"
#include "session/file_transfers.h"
#include "session/transfer_job.h"
#include "ui/term_view/monitor_format.h"
#include "ui/term_view/transfer_progress.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <cmath>

namespace {

// The text doubles as the tooltip; a caller whose text is only a symbol sets its own tooltip
// afterwards.
QToolButton *rowButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(text);
    button->setToolTip(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton{color:#BDBDBD;font-size:9pt;padding:0 3px;}"
                                         "QToolButton:hover{color:white;}"));
    return button;
}

} // namespace

// The job must not be null, since its changed signal is connected here. Null transfers are
// tolerated: resume and remove then do nothing.
TransferRow::TransferRow(FileTransfers *transfers, TransferJob *job, QWidget *parent)
    : QWidget(parent)
    , m_transfers(transfers)
    , m_job(job)
    , m_name(new QLabel(this))
    , m_status(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_pause(rowButton(i18n(QStringLiteral("暂停")), QStringLiteral("transferPause"), this))
    , m_resume(rowButton(i18n(QStringLiteral("继续")), QStringLiteral("transferResume"), this))
    , m_cancel(rowButton(i18n(QStringLiteral("取消")), QStringLiteral("transferCancel"), this))
    , m_remove(rowButton(QStringLiteral("✕"), QStringLiteral("transferRemove"), this))
    , m_details(rowButton(i18n(QStringLiteral("详情")), QStringLiteral("transferSkipped"), this))
{
    setObjectName(QStringLiteral("transferRow"));
    m_remove->setToolTip(i18n(QStringLiteral("移除")));
    m_name->setObjectName(QStringLiteral("transferName"));
    m_name->setStyleSheet(QStringLiteral("color:#E0E0E0;font-size:9pt;"));
    m_status->setObjectName(QStringLiteral("transferStatus"));
    m_status->setStyleSheet(QStringLiteral("color:#9E9E9E;font-size:9pt;"));
    // A failure's reason is shown whole, never cut.
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The bar counts in thousandths, which moves more smoothly than whole percents; refresh scales
    // the fraction to match.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    m_bar->setStyleSheet(QStringLiteral(
        "QProgressBar{background:rgba(255,255,255,0.08);border:none;border-radius:2px;}"
        "QProgressBar::chunk{background:#2196F3;border-radius:2px;}"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(12, 2, 8, 2);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(1);
    grid->addWidget(m_name, 0, 0);
    grid->addWidget(m_pause, 0, 1);
    grid->addWidget(m_resume, 0, 2);
    grid->addWidget(m_cancel, 0, 3);
    grid->addWidget(m_details, 0, 4);
    grid->addWidget(m_remove, 0, 5);
    // The bar and the status each span all six columns, below the name and the five buttons.
    grid->addWidget(m_bar, 1, 0, 1, 6);
    grid->addWidget(m_status, 2, 0, 1, 6);
    grid->setColumnStretch(0, 1);

    connect(m_pause, &QToolButton::clicked, this, [this] {
        if (m_job)
            m_job->pause();
    });
    connect(m_resume, &QToolButton::clicked, this, [this] {
        // Resuming goes through FileTransfers, while pause and cancel act on the job directly.
        if (m_transfers && m_job)
            m_transfers->resume(m_job);
    });
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        if (m_job)
            m_job->cancel();
    });
    connect(m_remove, &QToolButton::clicked, this, [this] {
        // This can lead to the row's own removal while the click is still being handled, so
        // nothing may touch the row after this call.
        if (m_transfers && m_job)
            m_transfers->removeJob(m_job);
    });
    connect(m_details, &QToolButton::clicked, this, [this] {
        if (m_job)
            Notices::showAlert(i18n(QStringLiteral("已跳过的条目")), skippedText(m_job));
    });
    connect(job, &TransferJob::changed, this, &TransferRow::refresh);
    // Fills the row at once, without waiting for the first change of the job.
    refresh();
}

// Builds the status line from the job's state. It is static and reads only the job, which must not
// be null.
QString TransferRow::statusText(const TransferJob *job)
{
    using State = TransferJob::State;
    // Rounds down, so 0.999 shows 99 % and not 100 % too early. The tiny addend makes up for
    // floating-point error: 0.29 * 100 comes out just below 29 and would otherwise show as 28.
    const QString percent =
        QStringLiteral("%1 %").arg(int(std::floor(job->fraction() * 100.0 + 1e-9)));
    switch (job->state()) {
    case State::Queued:
        return i18n(QStringLiteral("等待中"));
    case State::Running:
        // Without a known total there is no meaningful percentage or time left, so the bytes moved
        // so far are shown instead; -1 makes rateText leave the time out.
        if (job->total() <= 0)
            return MonitorFormat::formatBytes(job->done()) + QStringLiteral(" · ") +
                   TransferProgress::rateText(job->bytesPerSecond(), -1);
        return percent + QStringLiteral(" · ") +
               TransferProgress::rateText(job->bytesPerSecond(), job->secondsLeft());
    case State::Paused:
        return i18n(QStringLiteral("已暂停")) + QLatin1Char(' ') + percent;
    case State::Cancelled:
        return i18n(QStringLiteral("已取消")) + QLatin1Char(' ') + percent;
    case State::Done:
        // A note, if the job has one, follows the word for done after a dot.
        return job->note().isEmpty()
                   ? i18n(QStringLiteral("完成"))
                   : i18n(QStringLiteral("完成")) + QStringLiteral(" · ") + job->note();
    case State::Failed:
        return i18n(QStringLiteral("失败")) + QStringLiteral(": ") + job->error();
    case State::Skipped:
        return i18n(QStringLiteral("已跳过"));
    }
    // Reached only for a value outside the cases above; there is no default label, so a compiler
    // can warn when a new state isn't handled.
    return QString();
}

// One line per skipped entry, joined without a trailing newline; no entries give an empty string.
QString TransferRow::skippedText(const TransferJob *job)
{
    QStringList lines;
    for (const TransferJob::SkippedEntry &entry : job->skippedEntries())
        lines.append(entry.path + QStringLiteral(": ") + entry.reason);
    return lines.join(QLatin1Char('\n'));
}

// Brings every part of the row in line with the job. It runs from the constructor and on each
// change, so it must be cheap and safe to repeat.
void TransferRow::refresh()
{
    // Once the job is gone the row keeps what it last showed.
    if (!m_job)
        return;
    const QString arrow =
        m_job->kind() == TransferJob::Kind::Upload ? QStringLiteral("↑ ") : QStringLiteral("↓ ");
    m_name->setText(arrow + m_job->name());
    // The tooltip holds the destination: the remote path for an upload, the local path for a
    // download.
    m_name->setToolTip(m_job->kind() == TransferJob::Kind::Upload ? m_job->remotePath()
                                                                  : m_job->localPath());
    m_status->setText(statusText(m_job));
    // The fraction is clamped first, so an out-of-range value can't push the bar past its ends.
    // 0.4567 becomes 457 of 1000.
    m_bar->setValue(int(std::lround(std::clamp(m_job->fraction(), 0.0, 1.0) * 1000)));
    using State = TransferJob::State;
    const State state = m_job->state();
    // A job with an empty remote path is treated as unpacking and gets no pause, cancel or resume
    // button, whatever its state.
    const bool unpack = m_job->remotePath().isEmpty();
    m_pause->setVisible(!unpack && (state == State::Running || state == State::Queued));
    m_cancel->setVisible(!unpack && (state == State::Running || state == State::Queued));
    // Whether a stopped job can go on is the job's own decision, not derived from the state here.
    m_resume->setVisible(!unpack && m_job->canResume());
    // An active job can't be removed from its row; it has to stop being active first.
    m_remove->setVisible(!m_job->isActive());
    m_details->setVisible(!m_job->skippedEntries().isEmpty());
    // Paused and cancelled jobs keep the bar to show how far they got. Queued, done, failed and
    // skipped ones are described by the status text alone.
    m_bar->setVisible(state == State::Running || state == State::Paused ||
                      state == State::Cancelled);
}
