#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// How an automatic reconnect paces itself. Kept in one value so tests can
// make a whole schedule run in a second.
struct ReconnectTimings
{
    // The wait before the first attempt; each failed attempt doubles it up to
    // longest.
    std::chrono::milliseconds first = std::chrono::seconds(1);
    std::chrono::milliseconds longest = std::chrono::seconds(60);
    // No attempt starts once this long has passed since the connection went.
    std::chrono::milliseconds giveUpAfter = std::chrono::hours(1);
    // Each wait is spread by up to this share either way, so sessions that
    // dropped together do not all knock at the same instant.
    double jitter = 0.2;
    // The countdown's step; a step that arrives later than gap past its time
    // means the event loop stood still (the machine slept).
    std::chrono::milliseconds tick = std::chrono::seconds(1);
    std::chrono::milliseconds gap = std::chrono::seconds(10);
};

// Brings a dropped session back on its own: waits with back-off between
// attempts, counts the wait down in whole seconds for the pane to show, and
// stops for good when the user says so, when a login or host key is refused
// (asking again would only be refused again), or after giveUpAfter. A long
// stand-still of the event loop (a laptop that slept) cuts the wait short:
// the network may be back, and the old wait means nothing any more.
//
// It knows nothing of SSH: attempt() starts one try, and its owner reports
// how that ended.
class AutoReconnect : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    enum class Stop
    {
        Succeeded, // an attempt got the session back
        User,      // Esc
        Replaced,  // another attempt took over (the button, new credentials)
        Refused,   // the server refused the login or the host key changed
        GaveUp,    // giveUpAfter passed
        Disabled,  // the setting is off
    };

    // Milliseconds of the wall clock; the monotonic clock stands still while
    // a machine sleeps, the wall clock does not, which is how a sleep shows.
    using Clock = std::function<qint64()>;

    explicit AutoReconnect(std::function<void()> attempt, QObject *parent = nullptr);

    static void setTimings(const ReconnectTimings &timings);
    static ReconnectTimings timings();
    // The wait before attempt number n (0 for the first), for unit in [0, 1)
    // drawn at random: first × 2ⁿ up to longest, spread by the jitter.
    static std::chrono::milliseconds delayFor(int n, const ReconnectTimings &timings, double unit);

    void setClock(Clock clock);

    // Whether a drop is being worked on: waiting or an attempt under way.
    bool active() const { return m_active; }
    // Waiting for the next attempt (not trying one).
    bool waiting() const { return m_countdown.isActive(); }
    // Whole seconds (rounded up) until the next attempt while waiting.
    int secondsLeft() const;
    // Attempts started since the connection went.
    int attempts() const { return m_attempts; }

    // The connection went: starts waiting for the first attempt (at once if
    // the loop had just stood still). Nothing when already active.
    void connectionLost();
    // The attempt under way failed in a way worth trying again.
    void attemptFailed();
    // Ends the schedule; nothing when not active.
    void stop(Stop why);

signals:
    void activeChanged(bool active);
    // While waiting, whenever the whole seconds left change.
    void countdown(int secondsLeft);
    // An attempt starts (attempt() is called right after).
    void attemptStarting(int number);
    void stopped(AutoReconnect::Stop why);

private:
    void scheduleNext(bool atOnce);
    void onTick();
    void onWatch();
    bool lateBy(qint64 last) const;
    void startAttempt();
    qint64 now() const;

    std::function<void()> m_attempt;
    Clock m_clock;
    // Steps the countdown while waiting.
    QTimer m_countdown;
    // Runs all the time: a drop noticed soon after a stand-still (the
    // keep-alives of a connection that died in the sleep) is tried at once.
    QTimer m_watch;
    qint64 m_lastWatch = 0;
    qint64 m_lastGapAt = -1;
    QElapsedTimer m_since;
    qint64 m_due = 0;
    qint64 m_lastTick = 0;
    int m_lastShown = -1;
    int m_attempts = 0;
    bool m_active = false;
};
