#include "ssh/x_authority.h"

QList<XAuthority::Entry> XAuthority::parse(const QByteArray &file)
{
    QList<Entry> entries;
    qsizetype at = 0;
    const auto u16 = [&](quint16 *out) {
        if (at + 2 > file.size())
            return false;
        *out = quint16((quint8(file[at]) << 8) | quint8(file[at + 1]));
        at += 2;
        return true;
    };
    const auto field = [&](QByteArray *out) {
        quint16 length = 0;
        if (!u16(&length) || at + length > file.size())
            return false;
        *out = file.mid(at, length);
        at += length;
        return true;
    };
    while (at < file.size()) {
        Entry entry;
        if (!u16(&entry.family) || !field(&entry.address) || !field(&entry.number) ||
            !field(&entry.name) || !field(&entry.data))
            break;
        entries.append(entry);
    }
    return entries;
}

std::optional<QByteArray> XAuthority::cookieFor(const QList<Entry> &entries, int number,
                                                const QString &hostName)
{
    const QByteArray wantNumber = QByteArray::number(number);
    for (const Entry &entry : entries) {
        if (entry.name != "MIT-MAGIC-COOKIE-1" || entry.number != wantNumber)
            continue;
        if (entry.family == kFamilyWild ||
            (entry.family == kFamilyLocal && entry.address == hostName.toLocal8Bit()))
            return entry.data;
    }
    return std::nullopt;
}
