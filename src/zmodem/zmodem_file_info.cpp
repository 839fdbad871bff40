/*
 * Turns a file's description into the text of a ZFILE sub-packet and back. encode fills unset
 * fields with defaults, while parse leaves a numeric field unset when it is absent, malformed or
 * negative, so a round trip can turn an unset length into 0.
 */
#include "zmodem/zmodem_file_info.h"

#include <QList>

QByteArray ZmodemFileInfo::encode() const
{
    QByteArray out = pathName;
    out.append('\0');
    out.append(QByteArray::number(length.value_or(0)));
    out.append(' ');
    out.append(QByteArray::number(modificationTime.value_or(0), 8));
    out.append(' ');
    out.append(QByteArray::number(mode.value_or(0), 8));
    // The fixed 0 holds the serial number's place; parse passes over index 3.
    out.append(" 0 ");
    out.append(QByteArray::number(filesRemaining.value_or(1)));
    out.append(' ');
    out.append(QByteArray::number(bytesRemaining.value_or(length.value_or(0))));
    out.append('\0');
    return out;
}

std::optional<ZmodemFileInfo> ZmodemFileInfo::parse(const QByteArray &subPacket)
{
    const qsizetype nul = subPacket.indexOf('\0');
    ZmodemFileInfo info;
    info.pathName = nul < 0 ? subPacket : subPacket.left(nul);
    if (info.pathName.isEmpty())
        return std::nullopt;
    if (nul < 0)
        return info;
    QByteArray rest = subPacket.mid(nul + 1);
    const qsizetype end = rest.indexOf('\0');
    if (end >= 0)
        rest.truncate(end);
    // Runs of spaces collapse first, so a doubled space cannot shift the indexes below. An empty
    // rest gives one empty field, which fails to convert and stays unset.
    const QList<QByteArray> fields = rest.simplified().split(' ');
    auto field = [&fields](int index, int base) -> std::optional<qint64> {
        if (index >= fields.size())
            return std::nullopt;
        bool ok = false;
        const qint64 value = fields[index].toLongLong(&ok, base);
        if (!ok || value < 0)
            return std::nullopt;
        return value;
    };
    info.length = field(0, 10);
    info.modificationTime = field(1, 8);
    // The mask keeps the value within a non-negative int; octal 100644 passes unchanged.
    if (const auto mode = field(2, 8))
        info.mode = int(*mode & 0x7fffffff);
    if (const auto files = field(4, 10))
        info.filesRemaining = int(*files & 0x7fffffff);
    info.bytesRemaining = field(5, 10);
    return info;
}
