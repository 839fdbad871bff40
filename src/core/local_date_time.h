#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>
#include <compare>
#include <optional>
#include <string>

// A wall-clock date and time of this machine's zone, kept to the
// microsecond. QDateTime stops at milliseconds, and record times must survive
// a store/load round trip exactly, so the value is the count of microseconds
// since 1970-01-01T00:00:00 on the local wall clock (no zone attached).
class LocalDateTime
{
public:
    LocalDateTime() = default;

    static LocalDateTime now();
    // microsecond is the part below the millisecond of time (0..999).
    static LocalDateTime fromParts(QDate date, QTime time, int microsecond = 0);
    // The local wall-clock time of an instant (millisecond precision).
    static LocalDateTime fromQDateTime(const QDateTime &dateTime);
    static LocalDateTime fromWallClockMicroseconds(qint64 usecs);

    // ISO 8601 date-time text: a date (YYYY-MM-DD or YYYYMMDD), optionally
    // "T" or a space and HH:MM[:SS[.fraction]] (fraction of any length,
    // truncated to microseconds; "," accepted as well as "."), optionally "Z"
    // or a ±HH[:MM] offset, in which case the instant is converted to local
    // time. nullopt for anything else.
    static std::optional<LocalDateTime> parse(QStringView text);

    // "2024-05-06T07:08:09.123", with three more digits when the
    // microseconds below the millisecond are not zero.
    QString toIsoString() const;
    // The same text appended as UTF-8 (saving thousands of records).
    void appendIsoString(std::string &out) const;

    QDate date() const;
    QTime time() const;      // to the millisecond
    int microsecond() const; // below the millisecond, 0..999
    qint64 wallClockMicroseconds() const { return m_usecs; }
    // The local QDateTime (microseconds dropped).
    QDateTime toQDateTime() const;

    friend bool operator==(const LocalDateTime &, const LocalDateTime &) = default;
    friend std::strong_ordering operator<=>(const LocalDateTime &, const LocalDateTime &) = default;

private:
    explicit LocalDateTime(qint64 usecs)
        : m_usecs(usecs)
    {}
    qint64 m_usecs = 0;
};
