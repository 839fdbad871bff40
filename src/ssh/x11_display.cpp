/*
 * Splits a DISPLAY value into host, display number and screen, giving nullopt when a part is
 * malformed, and builds the local socket path from the number.
 */
#include "ssh/x11_display.h"

std::optional<X11Display> X11Display::parse(const QString &display)
{
    // The last colon counts, since an IPv6 host has its own: "[::1]:10.2" gives host "::1", number
    // 10 and screen 2.
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    X11Display result;
    result.host = display.left(colon);
    if (result.host == u"unix")
        result.host.clear();
    if (result.host.startsWith(u'/'))
        return std::nullopt; // a launchd socket path: not ours to guess
    if (result.host.startsWith(u'[') && result.host.endsWith(u']'))
        result.host = result.host.mid(1, result.host.size() - 2);
    const QString rest = display.mid(colon + 1);
    const qsizetype dot = rest.indexOf(u'.');
    bool ok = false;
    result.number = rest.left(dot < 0 ? rest.size() : dot).toInt(&ok);
    // 59535 is the highest number whose TCP port, 6000 + 59535 = 65535, still fits 16 bits.
    if (!ok || result.number < 0 || result.number > 59535)
        return std::nullopt;
    if (dot >= 0) {
        result.screen = rest.mid(dot + 1).toInt(&ok);
        if (!ok || result.screen < 0)
            return std::nullopt;
    }
    return result;
}

QString X11Display::socketPath() const
{
    return QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
}
