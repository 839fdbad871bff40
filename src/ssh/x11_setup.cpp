/*
 * Checks the authorization that opens an X11 client's byte stream and swaps in the real one. The
 * caller passes everything received so far and calls again with a longer buffer after NeedMore;
 * *out is written only on Rewritten and *error only on Refused.
 */
#include "ssh/x11_setup.h"

namespace {

qsizetype padded(qsizetype n)
{
    // Rounds up to a multiple of four, as X11 pads these fields: 18 becomes 20, 16 stays 16.
    return (n + 3) & ~qsizetype(3);
}

} // namespace

X11Setup::Result X11Setup::rewrite(const QByteArray &buffer, const QByteArray &fakeName,
                                   const QByteArray &fakeData, const QByteArray &realName,
                                   const QByteArray &realData, QByteArray *out, QString *error)
{
    if (buffer.isEmpty())
        return Result::NeedMore;
    const char order = buffer[0];
    if (order != 'B' && order != 'l') {
        *error = QStringLiteral("not an X11 connection setup");
        return Result::Refused;
    }
    if (buffer.size() < 12)
        return Result::NeedMore;
    const bool big = order == 'B';
    const auto u16 = [&](qsizetype at) {
        const quint8 a = quint8(buffer[at]), b = quint8(buffer[at + 1]);
        return qsizetype(big ? (a << 8) | b : (b << 8) | a);
    };
    // Both lengths exclude padding. An 18-byte name with 16 bytes of data makes a total of 12 + 20
    // + 16 = 48.
    const qsizetype nameLength = u16(6);
    const qsizetype dataLength = u16(8);
    const qsizetype total = 12 + padded(nameLength) + padded(dataLength);
    // The limit applies to the bytes gathered while the setup is still incomplete.
    if (buffer.size() < total)
        return buffer.size() > kMaxSetup
                   ? (*error = QStringLiteral("X11 setup too long"), Result::Refused)
                   : Result::NeedMore;
    const QByteArray name = buffer.mid(12, nameLength);
    const QByteArray data = buffer.mid(12 + padded(nameLength), dataLength);
    if (name != fakeName || data != fakeData) {
        *error = QStringLiteral("X11 connection with a wrong authorization");
        return Result::Refused;
    }
    const auto put16 = [&](QByteArray &to, qsizetype value) {
        const char hi = char((value >> 8) & 0xFF), lo = char(value & 0xFF);
        to.append(big ? hi : lo);
        to.append(big ? lo : hi);
    };
    // The first six bytes stay as the client sent them. The new lengths follow in the client's own
    // byte order, because the X server reads the whole message by that first byte.
    QByteArray setup = buffer.left(6);
    put16(setup, realName.size());
    put16(setup, realData.size());
    setup.append(buffer.mid(10, 2));
    setup.append(realName);
    setup.append(QByteArray(padded(realName.size()) - realName.size(), '\0'));
    setup.append(realData);
    setup.append(QByteArray(padded(realData.size()) - realData.size(), '\0'));
    *out = setup + buffer.mid(total);
    return Result::Rewritten;
}
