/*
 * Shows the progress of a FileTransfers object as a thin bar and a text label. Visibility follows
 * activeChanged, while progressChanged feeds show(), which bounds the fraction for the bar and has
 * rateText() build the label. The constructor also calls show() once with the current values, so a
 * widget created in mid-transfer need not wait for the next signal.
 */
#include "ui/term_view/transfer_progress.h"

#include "session/file_transfers.h"
#include "ui/term_view/monitor_format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <cmath>

TransferProgress::TransferProgress(FileTransfers *transfers, QWidget *parent)
    : QWidget(parent)
    , m_transfers(transfers)
    , m_bar(new QProgressBar(this))
    , m_rate(new QLabel(this))
{
    setObjectName(QStringLiteral("transferProgress"));
    m_bar->setObjectName(QStringLiteral("transferBar"));
    // The bar counts in thousandths, so a fraction of 0.1234 is shown as 123.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_bar->setStyleSheet(QStringLiteral(
        "QProgressBar{background:rgba(255,255,255,0.08);border:none;border-radius:3px;}"
        "QProgressBar::chunk{background:#2196F3;border-radius:3px;}"));
    m_rate->setObjectName(QStringLiteral("transferRate"));
    m_rate->setStyleSheet(QStringLiteral("color:#9E9E9E;font-size:10pt;"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 28, 0);
    row->setSpacing(8);
    row->addWidget(m_bar, 1);
    row->addWidget(m_rate);
    setVisible(transfers && transfers->isActive());
    if (!transfers)
        return;
    connect(transfers, &FileTransfers::activeChanged, this, &QWidget::setVisible);
    connect(transfers, &FileTransfers::progressChanged, this, &TransferProgress::show);
    show(transfers->fraction(), transfers->bytesPerSecond(), transfers->secondsLeft());
}

QString TransferProgress::rateText(qint64 bytesPerSecond, qint64 secondsLeft)
{
    QString text = MonitorFormat::formatBytes(bytesPerSecond) + QStringLiteral("/s");
    // 3725 seconds gives 1:02:05, 75 gives 1:15 and 42 gives 42 s; the leading part is not padded,
    // the later ones are padded to two digits.
    if (secondsLeft >= 0) {
        const QString left =
            secondsLeft >= 3600 ? QStringLiteral("%1:%2:%3")
                                      .arg(secondsLeft / 3600)
                                      .arg(secondsLeft / 60 % 60, 2, 10, QLatin1Char('0'))
                                      .arg(secondsLeft % 60, 2, 10, QLatin1Char('0'))
            : secondsLeft >= 60 ? QStringLiteral("%1:%2")
                                      .arg(secondsLeft / 60)
                                      .arg(secondsLeft % 60, 2, 10, QLatin1Char('0'))
                                : QStringLiteral("%1 s").arg(secondsLeft);
        text += QStringLiteral(" · ") + left;
    }
    return text;
}

void TransferProgress::show(double fraction, qint64 bytesPerSecond, qint64 secondsLeft)
{
    // NaN and infinity become 0 first, since clamp would let a NaN through and lround has no
    // meaningful result for it.
    const double bounded = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    m_bar->setValue(int(std::lround(bounded * 1000)));
    m_rate->setText(rateText(bytesPerSecond, secondsLeft));
}
