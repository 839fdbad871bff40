/*
 * Runs a reconnect schedule on two timers. The countdown timer steps through a wait and starts the
 * owner's attempt when it is due, while the watch timer runs throughout and notes when the event
 * loop last stood still. connectionLost() opens a schedule, attemptFailed() plans the next wait
 * and stop() ends it. Nothing here sees how an attempt ended, so the schedule rests until the
 * owner reports.
 */
#include "session/auto_reconnect.h"

#include "core/logging.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {

ReconnectTimings &currentTimings()
{
    static ReconnectTimings timings;
    return timings;
}

// A drop noticed this soon after a stand-still is taken as one the sleep
// caused: three unanswered keep-alives take 45 s to notice.
constexpr qint64 kRecentGapMs = 120 * 1000;

} // namespace

void AutoReconnect::setTimings(const ReconnectTimings &timings)
{
    currentTimings() = timings;
}

ReconnectTimings AutoReconnect::timings()
{
    return currentTimings();
}

std::chrono::milliseconds AutoReconnect::delayFor(int n, const ReconnectTimings &timings,
                                                  double unit)
{
    const double longest = double(timings.longest.count());
    double wait = double(timings.first.count());
    for (int i = 0; i < n && wait < longest; ++i)
        wait *= 2;
    wait = std::min(wait, longest);
    const double spread = 1.0 + timings.jitter * (2.0 * std::clamp(unit, 0.0, 1.0) - 1.0);
    return std::chrono::milliseconds(std::max<qint64>(0, qint64(std::llround(wait * spread))));
}

AutoReconnect::AutoReconnect(std::function<void()> attempt, QObject *parent)
    : QObject(parent)
    , m_attempt(std::move(attempt))
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    m_countdown.setSingleShot(true);
    connect(&m_countdown, &QTimer::timeout, this, &AutoReconnect::onTick);
    connect(&m_watch, &QTimer::timeout, this, &AutoReconnect::onWatch);
    m_lastWatch = now();
    m_watch.start(currentTimings().tick);
}

void AutoReconnect::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_lastWatch = now();
    m_lastTick = now();
}

qint64 AutoReconnect::now() const
{
    return m_clock();
}

// With the default timings, more than 11 s (a tick of 1 s and a gap of 10 s) since last counts as
// late.
bool AutoReconnect::lateBy(qint64 last) const
{
    const ReconnectTimings &timings = currentTimings();
    return now() - last > timings.tick.count() + timings.gap.count();
}

int AutoReconnect::secondsLeft() const
{
    if (!waiting())
        return 0;
    // Adding 999 rounds up: 1 ms left shows as 1 and 1001 ms as 2.
    return int(std::max<qint64>(0, (m_due - now() + 999) / 1000));
}

void AutoReconnect::onWatch()
{
    if (lateBy(m_lastWatch)) {
        m_lastGapAt = now();
        qCInfo(lcSession) << "the event loop stood still for" << (now() - m_lastWatch)
                          << "ms; a reconnect now tries at once";
    }
    m_lastWatch = now();
}

void AutoReconnect::connectionLost()
{
    if (m_active)
        return;
    // A stand-still the watch has not ticked over yet counts too.
    onWatch();
    m_active = true;
    m_attempts = 0;
    m_since.start();
    emit activeChanged(true);
    const bool slept = m_lastGapAt >= 0 && now() - m_lastGapAt < kRecentGapMs;
    scheduleNext(slept);
}

void AutoReconnect::attemptFailed()
{
    // The waiting() test keeps a second report of the same failure from restarting the wait.
    if (!m_active || waiting())
        return;
    scheduleNext(false);
}

void AutoReconnect::stop(Stop why)
{
    if (!m_active)
        return;
    m_active = false;
    m_countdown.stop();
    emit stopped(why);
    emit activeChanged(false);
}

void AutoReconnect::scheduleNext(bool atOnce)
{
    const ReconnectTimings &timings = currentTimings();
    if (m_since.elapsed() >= timings.giveUpAfter.count()) {
        stop(Stop::GaveUp);
        return;
    }
    const std::chrono::milliseconds delay =
        atOnce ? std::chrono::milliseconds(0)
               : delayFor(m_attempts, timings, QRandomGenerator::global()->generateDouble());
    m_due = now() + delay.count();
    m_lastTick = now();
    m_lastShown = -1;
    m_countdown.start(std::min(timings.tick, delay));
    // secondsLeft() gives 0 unless the countdown timer runs, so the start above has to come first.
    m_lastShown = secondsLeft();
    emit countdown(m_lastShown);
}

void AutoReconnect::onTick()
{
    const qint64 at = now();
    // The due time is on the wall clock, so a sleep longer than the wait
    // makes it due at once; a stand-still shorter than the wait does too.
    const bool slept = lateBy(m_lastTick);
    m_lastTick = at;
    if (slept || at >= m_due) {
        startAttempt();
        return;
    }
    // The last step is shortened to end at the due time: with 300 ms left the timer runs 300 ms,
    // not a full tick.
    m_countdown.start(std::min<qint64>(currentTimings().tick.count(), m_due - at));
    const int left = secondsLeft();
    if (left != m_lastShown) {
        m_lastShown = left;
        emit countdown(left);
    }
}

void AutoReconnect::startAttempt()
{
    // Counted before the call, so a failure reported from inside m_attempt() already gets the
    // next, longer wait.
    ++m_attempts;
    emit attemptStarting(m_attempts);
    if (m_attempt)
        m_attempt();
}
