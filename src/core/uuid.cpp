/*
 * Makes random record identifiers and checks their text form.
 */
#include "core/uuid.h"

#include <QtGlobal>
#include <openssl/rand.h>

QString Uuid::create()
{
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        qFatal("random number generator failed"); // identities must never repeat
    // Keeps the low four bits and sets the high four: 0xAB becomes 0x4B.
    b[6] = (b[6] & 0x0F) | 0x40;                  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;                  // RFC 4122 variant
    static const char hex[] = "0123456789abcdef";
    QString out(36, Qt::Uninitialized);
    QChar *o = out.data();
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23; with 32
        // digits they fill all 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *o++ = u'-';
        *o++ = QLatin1Char(hex[b[i] >> 4]);
        *o++ = QLatin1Char(hex[b[i] & 0x0F]);
    }
    return out;
}

// Checks the form only: version and variant digits are not tested, and upper case is rejected.
bool Uuid::isCanonical(const QString &text)
{
    if (text.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}
