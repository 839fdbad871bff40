#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Entries of an X authority file (~/.Xauthority, or what `xauth generate`
// wrote): big-endian family, then address, display number, protocol name
// and data, each a 16-bit length and its bytes.
class XAuthority
{
public:
    struct Entry
    {
        quint16 family = 0;
        QByteArray address;
        QByteArray number;
        QByteArray name;
        QByteArray data;
    };
    static constexpr quint16 kFamilyLocal = 256;
    static constexpr quint16 kFamilyWild = 65535;

    // Stops at the first truncated entry; what came before it stands.
    static QList<Entry> parse(const QByteArray &file);
    // The MIT-MAGIC-COOKIE-1 data for display number on this host (a local
    // entry for hostName, or a wildcard one).
    static std::optional<QByteArray> cookieFor(const QList<Entry> &entries, int number,
                                               const QString &hostName);
};
