/*
 * Builds a row of three clickable groups of icons and figures and keeps their texts and colours in
 * step with a TermInfo. The constructor creates the labels, fixes their widths and connects the
 * signals; after that each change signal runs refresh, which reads all figures anew and repaints
 * every text label through MonitorFormat. A click builds a new content widget and hands it to
 * MonitorPopup, which owns it from then on. The session is held by a QPointer, so the strip can
 * outlive it and then falls back to placeholders.
 */
#include "ui/term_view/monitor_strip.h"

#include "core/translator.h"
#include "session/term_info.h"
#include "ui/term_view/big_files_popup.h"
#include "ui/term_view/cpu_popup.h"
#include "ui/term_view/monitor_format.h"
#include "ui/term_view/monitor_popup.h"
#include "ui/term_view/monitor_strip_item.h"
#include "ui/term_view/net_popup.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <algorithm>

namespace {

// Used both in the style sheet and for measuring; if the two differed, the fixed widths and the
// elided command would no longer match the drawn text.
constexpr int textPixels = 12;
// A long command line must not push the other figures out of the bar.
constexpr int commandMaxWidth = 160;

void paintLabel(QLabel *label, const QString &text, const QColor &color)
{
    label->setText(text);
    const QString style =
        QStringLiteral("color: %1; font-size: %2px;").arg(color.name()).arg(textPixels);
    // Setting a style sheet makes Qt restyle the label even when the text is the same, so
    // refreshes that leave the colour alone skip it.
    if (label->styleSheet() != style)
        label->setStyleSheet(style);
}

} // namespace

MonitorStrip::MonitorStrip(TermInfo *info, std::function<void()> startBigFileSearch,
                           QWidget *parent)
    : QWidget(parent)
    , m_info(info)
    , m_startBigFileSearch(std::move(startBigFileSearch))
    , m_cpuItem(new MonitorStripItem(i18n(QStringLiteral("CPU及内存概况")), this))
    , m_diskItem(new MonitorStripItem(i18n(QStringLiteral("大文件查找")), this))
    , m_netItem(new MonitorStripItem(i18n(QStringLiteral("服务器网络流量")), this))
{
    setObjectName(QStringLiteral("monitorStrip"));
    m_cpuItem->setObjectName(QStringLiteral("cpuItem"));
    m_diskItem->setObjectName(QStringLiteral("diskItem"));
    m_netItem->setObjectName(QStringLiteral("netItem"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(m_cpuItem);
    row->addWidget(m_diskItem);
    row->addWidget(m_netItem);

    // Spacing is explicit here: the process's name and share read as one
    // text with the load before them.
    auto *cpuRow = static_cast<QHBoxLayout *>(m_cpuItem->layout());
    // The cast is unchecked: MonitorStripItem has to come with a QHBoxLayout. The helpers append
    // to that layout, so the order of the calls below is the order on screen.
    cpuRow->setSpacing(0);
    addIcon(m_cpuItem, "cpuIcon", QStringLiteral("cpu"), 16);
    cpuRow->addSpacing(4);
    m_cpuLoad = addText(m_cpuItem, "cpuLoadLabel");
    m_cpuLoad->setMinimumWidth(40);
    // "100.0%" fills the 40 points; the bracket must not touch it.
    cpuRow->addSpacing(4);
    m_process = addText(m_cpuItem, "processLabel");
    m_processCpu = addText(m_cpuItem, "processCpuLabel");
    cpuRow->addSpacing(10);
    addIcon(m_cpuItem, "memoryIcon", QStringLiteral("cache1"), 16);
    cpuRow->addSpacing(4);
    m_memory = addText(m_cpuItem, "memoryLabel");

    addIcon(m_diskItem, "diskIcon", QStringLiteral("disk"), 16);
    m_disk = addText(m_diskItem, "diskLabel");

    addIcon(m_netItem, "uploadIcon", QStringLiteral("upbd"), 12);
    m_upload = addText(m_netItem, "uploadLabel");
    static_cast<QHBoxLayout *>(m_netItem->layout())->addSpacing(6);
    addIcon(m_netItem, "downloadIcon", QStringLiteral("down_bd"), 12);
    m_download = addText(m_netItem, "downloadLabel");

    // Each figure gets the width of its widest text, so a figure that
    // changes moves neither the icons nor the items under the pointer.
    QFont figureFont = font();
    // The labels get this size from their style sheet only when painted, so the measuring font
    // must be given it by hand.
    figureFont.setPixelSize(textPixels);
    const QFontMetrics metrics(figureFont);
    const auto widthOf = [&metrics](const char *text) {
        // A pixel of slack for rounding between the metrics and the style.
        return metrics.horizontalAdvance(QString::fromLatin1(text)) + 1;
    };
    m_cpuLoad->setFixedWidth(std::max(40, widthOf("100.00%")));
    // The bracket stays against the share whatever the name's length.
    m_process->setFixedWidth(widthOf("[ ") + commandMaxWidth + widthOf(" ]: "));
    // A short name leaves its spare room on the left, away from the share.
    m_process->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A process busy on several cores can show more than 100%, hence the room for four digits.
    m_processCpu->setFixedWidth(widthOf("9999.9%"));
    m_memory->setFixedWidth(widthOf("100.00%"));
    m_disk->setFixedWidth(widthOf("100%"));
    m_upload->setFixedWidth(widthOf("1023.99 KB"));
    m_download->setFixedWidth(widthOf("1023.99 KB"));

    connect(m_cpuItem, &MonitorStripItem::clicked, this, &MonitorStrip::openCpuPopup);
    connect(m_diskItem, &MonitorStripItem::clicked, this, &MonitorStrip::openBigFilesPopup);
    connect(m_netItem, &MonitorStripItem::clicked, this, &MonitorStrip::openNetPopup);
    // Without a session there is nothing to follow, and the strip keeps the placeholders from the
    // single refresh below.
    if (info)
        connect(info, &TermInfo::changed, this, &MonitorStrip::refresh);
    // Fills the labels at once, so they are not blank until the first change signal.
    refresh();
}

QLabel *MonitorStrip::addIcon(MonitorStripItem *item, const char *objectName, const QString &image,
                              int size)
{
    auto *label = new QLabel(item);
    label->setObjectName(QString::fromLatin1(objectName));
    // Drawn from the 64 px image at the screen's density so it stays sharp.
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap(QStringLiteral(":/static/img/%1.png").arg(image));
    if (!pixmap.isNull()) {
        // At a ratio of 1.5 a 16 point icon is scaled to 24 pixels; setting the ratio on the
        // pixmap then makes it draw at 16 points again.
        pixmap =
            pixmap.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
        label->setPixmap(pixmap);
    }
    // The size is fixed even when the image failed to load, so the figures beside it stay in
    // place.
    label->setFixedSize(size, size);
    item->layout()->addWidget(label);
    return label;
}

QLabel *MonitorStrip::addText(MonitorStripItem *item, const char *objectName)
{
    auto *label = new QLabel(item);
    label->setObjectName(QString::fromLatin1(objectName));
    // The process name comes from the server; with automatic detection QLabel could render markup
    // in it as rich text.
    label->setTextFormat(Qt::PlainText);
    item->layout()->addWidget(label);
    return label;
}

// Reads everything from the session on each call and keeps nothing between calls, so it may run at
// any time, also after the session is gone.
void MonitorStrip::refresh()
{
    const QColor grey = MonitorFormat::greyColor();
    // Figures of a connection that went stay readable but lose their load
    // colours, so nobody takes them for the server's state now.
    const bool stale = m_info && m_info->stale();
    const auto paint = [stale, grey](QLabel *label, const QString &text, const QColor &color) {
        paintLabel(label, text, stale ? grey : color);
    };
    setToolTip(stale ? i18n(QStringLiteral("连接已断开，数据已过时")) : QString());
    const ParsedData data = m_info ? m_info->parsedData() : ParsedData();
    paint(m_cpuLoad, MonitorFormat::cpuText(data.cpu), MonitorFormat::cpuColor(data.cpu));

    const QStringList columns = m_info ? m_info->columns() : QStringList();
    if (columns.isEmpty()) {
        paint(m_process, QStringLiteral("-"), grey);
        paint(m_processCpu, QStringLiteral("-"), grey);
    } else {
        // On the first refresh the label has no style sheet yet, so its own font could still have
        // another size and the command would be cut at the wrong place.
        QFont font = m_process->font();
        font.setPixelSize(textPixels);
        const QString command =
            QFontMetrics(font).elidedText(columns.value(11), Qt::ElideRight, commandMaxWidth);
        paint(m_process, QStringLiteral("[ ") + command + QStringLiteral(" ]: "), grey);
        // value() returns an empty string when the row has fewer columns, where indexing would be
        // out of range. The empty share then has no number and is painted grey.
        const QString share = columns.value(8);
        paint(m_processCpu, share + QLatin1Char('%'),
              MonitorFormat::loadColor(MonitorFormat::percentValue(share)));
    }

    const QString memory = MonitorFormat::getMemory(data.memory);
    paint(m_memory, memory + QLatin1Char('%'),
          MonitorFormat::loadColor(MonitorFormat::percentValue(memory)));

    const QString disk = MonitorFormat::getDisk(m_info ? m_info->disks() : QList<DiskUsage>());
    // The disk text already carries its sign: "81%" is shown as it is, read back as 81 and painted
    // red, being above 80.
    paint(m_disk, disk, MonitorFormat::loadColor(MonitorFormat::percentValue(disk)));

    const std::optional<NetTraffic> net = m_info ? m_info->net() : std::nullopt;
    // Rates are no share of a limit, so they have no load colour and stay grey in either state.
    paint(m_upload, MonitorFormat::rateText(net, &NetTraffic::transmittedRate), grey);
    paint(m_download, MonitorFormat::rateText(net, &NetTraffic::receivedRate), grey);
}

// Each call makes a new widget, so popups opened one after another never share content.
CpuPopup *MonitorStrip::cpuWidget() const
{
    return new CpuPopup(m_info);
}

BigFilesPopup *MonitorStrip::diskWidget() const
{
    return new BigFilesPopup(m_info);
}

NetPopup *MonitorStrip::netWidget() const
{
    return new NetPopup(m_info);
}

// Unlike the other two, this popup does not take the keyboard focus, so opening it leaves typing
// where it was.
MonitorPopup *MonitorStrip::openCpuPopup()
{
    return MonitorPopup::showPopup(this, cpuWidget());
}

MonitorPopup *MonitorStrip::openBigFilesPopup()
{
    // The search runs on its own; the popup shows the previous list until
    // the new one arrives.
    if (m_startBigFileSearch)
        m_startBigFileSearch();
    MonitorPopup *popup = MonitorPopup::showPopup(this, diskWidget());
    // The content must already be in the popup and shown before it can take the focus. Once it has
    // it, moving the focus elsewhere in the window closes the popup.
    popup->focusContent();
    return popup;
}

MonitorPopup *MonitorStrip::openNetPopup()
{
    MonitorPopup *popup = MonitorPopup::showPopup(this, netWidget());
    // Taking the focus here also lets the popup remember the widget that had it and give it back
    // on closing.
    popup->focusContent();
    return popup;
}
