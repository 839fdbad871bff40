#pragma once

#include <QtGlobal>
#include <cmath>

// Fraction, rate and time left of one transfer, from (bytes done, time)
// samples. The rate is smoothed over half-second windows so the time left
// does not jump with every chunk. Times are milliseconds of any monotonic
// clock, passed in so the arithmetic is testable without waiting.
class TransferRate
{
public:
    static constexpr qint64 kWindowMs = 500;
    static constexpr qint64 kFirstEstimateMs = 50;

    // offset: what a resumed transfer already had, which is no part of its rate.
    void start(qint64 total, qint64 nowMs, qint64 offset = 0)
    {
        *this = TransferRate();
        m_total = total;
        m_windowStart = nowMs;
        m_done = offset;
        m_windowBytes = offset;
    }

    void update(qint64 done, qint64 nowMs)
    {
        m_done = done;
        const qint64 elapsed = nowMs - m_windowStart;
        if (elapsed < kWindowMs) {
            // A short transfer may end inside the first window: until then
            // the average so far stands in (a bar showing "0 KB/s" at 70 %
            // would be wrong).
            if (m_rate <= 0 && elapsed >= kFirstEstimateMs)
                m_estimate = double(done - m_windowBytes) * 1000.0 / double(elapsed);
            return;
        }
        const double instant = double(done - m_windowBytes) * 1000.0 / double(elapsed);
        m_rate = m_rate <= 0 ? instant : m_rate * 0.7 + instant * 0.3;
        m_windowStart = nowMs;
        m_windowBytes = done;
    }

    qint64 total() const { return m_total; }
    qint64 done() const { return m_done; }
    double fraction() const
    {
        if (m_total <= 0)
            return m_done > 0 ? 1.0 : 0.0;
        return qBound(0.0, double(m_done) / double(m_total), 1.0);
    }
    // The average so far until the first window has passed; 0 before
    // anything is known.
    qint64 bytesPerSecond() const { return qint64(currentRate()); }
    // -1 while unknown.
    qint64 secondsLeft() const
    {
        const double rate = currentRate();
        if (rate <= 0 || m_total <= 0)
            return -1;
        return qint64(std::ceil(double(qMax<qint64>(0, m_total - m_done)) / rate));
    }

private:
    double currentRate() const { return m_rate > 0 ? m_rate : m_estimate; }

    qint64 m_total = 0;
    qint64 m_done = 0;
    qint64 m_windowStart = 0;
    qint64 m_windowBytes = 0;
    double m_rate = 0;
    double m_estimate = 0;
};
