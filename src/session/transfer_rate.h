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

    void start(qint64 total, qint64 nowMs)
    {
        *this = TransferRate();
        m_total = total;
        m_windowStart = nowMs;
    }

    void update(qint64 done, qint64 nowMs)
    {
        m_done = done;
        const qint64 elapsed = nowMs - m_windowStart;
        if (elapsed < kWindowMs)
            return;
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
    // 0 until the first window has passed.
    qint64 bytesPerSecond() const { return qint64(m_rate); }
    // -1 while unknown.
    qint64 secondsLeft() const
    {
        if (m_rate <= 0 || m_total <= 0)
            return -1;
        return qint64(std::ceil(double(qMax<qint64>(0, m_total - m_done)) / m_rate));
    }

private:
    qint64 m_total = 0;
    qint64 m_done = 0;
    qint64 m_windowStart = 0;
    qint64 m_windowBytes = 0;
    double m_rate = 0;
};
