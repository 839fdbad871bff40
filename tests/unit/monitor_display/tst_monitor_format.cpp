/*
 * Checks the texts and load colours that MonitorFormat makes from raw figures. Each table row
 * names a kind of figure, and show() calls the matching functions and returns text and colour
 * together, so one test body serves all kinds. The null text and the invalid colour mark what a
 * row does not check. A separate test reads the memory figure through a TermInfo instead of
 * passing it directly.
 */
#include "session/term_info.h"
#include "ui/term_view/monitor_format.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Every figure the strip and the popups show goes through MonitorFormat; one
// table holds the cases a user would notice: texts, load colours and the
// fall-backs for missing or broken values.
class TestMonitorFormat : public QObject
{
    Q_OBJECT
private slots:
    // Only declared here, because the bodies use show() and the colours, which are defined further
    // down.
    void figures_data();
    void figures();
    void memoryFromTermInfo();
};

namespace {

// The rows below fix the borders: 30.0 is still green, 30.01 and 50 are green accent, 80 is red
// accent and 81 is red. Grey stands for a value that is not a number.
const QColor green(0x4C, 0xAF, 0x50);
const QColor greenAccent(0x69, 0xF0, 0xAE);
const QColor redAccent(0xFF, 0x52, 0x52);
const QColor red(0xF4, 0x43, 0x36);
const QColor grey(0x9E, 0x9E, 0x9E);

struct Shown
{
    QString text;
    QColor color; // invalid: the figure has no colour of its own
};

// Keeps the texts as given, so rows can pass "-" or an empty text as the parser might leave them.
// It returns an optional because getMemory() also has to accept missing figures.
std::optional<MemoryFigures> memory(const QString &total, const QString &available)
{
    MemoryFigures figures;
    figures.total = total;
    figures.available = available;
    return figures;
}

// What the display shows for one kind of figure; the input is a QVariant
// so that a missing value (invalid) is a row like any other.
Shown show(const QString &kind, const QVariant &input, const QVariant &second)
{
    // The second input is read for memory alone; the other kinds ignore it.
    if (kind == QLatin1String("cpu")) {
        const std::optional<double> value =
            input.isValid() ? std::optional<double>(input.toDouble()) : std::nullopt;
        // Text and colour are each computed from the value, so a row also checks that the two
        // agree about rounding.
        return {MonitorFormat::cpuText(value),
                MonitorFormat::loadColor(MonitorFormat::getCpu(value))};
    }
    if (kind == QLatin1String("memory")) {
        const auto figures = input.isValid() ? memory(input.toString(), second.toString())
                                             : std::optional<MemoryFigures>();
        const QString text = MonitorFormat::getMemory(figures);
        // The colour comes from the finished text, read back as a number: "90.00" gives red, and
        // "-" is no number and gives grey.
        return {text, MonitorFormat::loadColor(MonitorFormat::percentValue(text))};
    }
    if (kind == QLatin1String("disk")) {
        // Only the Use% text is filled in, as the figure depends on nothing else in a row.
        QList<DiskUsage> disks;
        for (const QString &use : input.toStringList()) {
            DiskUsage row;
            row.usePercentage = use;
            disks.append(row);
        }
        const QString text = MonitorFormat::getDisk(disks);
        return {text, MonitorFormat::loadColor(MonitorFormat::percentValue(text))};
    }
    // This kind has a colour only; the null text makes figures() skip the text check.
    if (kind == QLatin1String("percent")) // the busiest process's %CPU column
        return {QString(), MonitorFormat::loadColor(MonitorFormat::percentValue(input.toString()))};
    if (kind == QLatin1String("decimal"))
        return {MonitorFormat::decimalText(input.toDouble()), QColor()};
    // Every other kind ends up here, so a misspelt kind in a row would be formatted as bytes.
    return {MonitorFormat::formatBytes(input.toLongLong()), QColor()};
}

} // namespace

void TestMonitorFormat::figures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("second");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");

    // An invalid QVariant, which show() turns into a missing value.
    const QVariant none;
    // CPU: rounded to two decimals, shortest text with a decimal digit.
    QTest::newRow("cpu 3") << u"cpu"_s << QVariant(3.0) << none << u"3.0%"_s << green;
    // The colour follows the rounded value: 30.004 becomes 30.0 and stays green although the raw
    // number is above 30.
    QTest::newRow("cpu 30.004 rounds down to 30.0")
        << u"cpu"_s << QVariant(30.004) << none << u"30.0%"_s << green;
    // 30.006 becomes 30.01, the smallest rounded value above the border.
    QTest::newRow("cpu 30.006 rounds up past 30")
        << u"cpu"_s << QVariant(30.006) << none << u"30.01%"_s << greenAccent;
    QTest::newRow("cpu 12.35") << u"cpu"_s << QVariant(12.35) << none << u"12.35%"_s << green;
    QTest::newRow("cpu 50 is still green accent")
        << u"cpu"_s << QVariant(50.0) << none << u"50.0%"_s << greenAccent;
    QTest::newRow("cpu 80 is red accent")
        << u"cpu"_s << QVariant(80.0) << none << u"80.0%"_s << redAccent;
    QTest::newRow("cpu 85") << u"cpu"_s << QVariant(85.0) << none << u"85.0%"_s << red;
    QTest::newRow("cpu 100") << u"cpu"_s << QVariant(100.0) << none << u"100.0%"_s << red;
    // A missing CPU load counts as 0 and is green, whereas missing memory figures give "-" in
    // grey.
    QTest::newRow("cpu missing is 0") << u"cpu"_s << none << none << u"0.0%"_s << green;
    // Memory: (Total − Available) ÷ Total with two decimals.
    QTest::newRow("memory 7821/6300")
        << u"memory"_s << QVariant(u"7821"_s) << QVariant(u"6300"_s) << u"19.45"_s << green;
    // (1000 - 100) ÷ 1000 is 90 percent; the two decimals are kept even when they are zeros.
    QTest::newRow("memory nearly full")
        << u"memory"_s << QVariant(u"1000"_s) << QVariant(u"100"_s) << u"90.00"_s << red;
    QTest::newRow("memory total not found")
        << u"memory"_s << QVariant(u"-"_s) << QVariant(u"6300"_s) << u"-"_s << grey;
    QTest::newRow("memory available not found")
        << u"memory"_s << QVariant(u"7821"_s) << QVariant(u"-"_s) << u"-"_s << grey;
    QTest::newRow("memory total empty")
        << u"memory"_s << QVariant(u""_s) << QVariant(u"6300"_s) << u"-"_s << grey;
    // A total of 0 would be the divisor, so it is shown like a missing value.
    QTest::newRow("memory total 0")
        << u"memory"_s << QVariant(u"0"_s) << QVariant(u"0"_s) << u"-"_s << grey;
    QTest::newRow("memory missing") << u"memory"_s << none << none << u"-"_s << grey;
    // Disk: Use% of the first row, its colour from the number.
    QTest::newRow("disk 81%") << u"disk"_s << QVariant(QStringList{u"81%"_s, u"5%"_s}) << none
                              << u"81%"_s << red;
    // The percent sign does not keep the number from being read: 37 lies between 30 and 50.
    QTest::newRow("disk 37%") << u"disk"_s << QVariant(QStringList{u"37%"_s}) << none << u"37%"_s
                              << greenAccent;
    QTest::newRow("no disk rows") << u"disk"_s << QVariant(QStringList{}) << none << u"-"_s << grey;
    // The busiest process's %CPU as top printed it.
    QTest::newRow("process 12.5") << u"percent"_s << QVariant(u"12.5"_s) << none << QString()
                                  << green;
    QTest::newRow("process 99.0") << u"percent"_s << QVariant(u"99.0"_s) << none << QString()
                                  << red;
    QTest::newRow("process column not a number")
        << u"percent"_s << QVariant(u"S"_s) << none << QString() << grey;
    QTest::newRow("process column empty")
        << u"percent"_s << QVariant(u""_s) << none << QString() << grey;
    // Shortest decimal texts of the popup's CPU times.
    QTest::newRow("decimal 98.1") << u"decimal"_s << QVariant(98.1) << none << u"98.1"_s
                                  << QColor();
    QTest::newRow("decimal 0") << u"decimal"_s << QVariant(0.0) << none << u"0.0"_s << QColor();
    QTest::newRow("decimal 0.5") << u"decimal"_s << QVariant(0.5) << none << u"0.5"_s << QColor();
    // Bytes, 1024-based with two decimals.
    QTest::newRow("0 bytes") << u"bytes"_s << QVariant(qint64(0)) << none << u"0.00 KB"_s
                             << QColor();
    QTest::newRow("512 bytes") << u"bytes"_s << QVariant(qint64(512)) << none << u"0.50 KB"_s
                               << QColor();
    QTest::newRow("1536 bytes") << u"bytes"_s << QVariant(qint64(1536)) << none << u"1.50 KB"_s
                                << QColor();
    // 1048575 ÷ 1024 is 1023.999, which rounds to 1024.00. The unit is chosen before rounding, so
    // it stays KB.
    QTest::newRow("just below 1 MiB")
        << u"bytes"_s << QVariant(qint64(1024 * 1024 - 1)) << none << u"1024.00 KB"_s << QColor();
    QTest::newRow("1 MiB") << u"bytes"_s << QVariant(qint64(1024 * 1024)) << none << u"1.00 MB"_s
                           << QColor();
    // The first factor is a qint64 so that the product, 5368709120, is computed in 64 bits; as an
    // int it would overflow.
    QTest::newRow("5 GiB") << u"bytes"_s << QVariant(qint64(5) * 1024 * 1024 * 1024) << none
                           << u"5.00 GB"_s << QColor();
    QTest::newRow("1 TiB") << u"bytes"_s << QVariant(qint64(1024) * 1024 * 1024 * 1024) << none
                           << u"1.00 TB"_s << QColor();
    // A counter that has been reset makes a difference negative, and the sign is kept: -1536 ÷
    // 1024 = -1.50.
    QTest::newRow("negative rate")
        << u"bytes"_s << QVariant(qint64(-1536)) << none << u"-1.50 KB"_s << QColor();
    // A negative number lies below the limit of every larger unit, so -5 MiB is written as
    // -5120.00 KB.
    QTest::newRow("large negative rate stays in KB")
        << u"bytes"_s << QVariant(qint64(-5) * 1024 * 1024) << none << u"-5120.00 KB"_s << QColor();
}

void TestMonitorFormat::figures()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, input);
    QFETCH(QVariant, second);
    QFETCH(QString, text);
    QFETCH(QColor, color);

    const Shown shown = show(kind, input, second);
    // Tests for null and not for empty: only the rows without a text of their own pass a null
    // QString.
    if (!text.isNull())
        QCOMPARE(shown.text, text);
    // The colours are compared by name, so a failure prints readable #rrggbb values.
    if (color.isValid())
        QCOMPARE(shown.color.name(), color.name());
}

void TestMonitorFormat::memoryFromTermInfo()
{
    // The strip reads the figures from the session's state.
    TermInfo info;
    // Read before the state has an entry, which must give the fall-back text.
    QCOMPARE(MonitorFormat::getMemory(info), QStringLiteral("-"));
    info.ensurePresent();
    info.setMemory(*memory(QStringLiteral("7821"), QStringLiteral("6300")));
    // (7821 - 6300) ÷ 7821 = 0.19448, shown as 19.45, the same as for figures passed directly.
    QCOMPARE(MonitorFormat::getMemory(info), QStringLiteral("19.45"));
}

QTEST_GUILESS_MAIN(TestMonitorFormat)
#include "tst_monitor_format.moc"
