/*
 * Opens a local shell tab under different themes, background pictures and opacity settings, then
 * checks the pixels beneath its text. Each data row drives the settings first, openLocalShell()
 * then clicks the menu entry and waits for a prompt, and shot() grabs the tab's area out of the
 * window. The grabbed colours are compared with ones that over() computes from the current palette
 * and tint. The app is started before and stopped after every row.
 */
#include "app_fixture.h"
#include "running_app.h"
#include "session/my_term.h"
#include "ui/dialogs/file_open_dialog.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/iterm_state.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/setting/setting_logic.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_appearance.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr QRgb kPicture = 0xFFD02020;

// Blends top over below by top's alpha; below counts as opaque, and so does the result. Adding 127
// rounds to nearest: alpha 102 with t = 0 and b = 208 gives (0 + 31824 + 127) / 255 = 125.
QRgb over(QRgb top, QRgb below)
{
    const int a = qAlpha(top);
    auto mix = [&](int t, int b) { return (t * a + b * (255 - a) + 127) / 255; };
    return qRgb(mix(qRed(top), qRed(below)), mix(qGreen(top), qGreen(below)),
                mix(qBlue(top), qBlue(below)));
}

bool closeTo(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

// The ground beneath a terminal tab: painted by the terminal itself where
// the page behind is one colour, so the window is not painted beneath it for
// every frame, and left clear while the background picture shows through.
class TestTerminalGround : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    QTemporaryDir m_dir;

    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    // Null while no view is stored under the current title, which is what openLocalShell() polls
    // for.
    MyTermView *currentView()
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(tabs()->currentTitle()).data());
    }

    TerminalWidget *openLocalShell()
    {
        MenuItem *item = m_app.window()->leftSide()->menuPage()->item("localhost");
        if (!item)
            return nullptr;
        UserInput::click(item);
        if (!QTest::qWaitFor([this] { return currentView() != nullptr; }, 5000))
            return nullptr;
        // The shell's prompt first, so that nothing arrives between shots.
        TerminalModel *model = currentView()->term()->terminal();
        if (!QTest::qWaitFor(
                [model] {
                    return model->allText().contains(u'#') || model->allText().contains(u'$');
                },
                15000))
            return nullptr;
        // The prompt character may arrive before the rest of the shell's output, so let that
        // settle.
        QTest::qWait(200);
        return currentView()->terminalWidget();
    }

    void choosePicture()
    {
        const QString path = m_dir.filePath(QStringLiteral("wall.png"));
        QImage picture(QSize(64, 48), QImage::Format_RGB32);
        picture.fill(QColor::fromRgba(kPicture));
        // A failed check here returns from this helper only; the caller goes on.
        QVERIFY(picture.save(path));
        FileOpenDialog::setNextPath(path);
        findController<SettingLogic>()->chooseBackgroundImage(m_app.window());
        QTRY_VERIFY(m_app.window()->hasBackgroundImage());
    }

    // The terminal as on screen, without the cursor and the prompt, which
    // come at their own pace.
    QImage shot(TerminalWidget *terminal)
    {
        TerminalModel *model = currentView()->term()->terminal();
        // Written straight into the model, not typed to the shell: hide the cursor, clear the
        // screen, go to the top left, then " red " on ANSI red and " plain" in default colours.
        // Each shot therefore starts from the same content.
        model->write(QByteArray("\x1b[?25l\x1b[2J\x1b[H\x1b[41m red \x1b[0m plain"));
        QTest::qWait(50);
        // Grabs the window rather than the terminal, so that whatever is painted behind a clear
        // terminal is in the image too.
        const QRect area(terminal->mapTo(m_app.window(), QPoint()), terminal->size());
        return m_app.window()->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Stopping or restarting the app closes its window, which would otherwise make Qt quit the
        // application in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    void init() { m_app.start(); }
    void cleanup()
    {
        FileOpenDialog::clearNextPath();
        m_app.stop();
    }

    void groundBeneathTheTerminal_data()
    {
        QTest::addColumn<QString>("steps"); // p: choose a picture, r: remove it, s: restart
        QTest::addColumn<double>("tint");   // the opacity slider; < 0: left alone
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("pictureShows");
        QTest::newRow("plain window") << "" << -1.0 << "dark" << false;
        QTest::newRow("plain window, slider moved") << "" << 60.0 << "dark" << false;
        QTest::newRow("picture") << "p" << 40.0 << "dark" << true;
        QTest::newRow("picture, program started again") << "ps" << 40.0 << "dark" << true;
        QTest::newRow("picture removed") << "pr" << -1.0 << "dark" << false;
        QTest::newRow("picture under an opaque theme") << "p" << 40.0 << "solarized-dark" << true;
        QTest::newRow("plain window, opaque theme") << "" << -1.0 << "solarized-light" << false;
    }

    void groundBeneathTheTerminal()
    {
        QFETCH(QString, steps);
        QFETCH(double, tint);
        QFETCH(QString, theme);
        QFETCH(bool, pictureShows);
        TerminalAppearance::instance().setTheme(theme);
        for (QChar step : steps) {
            if (step == u'p')
                choosePicture();
            else if (step == u'r')
                findController<SettingLogic>()->removeBackgroundImage();
            else if (step == u's')
                m_app.restart();
            // Set straight after the picture, so in the "ps" row the opacity has to survive the
            // restart as well.
            if (step == u'p' && tint >= 0)
                findController<SettingLogic>()->setSidebarOpacity(tint);
        }
        if (tint >= 0 && !steps.contains(u'p'))
            findController<SettingLogic>()->setSidebarOpacity(tint);
        // Whatever theme the restart loaded, the row's own theme applies from here on.
        if (steps.contains(u's'))
            TerminalAppearance::instance().setTheme(theme);
        // Also catches a choosePicture() that gave up early.
        QCOMPARE(m_app.window()->hasBackgroundImage(), pictureShows);
        TerminalWidget *terminal = openLocalShell();
        QVERIFY(terminal);
        const QRgb themeGround = TerminalAppearance::instance().palette().background;
        const bool themeOpaque = qAlpha(themeGround) == 255;
        // A terminal may claim opaque painting if its theme is opaque or no picture shows. Of the
        // rows here, that leaves the attribute off just for the dark theme with a picture,
        // provided that theme's background is not opaque.
        QCOMPARE(terminal->testAttribute(Qt::WA_OpaquePaintEvent), themeOpaque || !pictureShows);

        const QImage image = shot(terminal);
        // The right-hand padding and a cell of the default colour.
        const QList<QPoint> ground{QPoint(image.width() - 12, image.height() / 2),
                                   QPoint(image.width() / 2, image.height() / 2)};
        const QRgb tintColour = AppGlobals::instance().sidebarColor().rgba();
        QRgb expected = themeGround;
        // An opaque theme hides everything behind it. Otherwise the tint lies once over the
        // picture, or, with no picture and the slider moved, twice over the base colour: at a tint
        // alpha of 153 the base would keep 0.4 x 0.4 = 0.16 of its weight.
        if (!themeOpaque) {
            if (pictureShows)
                expected = over(tintColour, kPicture);
            else if (tint < 0)
                expected = AppGlobals::defaultSidebarColor;
            else
                expected = over(tintColour, over(tintColour, 0xFF0E1012));
        }
        for (const QPoint &at : ground)
            QVERIFY2(closeTo(image.pixel(at), expected, 1),
                     qPrintable(QStringLiteral("%1 at %2,%3, expected %4")
                                    .arg(image.pixel(at), 0, 16)
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(expected, 0, 16)));
        // The cell the program coloured keeps its colour.
        QCOMPARE(image.pixel(terminal->padding().left() + 2, terminal->padding().top() + 2),
                 QColor::fromRgba(TerminalAppearance::instance().palette().ansi[1]).rgb());
        // Painting the ground itself changes no pixel: the same terminal with
        // the page painted beneath it looks the same to the bit.
        if (terminal->underlay().isValid()) {
            QVERIFY(!pictureShows);
            // An invalid colour switches the underlay off, so the second shot shows the page's own
            // painting. The comparison is exact, without the tolerance of 1 allowed above for
            // rounding.
            terminal->setUnderlay(QColor());
            const QImage painted = shot(terminal);
            QCOMPARE(painted, image);
        }
    }
};

QTEST_MAIN(TestTerminalGround)
#include "tst_terminal_ground.moc"
