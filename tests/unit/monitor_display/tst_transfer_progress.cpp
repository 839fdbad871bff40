/*
 * Checks the text TransferProgress::rateText() makes from a transfer rate and the seconds left,
 * from an unknown time up to hours.
 */
#include "ui/term_view/transfer_progress.h"

#include <QTest>

class TestTransferProgress : public QObject
{
    Q_OBJECT
private slots:
    void rateText_data()
    {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<QString>("text");
        // -1 means that the time is unknown, so the separator is left out together with the time.
        QTest::newRow("time unknown") << qint64(1536) << qint64(-1) << QStringLiteral("1.50 KB/s");
        QTest::newRow("seconds") << qint64(3 * 1024 * 1024) << qint64(12)
                                 << QStringLiteral("3.00 MB/s · 12 s");
        // 0 seconds is a known time and is shown, unlike -1.
        QTest::newRow("nothing left")
            << qint64(0) << qint64(0) << QStringLiteral("0.00 KB/s · 0 s");
        // From minutes on the form is m:ss: 125 = 2 × 60 + 5, with the seconds padded to two
        // digits.
        QTest::newRow("minutes") << qint64(1024) << qint64(125)
                                 << QStringLiteral("1.00 KB/s · 2:05");
        // 3661 seconds are 1 h, 1 min and 1 s; the minutes are padded too once hours stand in
        // front.
        QTest::newRow("hours") << qint64(1024) << qint64(3600 + 61)
                               << QStringLiteral("1.00 KB/s · 1:01:01");
    }

    void rateText()
    {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(qint64, secondsLeft);
        QFETCH(QString, text);
        QCOMPARE(TransferProgress::rateText(bytesPerSecond, secondsLeft), text);
    }
};

QTEST_GUILESS_MAIN(TestTransferProgress)
#include "tst_transfer_progress.moc"
