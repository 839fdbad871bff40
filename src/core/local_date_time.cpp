/*
 * Keeps a local wall-clock time as one count of microseconds since 1970-01-01 00:00 on that same
 * clock, with no zone stored. Values come in from the system clock, from Qt dates or from ISO 8601
 * style text, and all end up in m_usecs. The readers split that count back into date, time and
 * leftover microseconds. QTime and QDateTime stop at milliseconds, so the last three digits travel
 * separately and are added back after a conversion.
 */
#include "core/local_date_time.h"

#include <QTimeZone>
#include <chrono>

namespace {

constexpr qint64 kUsecsPerDay = 86400LL * 1000 * 1000;
constexpr qint64 kJulianDayOf1970 = 2440588;

// Rounds towards minus infinity where plain division rounds towards zero, so times before 1970
// land on the right day: floorDiv(-1, 1000) is -1, not 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// A small cursor over the text being parsed; every reader fails softly.
class Cursor
{
public:
    explicit Cursor(QStringView text)
        : m_text(text)
    {}
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }
    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Exactly n decimal digits.
    std::optional<int> digits(int n)
    {
        if (m_pos + n > m_text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < n; ++i) {
            const QChar c = m_text[m_pos + i];
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        m_pos += n;
        return value;
    }
    bool peekDigit() const { return !atEnd() && peek() >= u'0' && peek() <= u'9'; }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

} // namespace

LocalDateTime LocalDateTime::now()
{
    using namespace std::chrono;
    const qint64 usecs =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // The floor keeps the remainder added below within 0 to 999, even for a clock set before 1970.
    const qint64 msecs = floorDiv(usecs, 1000);
    LocalDateTime local = fromQDateTime(QDateTime::fromMSecsSinceEpoch(msecs));
    local.m_usecs += usecs - msecs * 1000;
    return local;
}

LocalDateTime LocalDateTime::fromParts(QDate date, QTime time, int microsecond)
{
    const qint64 days = date.toJulianDay() - kJulianDayOf1970;
    // An invalid time counts as midnight.
    const qint64 msOfDay = time.isValid() ? time.msecsSinceStartOfDay() : 0;
    return LocalDateTime(days * kUsecsPerDay + msOfDay * 1000 + microsecond);
}

LocalDateTime LocalDateTime::fromQDateTime(const QDateTime &dateTime)
{
    // Converting first makes the stored fields those of the local clock, whatever zone the
    // argument carries.
    const QDateTime local = dateTime.toLocalTime();
    return fromParts(local.date(), local.time());
}

LocalDateTime LocalDateTime::fromWallClockMicroseconds(qint64 usecs)
{
    return LocalDateTime(usecs);
}

std::optional<LocalDateTime> LocalDateTime::parse(QStringView text)
{
    Cursor in(text.trimmed());
    const auto year = in.digits(4);
    if (!year)
        return std::nullopt;
    // The first dash decides the form: with it a second dash is required, without it the date must
    // be written as 20240131.
    const bool extended = in.take(u'-');
    const auto month = in.digits(2);
    if (!month || (extended && !in.take(u'-')))
        return std::nullopt;
    const auto day = in.digits(2);
    if (!day)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;

    // A date with no time part means midnight.
    int hour = 0, minute = 0, second = 0;
    qint64 fractionUsecs = 0;
    if (in.take(u'T') || in.take(u't') || in.take(u' ')) {
        const auto h = in.digits(2);
        if (!h)
            return std::nullopt;
        const bool colons = in.take(u':');
        const auto m = in.digits(2);
        if (!m)
            return std::nullopt;
        hour = *h;
        minute = *m;
        // Seconds are optional but must follow the style of the minutes: 12:34:56 or 123456, not
        // 12:3456.
        if ((colons && in.take(u':')) || (!colons && in.peekDigit())) {
            const auto s = in.digits(2);
            if (!s)
                return std::nullopt;
            second = *s;
            if (in.take(u'.') || in.take(u',')) {
                if (!in.peekDigit())
                    return std::nullopt;
                // The first digit is worth 100000 microseconds, so ".5" gives 500000. After six
                // digits scale is 0, so further digits are consumed but add nothing: ".1234567"
                // gives 123456.
                int scale = 100000;
                while (in.peekDigit()) {
                    const int d = *in.digits(1);
                    fractionUsecs += d * scale;
                    scale /= 10;
                }
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
    }

    // Stays empty when the text names no zone, which differs from an offset of 0 for Z.
    std::optional<int> offsetSeconds;
    if (in.take(u'Z') || in.take(u'z')) {
        offsetSeconds = 0;
    } else if (in.peek() == u'+' || in.peek() == u'-') {
        // The comma expression consumes the plus sign and yields 1.
        const int sign = in.take(u'-') ? -1 : (in.take(u'+'), 1);
        const auto oh = in.digits(2);
        if (!oh)
            return std::nullopt;
        int om = 0;
        if (in.take(u':') || in.peekDigit()) {
            const auto m = in.digits(2);
            if (!m)
                return std::nullopt;
            om = *m;
        }
        if (*oh > 23 || om > 59)
            return std::nullopt;
        // The sign covers the minutes too: -03:30 gives -(10800 + 1800) = -12600.
        offsetSeconds = sign * (*oh * 3600 + om * 60);
    }
    if (!in.atEnd())
        return std::nullopt;

    // Splits the fraction at the millisecond: 123456 becomes 123 in the QTime and 456 in belowMs.
    const QTime time(hour, minute, second, int(fractionUsecs / 1000));
    const int belowMs = int(fractionUsecs % 1000);
    // Without an offset the digits are already the wall clock and are kept as written.
    if (!offsetSeconds)
        return fromParts(date, time, belowMs);
    // An instant given in another zone: the local wall clock at that instant.
    const QDateTime instant(date, time, QTimeZone(*offsetSeconds));
    LocalDateTime local = fromQDateTime(instant);
    local.m_usecs += belowMs;
    return local;
}

QDate LocalDateTime::date() const
{
    return QDate::fromJulianDay(kJulianDayOf1970 + floorDiv(m_usecs, kUsecsPerDay));
}

QTime LocalDateTime::time() const
{
    // The floored day start keeps this from going negative: for m_usecs of -1 the day is
    // 1969-12-31 and the time 23:59:59.999.
    const qint64 usecOfDay = m_usecs - floorDiv(m_usecs, kUsecsPerDay) * kUsecsPerDay;
    return QTime::fromMSecsSinceStartOfDay(int(usecOfDay / 1000));
}

// Only the part below the millisecond, 0 to 999. The remainder of a negative count is negative, so
// 1000 is added: -1 gives 999.
int LocalDateTime::microsecond() const
{
    const qint64 r = m_usecs % 1000;
    return int(r < 0 ? r + 1000 : r);
}

// Interprets the fields in the system's zone and drops what microsecond() holds.
QDateTime LocalDateTime::toQDateTime() const
{
    return QDateTime(date(), time());
}

QString LocalDateTime::toIsoString() const
{
    std::string text;
    appendIsoString(text);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

void LocalDateTime::appendIsoString(std::string &out) const
{
    const qint64 days = floorDiv(m_usecs, kUsecsPerDay);
    qint64 usecOfDay = m_usecs - days * kUsecsPerDay;
    int year = 0, month = 0, day = 0;
    QDate::fromJulianDay(kJulianDayOf1970 + days).getDate(&year, &month, &day);
    // Writes exactly width digits, padded with zeros, from the last to the first. The value must
    // not be negative and width must fit buf; the widest use is 6.
    const auto put = [&out](qint64 value, int width) {
        char buf[8];
        for (int i = width - 1; i >= 0; --i) {
            buf[i] = char('0' + value % 10);
            value /= 10;
        }
        out.append(buf, size_t(width));
    };
    // Years outside 0..9999 take a sign and six digits, as ISO 8601's
    // expanded form does.
    if (year < 0) {
        out.push_back('-');
        put(-year, 6);
    } else if (year > 9999) {
        out.push_back('+');
        put(year, 6);
    } else {
        put(year, 4);
    }
    out.push_back('-');
    put(month, 2);
    out.push_back('-');
    put(day, 2);
    out.push_back('T');
    // Taken before the division below, which turns usecOfDay into milliseconds. For 45296789012
    // this leaves 12 here and 45296789 there, written as 12:34:56.789012.
    const qint64 micro = usecOfDay % 1000;
    usecOfDay /= 1000;
    put(usecOfDay / 3600000, 2);
    out.push_back(':');
    put(usecOfDay / 60000 % 60, 2);
    out.push_back(':');
    put(usecOfDay / 1000 % 60, 2);
    out.push_back('.');
    put(usecOfDay % 1000, 3);
    // Three or six decimals are written, depending on whether anything is left below the
    // millisecond. No zone follows, so parse() takes the text as wall clock again.
    if (micro != 0)
        put(micro, 3);
}
