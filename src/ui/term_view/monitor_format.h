#pragma once

#include "session/disk_usage.h"
#include "session/monitor_figures.h"

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

class TermInfo;

// The texts and colours of the monitor figures, shared by the strip and the
// popups. Pure functions of the values, so every edge case is a table row.
class MonitorFormat
{
public:
    // 1024-based, two decimals, KB below 1 MiB (a negative rate too), then
    // MB, GB and TB: 512 → "0.50 KB", 5 × 1024³ → "5.00 GB".
    static QString formatBytes(qint64 bytes);

    // The whole CPU load rounded to two decimals; 0 when missing.
    static double getCpu(std::optional<double> allCpu);
    // getCpu as the strip shows it: "3.0%", "30.01%".
    static QString cpuText(std::optional<double> allCpu);

    // The strip's CPU text of a cycle's figures: "-" while they are pending
    // (a `top` that just started), otherwise cpuText of the whole load.
    static QString cpuText(const std::optional<CpuFigures> &cpu);
    // The load colour of that text, grey while pending.
    static QColor cpuColor(const std::optional<CpuFigures> &cpu);

    // One rate of "net" as shown: formatBytes, or "-" without "net", while
    // the rate waits for a second reading of the interface, and for a
    // negative step (no rate at all).
    static QString rateText(const std::optional<NetTraffic> &net, qint64 NetTraffic::*rate);

    // The used share of memory with two decimals ("19.45"), "-" when a
    // figure is missing, is no number, or the total is 0.
    static QString getMemory(const std::optional<MemoryFigures> &memory);
    static QString getMemory(const TermInfo &info);

    // The Use% text of the first disk row ("81%"), "-" without rows.
    static QString getDisk(const QList<DiskUsage> &disks);

    // The shortest decimal text that reads back as value, always with at
    // least one decimal digit: 3 → "3.0", 98.1 → "98.1", 30.01 → "30.01".
    static QString decimalText(double value);

    // The number in a figure text, a trailing "%" allowed ("81%", "12.5");
    // nothing for "-", "" and other non-numbers.
    static std::optional<double> percentValue(const QString &text);

    // Material colours by load: up to 30 green, up to 50 green accent, up to
    // 80 red accent, above red; no number grey.
    static QColor loadColor(std::optional<double> percent);
    static QColor greyColor();
};
