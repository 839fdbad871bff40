/*
 * Runs AutoReconnect on real timers, with waits cut to milliseconds, and checks when it calls the
 * attempt callback given to its constructor. The tests play the connection's part:
 * connectionLost() starts a schedule, attemptFailed() asks for the next wait and stop() ends it,
 * while the callback and signal spies record what happened. The timings are static and outlive
 * each object, so init() sets the short ones again before each test and cleanupTestCase() puts the
 * defaults back. A machine's sleep is imitated through setClock(), with a wall time that the test
 * moves itself.
 */
#include "session/auto_reconnect.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Stop travels inside a QVariant, both as a test data column and as the recorded argument of
// stopped().
Q_DECLARE_METATYPE(AutoReconnect::Stop)

class TestAutoReconnect : public QObject
{
    Q_OBJECT
private:
    // Doubling from 40 ms reaches the 160 ms cap at the third wait, so a schedule plays out in
    // under a second. Giving up lies at 10 s, out of the way of tests that don't lower it.
    static ReconnectTimings fast()
    {
        ReconnectTimings timings;
        timings.first = 40ms;
        timings.longest = 160ms;
        timings.giveUpAfter = 10s;
        timings.tick = 20ms;
        // The imitated sleeps of 30 s and 20 min lie far above this, the ordinary 1 s step below
        // it.
        timings.gap = 2s;
        return timings;
    }

private slots:
    void init() { AutoReconnect::setTimings(fast()); }
    void cleanupTestCase() { AutoReconnect::setTimings(ReconnectTimings{}); }

    void backOffDoublesUpToTheLongestWait_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("unit");
        QTest::addColumn<qint64>("expected");
        // The wait is 1000 ms doubled per attempt, cut at 60000, then scaled from 0.8 to 1.2 as
        // unit goes from 0 to 1. Attempt 5 gives 32000; attempt 6 would give 64000 and is cut.
        QTest::newRow("first, middle of the spread") << 0 << 0.5 << qint64(1000);
        QTest::newRow("second") << 1 << 0.5 << qint64(2000);
        QTest::newRow("third") << 2 << 0.5 << qint64(4000);
        QTest::newRow("sixth") << 5 << 0.5 << qint64(32000);
        QTest::newRow("seventh reaches the cap") << 6 << 0.5 << qint64(60000);
        QTest::newRow("far past the cap") << 40 << 0.5 << qint64(60000);
        QTest::newRow("shortest of the spread") << 0 << 0.0 << qint64(800);
        QTest::newRow("longest of the spread") << 0 << 1.0 << qint64(1200);
        // Shows that the spread comes after the cap: 60000 * 0.8 = 48000. The other way round,
        // 512000 * 0.8 would still be cut to 60000.
        QTest::newRow("cap, shortest of the spread") << 9 << 0.0 << qint64(48000);
    }
    void backOffDoublesUpToTheLongestWait()
    {
        QFETCH(int, attempt);
        QFETCH(double, unit);
        QFETCH(qint64, expected);
        QCOMPARE(AutoReconnect::delayFor(attempt, ReconnectTimings{}, unit).count(), expected);
    }

    void failedAttemptsWaitLongerEachTime()
    {
        QList<qint64> startedAt;
        QElapsedTimer clock;
        AutoReconnect reconnect([&] { startedAt.append(clock.elapsed()); });
        QSignalSpy countdown(&reconnect, &AutoReconnect::countdown);
        clock.start();
        reconnect.connectionLost();
        QVERIFY(reconnect.active());
        QVERIFY(reconnect.waiting());
        // The first countdown has to come from within connectionLost() itself, as no event loop
        // has run yet.
        QCOMPARE(countdown.count(), 1);
        QCOMPARE(countdown.first().first().toInt(), 1); // 40 ms rounds up to a second
        for (int i = 0; i < 4; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(startedAt.size(), i + 1, 2000);
            QVERIFY(!reconnect.waiting());
            QCOMPARE(reconnect.attempts(), i + 1);
            reconnect.attemptFailed();
        }
        // 40, 80, 160, 160 ms apart, each at least 80 % of that.
        QVERIFY2(startedAt[0] >= 32, qPrintable(QString::number(startedAt[0])));
        // Only lower bounds are checked, because a busy machine may fire timers late. The next
        // wait starts at attemptFailed(), after the recorded start, which can only widen the
        // distance.
        QVERIFY(startedAt[1] - startedAt[0] >= 64);
        QVERIFY(startedAt[2] - startedAt[1] >= 128);
        QVERIFY(startedAt[3] - startedAt[2] >= 128);
        QTRY_COMPARE_WITH_TIMEOUT(startedAt.size(), 5, 2000);
    }

    void stoppingEndsTheSchedule_data()
    {
        QTest::addColumn<AutoReconnect::Stop>("why");
        QTest::newRow("Esc") << AutoReconnect::Stop::User;
        QTest::newRow("login refused") << AutoReconnect::Stop::Refused;
        QTest::newRow("back") << AutoReconnect::Stop::Succeeded;
    }
    void stoppingEndsTheSchedule()
    {
        QFETCH(AutoReconnect::Stop, why);
        int attempts = 0;
        AutoReconnect reconnect([&] { ++attempts; });
        QSignalSpy stopped(&reconnect, &AutoReconnect::stopped);
        reconnect.connectionLost();
        reconnect.stop(why);
        QVERIFY(!reconnect.active());
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(stopped.first().first().value<AutoReconnect::Stop>(), why);
        // A late report of the attempt schedules nothing.
        reconnect.attemptFailed();
        // Longer than the longest wait with its spread, 160 * 1.2 = 192 ms, so a timer left
        // running would show up as an attempt.
        QTest::qWait(300);
        QCOMPARE(attempts, 0);
        QCOMPARE(stopped.count(), 1);
    }

    void givesUpAfterItsTime()
    {
        ReconnectTimings timings = fast();
        timings.giveUpAfter = 250ms;
        AutoReconnect::setTimings(timings);
        // The callback needs the object whose constructor it is passed to, so the pointer is
        // filled in afterwards, before connectionLost() can lead to a call.
        AutoReconnect *self = nullptr;
        int attempts = 0;
        AutoReconnect reconnect([&] {
            ++attempts;
            // Every attempt fails at once, as against a closed port.
            QTimer::singleShot(0, self, [&] { self->attemptFailed(); });
        });
        self = &reconnect;
        QSignalSpy stopped(&reconnect, &AutoReconnect::stopped);
        reconnect.connectionLost();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 3000);
        QCOMPARE(stopped.first().first().value<AutoReconnect::Stop>(), AutoReconnect::Stop::GaveUp);
        // Even at their longest the first two waits take 48 + 96 = 144 ms, well within the 250 ms.
        QVERIFY(attempts >= 2);
        const int atEnd = attempts;
        QTest::qWait(300);
        QCOMPARE(attempts, atEnd);
    }

    // The machine slept while the wait ran: the wall clock jumped, the
    // monotonic clock did not; the attempt starts at once.
    void aStandStillWhileWaitingTriesAtOnce()
    {
        ReconnectTimings timings = fast();
        // A minute's wait cannot run out during the test, so an attempt can only come from the
        // clock's jump.
        timings.first = 60s;
        timings.longest = 60s;
        AutoReconnect::setTimings(timings);
        qint64 wall = 1'000'000;
        int attempts = 0;
        AutoReconnect reconnect([&] { ++attempts; });
        reconnect.setClock([&] { return wall; });
        reconnect.connectionLost();
        QVERIFY(reconnect.secondsLeft() >= 48);
        QTest::qWait(100);
        QCOMPARE(attempts, 0);
        wall += 30 * 1000; // less than the wait, more than a stand-still
        QTRY_COMPARE_WITH_TIMEOUT(attempts, 1, 1000);
    }

    void aDropSoonAfterAStandStillTriesAtOnce_data()
    {
        QTest::addColumn<qint64>("jump");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("after a sleep") << qint64(20 * 60 * 1000) << true;
        QTest::newRow("without one") << qint64(0) << false;
    }
    void aDropSoonAfterAStandStillTriesAtOnce()
    {
        QFETCH(qint64, jump);
        QFETCH(bool, atOnce);
        ReconnectTimings timings = fast();
        timings.first = 60s;
        AutoReconnect::setTimings(timings);
        qint64 wall = 1'000'000;
        int attempts = 0;
        AutoReconnect reconnect([&] { ++attempts; });
        reconnect.setClock([&] { return wall; });
        QTest::qWait(60);
        wall += jump;
        QTest::qWait(60); // the watch sees the jump
        wall += 1000;     // the keep-alives notice the dead connection later
        reconnect.connectionLost();
        // Ends before the shortest ordinary wait, 80 % of the 160 ms cap or 128 ms, so only an
        // immediate attempt is counted.
        QTest::qWait(100);
        QCOMPARE(attempts, atOnce ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestAutoReconnect)
#include "tst_auto_reconnect.moc"
