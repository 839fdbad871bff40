/*
 * Holds one mounted file system's figures as a plain value that can be compared, printed and
 * stored in a QVariant.
 */
#pragma once

#include <QMetaType>
#include <QString>

// One row of `df` output (sizes in 1K blocks).
struct DiskUsage
{
    QString device;
    qint64 blocks = 0;
    qint64 used = 0;
    qint64 available = 0;
    QString usePercentage; // "37%", the sign included
    QString mountedOn;

    QString toString() const
    {
        // The last two texts go in together, so %6 is not searched for inside a mount's percentage
        // text.
        return QStringLiteral("Device: %1, Blocks: %2, Used: %3, Available: %4, Use%: %5, "
                              "Mounted On: %6")
            .arg(device)
            .arg(blocks)
            .arg(used)
            .arg(available)
            .arg(usePercentage, mountedOn);
    }
    bool operator==(const DiskUsage &) const = default;
};

Q_DECLARE_METATYPE(DiskUsage)
