/*
 * Converts CPU, memory, disk and traffic readings into display texts and picks colours by load.
 * Outside the CPU path the text comes first: percentValue reads the number back out of it and
 * loadColor turns that number into a colour. cpuText and cpuColor both start from getCpu, so they
 * judge the same rounded value. Unusable input ends as "-" or grey, except that a missing CPU load
 * counts as 0.
 */
#include "ui/term_view/monitor_format.h"

#include "session/term_info.h"

#include <charconv>
#include <cmath>

// The unit is chosen from the unrounded count, so 1,048,575 bytes still reads "1024.00 KB".
QString MonitorFormat::formatBytes(qint64 bytes)
{
    constexpr double kib = 1024.0;
    constexpr qint64 mib = 1024LL * 1024;
    constexpr qint64 gib = mib * 1024;
    constexpr qint64 tib = gib * 1024;
    const double n = double(bytes);
    if (bytes < mib)
        return QString::number(n / kib, 'f', 2) + QStringLiteral(" KB");
    if (bytes < gib)
        return QString::number(n / double(mib), 'f', 2) + QStringLiteral(" MB");
    if (bytes < tib)
        return QString::number(n / double(gib), 'f', 2) + QStringLiteral(" GB");
    return QString::number(n / double(tib), 'f', 2) + QStringLiteral(" TB");
}

double MonitorFormat::getCpu(std::optional<double> allCpu)
{
    if (!allCpu || !std::isfinite(*allCpu))
        return 0;
    // 30.014 becomes 3001.4, rounds to 3001 and comes back as 30.01.
    return std::round(*allCpu * 100.0) / 100.0;
}

QString MonitorFormat::cpuText(std::optional<double> allCpu)
{
    return decimalText(getCpu(allCpu)) + QLatin1Char('%');
}

QString MonitorFormat::cpuText(const std::optional<CpuFigures> &cpu)
{
    if (cpu && cpu->pending)
        return QStringLiteral("-");
    // Without figures getCpu supplies 0 here, so the text is "0.0%"; "-" is kept for pending ones.
    return cpuText(cpu ? std::optional<double>(cpu->allCpu) : std::nullopt);
}

QColor MonitorFormat::cpuColor(const std::optional<CpuFigures> &cpu)
{
    if (cpu && cpu->pending)
        return greyColor();
    return loadColor(getCpu(cpu ? std::optional<double>(cpu->allCpu) : std::nullopt));
}

QString MonitorFormat::rateText(const std::optional<NetTraffic> &net, qint64 NetTraffic::*rate)
{
    if (!net || net->ratesPending || (*net).*rate < 0)
        return QStringLiteral("-");
    return formatBytes((*net).*rate);
}

QString MonitorFormat::getMemory(const std::optional<MemoryFigures> &memory)
{
    const QString none = QStringLiteral("-");
    if (!memory || memory->total.isEmpty() || memory->available.isEmpty())
        return none;
    bool totalOk = false;
    bool availableOk = false;
    const double total = memory->total.toDouble(&totalOk);
    const double available = memory->available.toDouble(&availableOk);
    // A server that reports no memory at all must not turn into "inf" or "nan".
    if (!totalOk || !availableOk || total == 0 || !std::isfinite(total) ||
        !std::isfinite(available))
        return none;
    // A total of 16000 with 12888 available gives 3112 / 16000, so "19.45"; the caller adds the
    // percent sign.
    return QString::number((total - available) / total * 100.0, 'f', 2);
}

QString MonitorFormat::getMemory(const TermInfo &info)
{
    return getMemory(info.parsedData().memory);
}

QString MonitorFormat::getDisk(const QList<DiskUsage> &disks)
{
    if (disks.isEmpty() || disks.first().usePercentage.isEmpty())
        return QStringLiteral("-");
    return disks.first().usePercentage;
}

QString MonitorFormat::decimalText(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("-");
    // Fixed notation without a precision is the shortest text that reads
    // back as the same double, so 30.01 stays "30.01" and not 30.0099….
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the length has to come from result.ptr.
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

std::optional<double> MonitorFormat::percentValue(const QString &text)
{
    QString number = text.trimmed();
    // Trimming comes first so that the sign is the last character even in "81% ".
    if (number.endsWith(QLatin1Char('%')))
        number.chop(1);
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QColor MonitorFormat::loadColor(std::optional<double> percent)
{
    // NaN fails every comparison below and would come out red.
    if (!percent || std::isnan(*percent))
        return greyColor();
    if (*percent <= 30)
        return QColor(0x4C, 0xAF, 0x50); // green
    if (*percent <= 50)
        return QColor(0x69, 0xF0, 0xAE); // green accent
    if (*percent <= 80)
        return QColor(0xFF, 0x52, 0x52); // red accent
    return QColor(0xF4, 0x43, 0x36);     // red
}

QColor MonitorFormat::greyColor()
{
    return QColor(0x9E, 0x9E, 0x9E);
}
