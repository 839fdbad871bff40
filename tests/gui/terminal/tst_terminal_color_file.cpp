/*
 * Checks reading of terminal colour schemes from files and storage of the terminal's appearance
 * settings. The parsing tests are table-driven: each _data slot supplies rows of raw file bytes,
 * and the slot of the same name runs once per row, passing them to the parser with the standard
 * palette as base. The last test works on the process-wide appearance object instead, so it resets
 * that object before and after use.
 */
#include "ui/terminal/terminal_appearance.h"
#include "ui/terminal/terminal_color_file.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds one plist key and its colour dictionary, to be concatenated inside an outer dict.
// Components are fractions from 0 to 1, and blue is written before green and red, so a reader has
// to match them by key and not by position.
QByteArray plistColor(const char *name, double r, double g, double b)
{
    return QByteArray("<key>") + name +
           "</key>\n<dict>\n<key>Alpha Component</key><real>1</real>\n"
           "<key>Blue Component</key><real>" +
           QByteArray::number(b) +
           "</real>\n<key>Color Space</key><string>sRGB</string>\n"
           "<key>Green Component</key><real>" +
           QByteArray::number(g) + "</real>\n<key>Red Component</key><real>" +
           QByteArray::number(r) + "</real>\n</dict>\n";
}

} // namespace

class TestTerminalColorFile : public QObject
{
    Q_OBJECT
private slots:
    void readsSchemes_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<uint>("background");
        QTest::addColumn<uint>("foreground");
        QTest::addColumn<uint>("red");
        QTest::addColumn<uint>("brightBlue");

        // Fractions scale to bytes: 0.2 * 255 = 51 (0x33) and 0.4 * 255 = 102 (0x66), hence the
        // background 0xFF003366.
        QTest::newRow("itermcolors")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n") +
                   plistColor("Ansi 1 Color", 1.0, 0.0, 0.0) +
                   plistColor("Ansi 12 Color", 0.0, 0.0, 1.0) +
                   plistColor("Background Color", 0.0, 0.2, 0.4) +
                   plistColor("Foreground Color", 1.0, 1.0, 1.0) + "</dict>\n</plist>\n"
            << 0xFF003366u << 0xFFFFFFFFu << 0xFFFF0000u << 0xFF0000FFu;
        // Covers both quote styles, a '#' inside a quoted value and a real comment after one.
        QTest::newRow("alacritty toml")
            << QByteArray("# a theme\n[colors.primary]\nbackground = '#1d1f21'\n"
                          "foreground = \"#c5c8c6\"\n\n[colors.normal]\nblack = '#000000'\n"
                          "red = '#cc6666' # warm\n\n[colors.bright]\nblue = '#81a2be'\n")
            << 0xFF1D1F21u << 0xFFC5C8C6u << 0xFFCC6666u << 0xFF81A2BEu;
        // Here nesting comes from indentation and colours carry a 0x prefix instead of '#'.
        QTest::newRow("alacritty yaml")
            << QByteArray("colors:\n  primary:\n    background: '0x282828'\n"
                          "    foreground: '0xebdbb2'\n  normal:\n    red: '0xcc241d'\n"
                          "  bright:\n    blue: '0x83a598'\n")
            << 0xFF282828u << 0xFFEBDBB2u << 0xFFCC241Du << 0xFF83A598u;
    }

    void readsSchemes()
    {
        QFETCH(QByteArray, file);
        QFETCH(uint, background);
        QFETCH(uint, foreground);
        QFETCH(uint, red);
        QFETCH(uint, brightBlue);
        const TerminalPalette base = TerminalPalette::standard();
        QString error;
        const auto palette = TerminalColorFile::parse(file, base, &error);
        // Leaves the test on failure, so the dereferences below only happen with a palette
        // present.
        QVERIFY2(palette, qPrintable(error));
        QCOMPARE(uint(palette->background), background);
        QCOMPARE(uint(palette->foreground), foreground);
        QCOMPARE(uint(palette->ansi[1]), red);
        // Bright colours follow the eight normal ones: blue is 4, so bright blue is 8 + 4 = 12.
        QCOMPARE(uint(palette->ansi[12]), brightBlue);
        // What the file leaves out keeps the base colour.
        QCOMPARE(uint(palette->ansi[2]), uint(base.ansi[2]));
    }

    void refusesFilesWithoutColours_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("hello\nworld\n");
        QTest::newRow("broken plist") << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>");
        QTest::newRow("plist of other things")
            << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key><string>b</string>"
                          "</dict></plist>");
        // The key is recognised but its value has five hex digits, so no usable colour remains.
        QTest::newRow("bad colour") << QByteArray("[colors.primary]\nbackground = '#12345'\n");
    }

    void refusesFilesWithoutColours()
    {
        QFETCH(QByteArray, file);
        QString error;
        QVERIFY(!TerminalColorFile::parse(file, TerminalPalette::standard(), &error));
        // A refusal must also come with a message.
        QVERIFY(!error.isEmpty());
    }

    void appearanceKeepsItsStoredForm()
    {
        TerminalAppearance &a = TerminalAppearance::instance();
        a.restore({});
        QCOMPARE(a.themeKey(), QStringLiteral("dark"));
        // Attached after the reset, so that only the setters below are counted.
        QSignalSpy changed(&a, &TerminalAppearance::changed);
        TerminalPalette imported = TerminalPalette::standard();
        imported.background = 0xFF102030;
        a.setImportedTheme(imported);
        a.setCursorShape(TerminalAppearance::CursorShape::Bar);
        a.setCursorBlinks(true);
        a.setBell(TerminalAppearance::Bell::None);
        // One signal for each of the four setter calls, the import included.
        QCOMPARE(changed.size(), 4);
        const QJsonObject stored = a.toJson();
        // Clearing in between proves that the values checked later come from the stored JSON and
        // not from leftover state.
        a.restore({});
        QCOMPARE(a.themeKey(), QStringLiteral("dark"));
        QVERIFY(!a.hasImportedTheme());
        a.restore(stored);
        QCOMPARE(a.themeKey(), TerminalAppearance::importedKey);
        QCOMPARE(uint(a.palette().background), 0xFF102030u);
        QCOMPARE(a.cursorShape(), TerminalAppearance::CursorShape::Bar);
        QVERIFY(a.cursorBlinks());
        QCOMPARE(a.bell(), TerminalAppearance::Bell::None);
        // Picking a built-in theme takes the palette over from the imported one.
        a.setTheme(QStringLiteral("solarized-light"));
        QCOMPARE(uint(a.palette().background), 0xFFFDF6E3u);
        // An unknown key falls back to the dark theme; it does not keep the previous one.
        a.setTheme(QStringLiteral("no-such-theme"));
        QCOMPARE(a.themeKey(), QStringLiteral("dark"));
        // The instance outlives this test, so it is handed back with default settings.
        a.restore({});
    }
};

QTEST_MAIN(TestTerminalColorFile)
#include "tst_terminal_color_file.moc"
