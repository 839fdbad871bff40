/*
 * Pins down the defaults of the AppGlobals singleton, its change signal, the copying of a terminal
 * style and the detection of the operating system. The test functions share one singleton and run
 * in the order of declaration, so initialValues() must stay ahead of those that change it.
 */
#include "core/app_globals.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

class TestAppGlobals : public QObject
{
    Q_OBJECT
private slots:
    void initialValues()
    {
        const AppGlobals &globals = AppGlobals::instance();
        QCOMPARE(globals.sidebarColor().rgba(), 0xFF141718u);
        const TerminalStyle &style = globals.terminalStyle();
        QCOMPARE(style.fontSize, 14.0);
        QCOMPARE(style.lineHeight, 1.2);
        QCOMPARE(style.fontFamily, QStringLiteral("monospace"));
        QCOMPARE(style.fallbackFamilies.size(), 14);
        QCOMPARE(style.fallbackFamilies.first(), QStringLiteral("Menlo"));
        QCOMPARE(style.fallbackFamilies.at(5), QStringLiteral("Noto Sans Mono CJK SC"));
        QCOMPARE(style.fallbackFamilies.last(), QStringLiteral("sans-serif"));
        // This is the value before any detection, whatever system the test runs on.
        QCOMPARE(globals.osType(), OSType::win);
    }

    void sidebarColorNotifiesOnlyOnChange()
    {
        AppGlobals &globals = AppGlobals::instance();
        QSignalSpy changed(&globals, &AppGlobals::sidebarColorChanged);
        globals.setSidebarColor(QColor::fromRgba(0x66000000));
        // Setting the same colour again must not emit, so the count stays at 1.
        globals.setSidebarColor(QColor::fromRgba(0x66000000));
        QCOMPARE(changed.count(), 1);
        // The colour differs from the default at this point, so reset() emits as well and the
        // count becomes 2. It also leaves the singleton clean for the tests that follow.
        globals.reset();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(globals.sidebarColor().rgba(), 0xFF141718u);
    }

    void fontSizeReplacesOnlyTheSize()
    {
        const TerminalStyle base;
        const TerminalStyle bigger = base.withFontSize(18);
        QCOMPARE(bigger.fontSize, 18.0);
        QCOMPARE(bigger.fallbackFamilies, base.fallbackFamilies);
        QCOMPARE(bigger.lineHeight, base.lineHeight);
    }

    void osTypeText_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::newRow("win") << int(OSType::win) << QStringLiteral("OSType.win");
        QTest::newRow("linux") << int(OSType::linux) << QStringLiteral("OSType.linux");
        QTest::newRow("macos") << int(OSType::macos) << QStringLiteral("OSType.macos");
    }

    void osTypeText()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        // The leading :: is needed because the test method of the same name hides the free
        // function.
        QCOMPARE(::osTypeText(OSType(type)), text);
    }

    void getOSTypeYieldsTheRunningSystem()
    {
        // Runs an event loop until the coroutine has finished, then returns its result.
        const OSType type = QCoro::waitFor(getOSType());
#if defined(Q_OS_WIN)
        QCOMPARE(type, OSType::win);
#else
        QCOMPARE(type, OSType::linux);
#endif
        QCOMPARE(int(OSType::win), 0);
    }
};

QTEST_GUILESS_MAIN(TestAppGlobals)
#include "tst_app_globals.moc"
