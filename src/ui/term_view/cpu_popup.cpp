/*
 * Shows a session's processor, memory and task figures in three rows of five cells. The
 * constructor builds the empty rows, and refresh fills them from a fresh copy of the session's
 * data whenever the session or the interface language changes. Missing figures become
 * placeholders, so the popup also works without a session.
 */
#include "ui/term_view/cpu_popup.h"

#include "core/translator.h"
#include "session/term_info.h"
#include "ui/hosts/panel_info.h"
#include "ui/term_view/monitor_format.h"

#include <QVBoxLayout>

namespace {

QString percent(double value)
{
    return MonitorFormat::decimalText(value) + QLatin1Char('%');
}

} // namespace

CpuPopup::CpuPopup(TermInfo *info, QWidget *parent)
    : QWidget(parent)
    , m_info(info)
    , m_cpuRow(new PanelInfo({}, this))
    , m_memoryRow(new PanelInfo({}, this))
    , m_tasksRow(new PanelInfo({}, this))
{
    setObjectName(QStringLiteral("cpuPopup"));
    setFixedSize(popupWidth, popupHeight);
    m_cpuRow->setObjectName(QStringLiteral("cpuRow"));
    m_memoryRow->setObjectName(QStringLiteral("memoryRow"));
    m_tasksRow->setObjectName(QStringLiteral("tasksRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // The only stretch stands above the rows, so spare height gathers there and the rows sit at
    // the bottom.
    column->addStretch(1);
    column->addWidget(m_cpuRow);
    column->addWidget(m_memoryRow);
    column->addWidget(m_tasksRow);

    if (info) {
        connect(info, &TermInfo::changed, this, &CpuPopup::refresh);
        // deleteLater waits for the event loop. Until then m_info is already null, and a refresh
        // would show placeholders instead of reading a dead session.
        connect(info, &QObject::destroyed, this, &QObject::deleteLater);
    }
    // The captions are translated inside refresh, so a new language needs the cells to be built
    // again.
    connect(&Translator::instance(), &Translator::localeChanged, this, &CpuPopup::refresh);
    refresh();
}

void CpuPopup::refresh()
{
    const ParsedData data = m_info ? m_info->parsedData() : ParsedData();
    const QStringList columns = m_info ? m_info->columns() : QStringList();
    const QString notAvailable = QStringLiteral("N/A");
    const QString none = QStringLiteral("-");

    // Tells two gaps apart: "N/A" when there are no processor figures, "-" when they exist but are
    // still pending. The member pointer picks the field, so the three times share one rule.
    const auto cpuTime = [&](double CpuFigures::*field) {
        if (data.cpu && data.cpu->pending)
            return none;
        return data.cpu ? percent((*data.cpu).*field) : notAvailable;
    };
    // The last cell takes its figure from column 8 and its caption from column 11. value() gives
    // an empty string past the end, so a list of nine columns shows the figure with an empty
    // caption.
    m_cpuRow->setCells({
        {QStringLiteral("CPU"), i18n(QStringLiteral("核心处理器"))},
        {cpuTime(&CpuFigures::idleTime), i18n(QStringLiteral("空闲"))},
        {cpuTime(&CpuFigures::userTime), i18n(QStringLiteral("用户进程占用"))},
        {cpuTime(&CpuFigures::systemTime), i18n(QStringLiteral("系统进程占用"))},
        columns.isEmpty() ? PanInfoModel{none, none}
                          : PanInfoModel{columns.value(8) + QLatin1Char('%'), columns.value(11)},
    });

    const auto memory = [&](QString MemoryFigures::*field) {
        return data.memory ? (*data.memory).*field : notAvailable;
    };
    m_memoryRow->setCells({
        {QStringLiteral("Cache"), i18n(QStringLiteral("内存")) + QStringLiteral(" (M)")},
        {memory(&MemoryFigures::total), i18n(QStringLiteral("总内存"))},
        {memory(&MemoryFigures::available), i18n(QStringLiteral("可用内存"))},
        {memory(&MemoryFigures::used), i18n(QStringLiteral("已使用"))},
        {memory(&MemoryFigures::buffCache), i18n(QStringLiteral("缓存内存"))},
    });

    // A count of 0 is shown as "0"; "N/A" appears only when the counts as a whole are absent.
    const auto tasks = [&](qint64 TaskCounts::*field) {
        return data.tasks ? QString::number((*data.tasks).*field) : notAvailable;
    };
    m_tasksRow->setCells({
        {QStringLiteral("Tasks"), i18n(QStringLiteral("任务"))},
        {tasks(&TaskCounts::total), i18n(QStringLiteral("总任务数量"))},
        {tasks(&TaskCounts::running), i18n(QStringLiteral("正在运行"))},
        {tasks(&TaskCounts::sleeping), i18n(QStringLiteral("休眠"))},
        {tasks(&TaskCounts::zombie), i18n(QStringLiteral("僵尸"))},
    });
}
