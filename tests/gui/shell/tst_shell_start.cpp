/*
 * Builds the program's main window inside the test process and checks what a user meets at start:
 * the page shown, the window's look, the menu, dialogs, toasts and the network requests. A test
 * first puts data in the store if it needs any, then calls start(), and from then on drives real
 * widgets with mouse and key events or calls the controllers directly. Results are read from the
 * widgets and from the controllers' state, which have to agree. The store, the environment, the
 * HTTP service and the controller registry are shared by the whole process, so data must be seeded
 * before start() and changed settings put back.
 */
#include "app/app_startup.h"
#include "app/kestrun_application.h"
#include "app_fixture.h"
#include "cloud/http_service.h"
#include "core/translator.h"
#include "platform/at_rest_key.h"
#include "platform/key_value_store.h"
#include "read_only_folder.h"
#include "ui/dialogs/message_box.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/frame/right_side.h"
#include "ui/frame/title_bar.h"
#include "ui/frame/window_buttons.h"
#include "ui/home/home_logic.h"
#include "ui/home/home_page.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_page.h"
#include "ui/hosts/search.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/iterm_page.h"
#include "ui/menu/i_logo.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_logic.h"
#include "ui/menu/menu_page.h"
#include "ui/notice/toasts.h"
#include "ui/overlay/full_screen_overlay_widget.h"
#include "ui/overlay/overlays.h"
#include "ui/setting/setting_logic.h"

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace AppFixture;

// Qt Test runs the private slots in the order they are declared, and calls init() and cleanup()
// around each of them and around each row of a _data function. A row therefore has its own store
// and its own start of the program.
class TestShellStart : public QObject
{
    Q_OBJECT

private:
    // Owned by the test object through a raw pointer. It is null whenever no program is started,
    // so cleanup() can delete it without asking.
    AppStartup *m_startup = nullptr;

    // Call this at most once while m_startup is set: the old value is overwritten, not deleted.
    // The tests never delete the window they get back; they end it by deleting m_startup.
    Kestrun *start()
    {
        // Kept in the member rather than in a local, so that the program outlives this call and is
        // still ended by cleanup() when a check makes the test return early.
        m_startup = new AppStartup;
        Kestrun *window = m_startup->start();
        return window;
    }
    // This and the two helpers below look things up anew at each call, and are meant for use after
    // start(), which is when the window and the controllers exist.
    MenuPage *menu(Kestrun *w) { return w->leftSide()->menuPage(); }
    HomeState *home() { return findController<HomeLogic>()->state(); }
    MenuState *menuState() { return findController<MenuLogic>()->state(); }

private slots:
    // Runs once, before the first init(). closeAsksFirst() and silentServerDoesNotDelayWindow()
    // change one of these settings for a while and put it back at their end.
    void initTestCase()
    {
        // Closing the window would end the test run; the signal that makes
        // the application quit is observed instead.
        QApplication::setQuitOnLastWindowClosed(false);
        // A port nothing listens on: the start-up request fails at once.
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    // Leaves an empty store behind, which is why a test that seeds nothing sees no hosts. Seeding
    // belongs in the test itself, after this has run.
    void init() { wipe(); }

    void cleanup()
    {
        // The program goes first and the wipe comes after it, so that nothing of the running
        // program is still using the store when it is emptied. A test that has already deleted it
        // left null here, and deleting null does nothing.
        delete m_startup;
        m_startup = nullptr;
        wipe();
    }

    // With no hosts the page and the menu differ on purpose: the terminal page is shown while the
    // menu marks the hosts entry. The two are separate states, so both are checked, first in the
    // controllers and then in the widgets.
    void emptyStoreShowsTerminalPageWithHostsHighlighted()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto *storage = findController<HostStorage>();
        QVERIFY(storage->hosts().isEmpty());
        // The value is in ARGB order: FF is full opacity, then 14, 17 and 18 for red, green and
        // blue. sidebarTint() expects the same colour when there is no picture.
        QCOMPARE(AppGlobals::instance().sidebarColor().rgba(), 0xFF141718u);
        QCOMPARE(home()->currentPage(), QStringLiteral("iterm"));
        QCOMPARE(menuState()->currentMenu(), QStringLiteral("hosts"));
        auto *homePage = w->rightSide()->homePage();
        QCOMPARE(homePage->currentPageWidget(), home()->itermPage());
        QVERIFY(home()->itermPage()->isVisible());
        QVERIFY(home()->itermPage()->showsEmptyState());
        QVERIFY(w->findChild<QWidget *>(QStringLiteral("itermEmptyAnimation"))->isVisible());
        QVERIFY(!home()->hostsPage()->isVisible());
        QVERIFY(menu(w)->item(QStringLiteral("hosts"))->isHighlighted());
        QVERIFY(!menu(w)->item(QStringLiteral("iterm"))->isHighlighted());
        // Nothing about the failed start-up request reaches the screen.
        QTRY_COMPARE(httpService().pendingCount(), 0);
        // Looked at only after the pending count has reached 0. Before that the request might not
        // have failed yet, and an empty screen would prove nothing.
        QCOMPARE(Toasts::current(), nullptr);
        QVERIFY(overlayEntries().isEmpty());
        QCOMPARE(MessageBox::openDialog(), nullptr);
    }

    void storedHostShowsHostsPage()
    {
        // No settings and one host. It has to come before start(), because the first page is
        // chosen from what the store holds at that moment.
        seedStore({}, 1);
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(findController<HostStorage>()->hosts().size(), 1);
        QCOMPARE(home()->currentPage(), QStringLiteral("hosts"));
        QCOMPARE(w->rightSide()->homePage()->currentPageWidget(), home()->hostsPage());
        QVERIFY(home()->hostsPage()->isVisible());
        QVERIFY(!home()->hostsPage()->showsEmptyState());
    }

    void onlyTheShownPageWaitsForTheFirstFrame()
    {
        // There must be no wait between this call and the isBuilt() checks below. Any turn of the
        // event loop could build further pages and make the checks fail.
        Kestrun *w = start();
        // Nothing has run on the loop yet: the window's first frame needs
        // only the page it shows.
        QCOMPARE(home()->currentPage(), QStringLiteral("iterm"));
        QVERIFY(home()->isBuilt(QStringLiteral("iterm")));
        for (const QString &key : {QStringLiteral("hosts"), QStringLiteral("codes"),
                                   QStringLiteral("login"), QStringLiteral("setting")})
            QVERIFY2(!home()->isBuilt(key), qPrintable(key));
        QVERIFY(!w->rightSide()->homePage()->allPagesBuilt());
        // The settings' controller is there before its page.
        QVERIFY(ControllerRegistry::instance().isRegistered<SettingLogic>());
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The other pages are built once the event loop runs, so this polls for them. The loop
        // below then checks that building them neither gave them another parent nor made them
        // visible.
        QTRY_VERIFY(w->rightSide()->homePage()->allPagesBuilt());
        for (const QString &key : HomeState::pageKeys()) {
            QWidget *page = home()->page(key);
            QCOMPARE(page->parentWidget(), w->rightSide()->homePage());
            QCOMPARE(page->isVisible(), key == QLatin1String("iterm"));
        }
    }

    void controllersAndInitialState()
    {
        // No event loop is run in this test: controllers, their links and their starting values
        // have to be complete when start() returns.
        start();
        ControllerRegistry &registry = ControllerRegistry::instance();
        QVERIFY(registry.isRegistered<HostStorage>());
        QVERIFY(registry.isRegistered<HostsLogic>());
        QVERIFY(registry.isRegistered<MenuLogic>());
        QVERIFY(registry.isRegistered<ItermLogic>());
        QVERIFY(registry.isRegistered<HomeLogic>());
        QVERIFY(registry.isRegistered<SettingLogic>());
        auto *menuLogic = findController<MenuLogic>();
        // Compares pointers, not contents. A controller holding a second instance of another one
        // would show equal values at first and then drift apart, so the links must lead to the
        // registered objects.
        QCOMPARE(menuLogic->homeLogic(), findController<HomeLogic>());
        auto *hosts = findController<HostsLogic>();
        QCOMPARE(hosts->itermLogic(), findController<ItermLogic>());
        QCOMPARE(hosts->hostStorage(), findController<HostStorage>());
        HostsState *s = hosts->state();
        QCOMPARE(s->portController->text(), QStringLiteral("22"));
        QCOMPARE(s->hostController->text(), QString());
        QCOMPARE(s->authType(), 0);
        QCOMPARE(s->keyUuid(), QString());
        QCOMPARE(s->showMore(), false);
        QCOMPARE(s->isEdit(), false);
        // -1 stands for no host being edited, as 0 would be the first one in the list. It goes
        // together with isEdit() being false.
        QCOMPARE(s->editIndex(), -1);
        QVERIFY(s->searchResult().isEmpty());
        QVERIFY(s->pingTimes().isEmpty());
        // The state holds the Chinese source text even though the language is English, as checked
        // further down.
        QCOMPARE(s->syncLabel(), QStringLiteral("云同步"));
        auto *setting = findController<SettingLogic>();
        // The settings page is not among the pages built by start(), so asking for it here has to
        // yield one on demand, and that page must take over the controller already registered
        // instead of making its own.
        QCOMPARE(setting, home()->settingPage()->logic());
        QCOMPARE(setting->hostStorage(), findController<HostStorage>());
        QCOMPARE(setting->userName(), QStringLiteral("-"));
        QCOMPARE(setting->email(), QStringLiteral("-"));
        QCOMPARE(setting->language(), QStringLiteral("English"));
        QCOMPARE(setting->version(), QStringLiteral("1.0.4"));
        ItermState *iterm = findController<ItermLogic>()->state();
        QCOMPARE(iterm->currentTitle(), QStringLiteral("normal"));
        QVERIFY(iterm->views().contains(QStringLiteral("normal")));
    }

    // hasBg and hasOpacity tell whether the key is written to the store at all. That keeps a
    // missing setting apart from one that is present but empty or zero.
    void sidebarTint_data()
    {
        QTest::addColumn<bool>("hasBg");
        QTest::addColumn<QJsonValue>("bg");
        QTest::addColumn<bool>("hasOpacity");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QColor>("expected");
        QTest::addColumn<bool>("imageShown");
        const QColor initial = QColor::fromRgba(0xFF141718);
        QTest::newRow("no bg") << false << QJsonValue() << false << 0.0 << initial << false;
        // An opacity of 40 is stored here too, yet the initial colour is expected: without a
        // picture the opacity has no effect.
        QTest::newRow("bg empty") << true << QJsonValue(QString()) << true << 40.0 << initial
                                  << false;
        // The opacity is a percentage of black: 40 % of 255 is 102, the expected alpha.
        QTest::newRow("bg set, opacity 40") << true << QJsonValue(QStringLiteral("@IMAGE@")) << true
                                            << 40.0 << QColor(0, 0, 0, 102) << true;
        // A picture without a stored opacity gives alpha 0, so it shows with no tint over it.
        QTest::newRow("bg set, no opacity") << true << QJsonValue(QStringLiteral("@IMAGE@"))
                                            << false << 0.0 << QColor(0, 0, 0, 0) << true;
    }

    void sidebarTint()
    {
        QFETCH(bool, hasBg);
        QFETCH(QJsonValue, bg);
        QFETCH(bool, hasOpacity);
        QFETCH(double, opacity);
        QFETCH(QColor, expected);
        QFETCH(bool, imageShown);
        // A pure red picture: where it shows, the window is red under the tint.
        const QString image = QDir(BuildSettings::dataDir()).filePath(QStringLiteral("bg.png"));
        // The picture must be saved before start(), as the stored setting holds only its path.
        QImage red(64, 48, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(image));
        QList<QPair<QString, QJsonValue>> configs;
        // The rows are made without knowing the data folder, so they carry the marker @IMAGE@,
        // which is replaced here by the real path. Other values, such as the empty string, are
        // stored as they are.
        if (hasBg)
            configs.append({QStringLiteral("bg"),
                            bg.toString() == QLatin1String("@IMAGE@") ? QJsonValue(image) : bg});
        if (hasOpacity)
            configs.append({QStringLiteral("sidebarColorOpacity"), opacity});
        seedStore(configs);
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(AppGlobals::instance().sidebarColor(), expected);
        QCOMPARE(w->hasBackgroundImage(), imageShown);
        // Far from any widget content: the page area's bottom-right corner.
        const QImage shot = w->grab().toImage();
        // Measured from the size of the grabbed image, not of the window, so the point stays
        // inside the picture when the screen scales its pixels.
        const QColor corner = shot.pixelColor(shot.width() - 5, shot.height() - 5);
        if (imageShown) {
            // Limits instead of an exact colour, as the tint may lie over the red. Black at alpha
            // 102 leaves 60 % of it: 255 × 0.6 = 153, still above 100, while green stays at 0.
            QVERIFY2(corner.red() > 100 && corner.green() < 40, qPrintable(corner.name()));
        } else {
            // rgb() drops the alpha of both sides, so only the visible colour is compared.
            QCOMPARE(corner.rgb(), QColor::fromRgba(0xFF141718).rgb());
        }
    }

    void fontSizeRestored()
    {
        // Stored as a whole number and read back below as a floating-point size, so the conversion
        // is covered as well.
        seedStore({{QStringLiteral("fontSize"), 18}});
        start();
        QCOMPARE(AppGlobals::instance().terminalStyle().fontSize, 18.0);
        QCOMPARE(AppGlobals::instance().terminalStyle().fallbackFamilies.first(),
                 QStringLiteral("Menlo"));
    }

    void windowSetUp()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->windowTitle(), QStringLiteral("Kestrun"));
        QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w->minimumSize(), QSize(1100, 700));
        // 1200 × 750 where the screen has room (xcb runs on 1920 × 1080);
        // on a smaller screen (offscreen's is 800 wide) as much of it as
        // fits, never below the minimum, so the bottom bar stays in sight.
        const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
        // As an example, a free area of 800 × 800 first bounds 1200 × 750 to 800 × 750, and the
        // minimum then widens that to 1100 × 750. The order matters: bounding last could go below
        // the minimum.
        if (available.width() >= 1200 && available.height() >= 750)
            QCOMPARE(w->size(), QSize(1200, 750));
        else
            QCOMPARE(w->size(), QSize(1200, 750).boundedTo(available).expandedTo(QSize(1100, 700)));
        // Asks for less than the minimum in both directions, and Qt raises it to the minimum. The
        // widths below follow from that: 1100 less the side menu's 60 leaves 1040 for the right
        // side.
        w->resize(800, 500);
        QCOMPARE(w->size(), QSize(1100, 700));
        QCOMPARE(w->leftSide()->width(), 60);
        QCOMPARE(w->rightSide()->width(), w->width() - 60);
        QCOMPARE(w->rightSide()->titleBar()->width(), w->rightSide()->width());
        QVERIFY(w->findChild<QToolButton *>(QStringLiteral("closeButton"))->isVisible());
    }

    void closeAsksFirst_data()
    {
        QTest::addColumn<bool>("pressOk");
        QTest::newRow("取消 keeps running") << false;
        QTest::newRow("确认 quits") << true;
    }

    void closeAsksFirst()
    {
        QFETCH(bool, pressOk);
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Set up before the click, so that no emission is missed. With quitting switched off the
        // signal is still sent, which lets the cancelled case prove that it was not.
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        auto *close = w->findChild<QToolButton *>(QStringLiteral("closeButton"));
        QTest::mouseClick(close, Qt::LeftButton);
        // The real dialog, with the product's texts.
        QTRY_VERIFY(MessageBox::openDialog() && MessageBox::openDialog()->isVisible());
        QDialog *dialog = MessageBox::openDialog();
        // The expected texts go through i18n() as the product's do, so the comparison holds in
        // whichever language is active.
        QCOMPARE(dialog->windowTitle(), i18n(QStringLiteral("确认")));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("confirmText"))->text(),
                 i18n(QStringLiteral("你确定要关闭Kestrun吗？")));
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("confirmCancel"));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("confirmOk"));
        QCOMPARE(cancel->text(), i18n(QStringLiteral("取消")));
        QCOMPARE(ok->text(), i18n(QStringLiteral("确认")));
        QVERIFY(w->isVisible());
        if (pressOk) {
            // The real ending: the event loop runs until closing the window
            // quits the application.
            QApplication::setQuitOnLastWindowClosed(true);
            // exec() blocks, so the click has to be queued beforehand and is delivered once the
            // loop runs. With the button as context, the click is dropped if the button is
            // destroyed first.
            QTimer::singleShot(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
            // A guard against hanging: if closing the window does not quit the application, the
            // loop ends after five seconds with code 1 and the comparison with 0 fails.
            QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
            const int code = QApplication::exec();
            // Put back before the checks, since a failing check returns at once and would leave
            // the setting on for the tests that follow.
            QApplication::setQuitOnLastWindowClosed(false);
            QCOMPARE(code, 0);
            QVERIFY(!w->isVisible());
            QCOMPARE(lastClosed.count(), 1);
        } else {
            QTest::mouseClick(cancel, Qt::LeftButton);
            // Gives a close that arrives late the time to happen; checking straight after the
            // click could miss it.
            QTest::qWait(100);
            QVERIFY(w->isVisible());
            QCOMPARE(lastClosed.count(), 0);
            QTRY_COMPARE(MessageBox::openDialog(), nullptr);
        }
    }

    void closeFromOutsideAsksToo()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The answer is set before close(), so no button has to be pressed. It serves the next
        // question only, which is why it is set again below.
        MessageBox::setNextAnswer(MessageBox::Cancel);
        // close() returns false when the window refuses the close event, which is how a cancelled
        // question must end.
        QVERIFY(!w->close());
        QTest::qWait(50);
        QVERIFY(w->isVisible());
        MessageBox::setNextAnswer(MessageBox::Ok);
        w->close();
        // Only the outcome counts here, so the window may disappear a little after close() has
        // returned.
        QTRY_VERIFY(!w->isVisible());
    }

    void hoverHighlight()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        MenuItem *hosts = menu(w)->item(QStringLiteral("hosts"));
        MenuItem *iterm = menu(w)->item(QStringLiteral("iterm"));
        MenuItem *codes = menu(w)->item(QStringLiteral("codes"));
        QVERIFY(!iterm->isHighlighted());
        // The events are sent straight to the entries, so the result does not depend on where the
        // real pointer is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(iterm, &enter);
        QVERIFY(iterm->isHighlighted());
        QApplication::sendEvent(iterm, &leave);
        QVERIFY(!iterm->isHighlighted());
        // The current entry stays highlighted after the pointer leaves it.
        QApplication::sendEvent(hosts, &enter);
        QApplication::sendEvent(hosts, &leave);
        QVERIFY(hosts->isHighlighted());
        // A hover mark left on an entry is reset when the current menu changes.
        QApplication::sendEvent(codes, &enter);
        QVERIFY(codes->isHighlighted());
        // An entry is highlighted when it is hovered or current. No leave event is sent to codes,
        // so its mark can only vanish through the change of menu, and the highlight moves from
        // hosts to iterm.
        findController<MenuLogic>()->showTerminal();
        QVERIFY(!codes->hoverMark());
        QVERIFY(!codes->isHighlighted());
        QVERIFY(iterm->isHighlighted());
        QVERIFY(!hosts->isHighlighted());
        // The product's tooltips, in the interface's language.
        QCOMPARE(hosts->toolTip(), i18n(QStringLiteral("主机列表")));
        QCOMPARE(iterm->toolTip(), i18n(QStringLiteral("终端")));
        QCOMPARE(codes->toolTip(), i18n(QStringLiteral("快捷命令")));
        QVERIFY(menu(w)->item(QStringLiteral("setting"))->toolTip().isEmpty());
    }

    void menuSwitchesPages_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("page");
        QTest::newRow("hosts") << "hosts"
                               << "hosts";
        QTest::newRow("iterm") << "iterm"
                               << "iterm";
        QTest::newRow("codes") << "codes"
                               << "codes";
        QTest::newRow("setting") << "setting"
                                 << "setting";
    }

    void menuSwitchesPages()
    {
        QFETCH(QString, entry);
        QFETCH(QString, page);
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // An empty store starts on the terminal page, so clicking iterm would change nothing and
        // start no fade. The hosts row needs no such step: its entry is marked at start, but its
        // page is not shown.
        if (entry == QLatin1String("iterm"))
            findController<MenuLogic>()->showHosts();
        QTest::mouseClick(menu(w)->item(entry), Qt::LeftButton, {}, QPoint(30, 25));
        QCOMPARE(home()->currentPage(), page);
        QCOMPARE(menuState()->currentMenu(), entry);
        QWidget *shown = home()->page(page);
        QCOMPARE(w->rightSide()->homePage()->currentPageWidget(), shown);
        QVERIFY(shown->isVisible());
        // Fades in over 500 ms; the page left is gone at once.
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(shown->graphicsEffect());
        // The effect exists only while the page fades in. It has to be checked right after the
        // click, without a wait, or the opacity could already have passed one half.
        QVERIFY(effect);
        QVERIFY(effect->opacity() < 0.5);
        for (const QString &key : HomeState::pageKeys()) {
            if (key != page)
                QVERIFY2(!home()->page(key)->isVisible(), qPrintable(key));
        }
        // The effect must be removed at the end, not just left at full opacity. Two seconds leave
        // room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(shown->graphicsEffect() == nullptr, 2000);
        QVERIFY(!w->rightSide()->homePage()->isFading());
    }

    void loginShownByOperation()
    {
        start();
        // Called on the controller, as menuSwitchesPages() has no login row to click.
        findController<MenuLogic>()->showLogin();
        QCOMPARE(home()->currentPage(), QStringLiteral("login"));
        QCOMPARE(menuState()->currentMenu(), QStringLiteral("login"));
        QVERIFY(home()->loginPage()->isVisible());
    }

    void pagesKeepTheirStateWhenHidden()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto *menuLogic = findController<MenuLogic>();
        menuLogic->showHosts();
        auto *search = home()->hostsPage()->findChild<Search *>();
        QVERIFY(search);
        // Kept to compare the pointer later: text that survived could also have been copied into a
        // new page, but the same widget must come back.
        QWidget *before = home()->hostsPage();
        QTest::keyClicks(search, QStringLiteral("db-01"));
        // The controller's text follows the field as it is typed, so what other code reads there
        // matches the screen.
        QCOMPARE(findController<HostsLogic>()->state()->searchController->text(),
                 QStringLiteral("db-01"));
        menuLogic->showCodes();
        menuLogic->showHosts();
        QCOMPARE(home()->hostsPage(), before);
        QCOMPARE(search->text(), QStringLiteral("db-01"));
    }

    void emptyTerminalConnectShowsHosts()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto *connect = home()->itermPage()->connectButton();
        QVERIFY(connect->isVisible());
        // The click has to move the page and the menu together, unlike the start with an empty
        // store, where the two differ.
        QTest::mouseClick(connect, Qt::LeftButton);
        QCOMPARE(home()->currentPage(), QStringLiteral("hosts"));
        QCOMPARE(menuState()->currentMenu(), QStringLiteral("hosts"));
    }

    void aboutOpensOverlay()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        MenuItem *about = w->findChild<MenuItem *>(QStringLiteral("menuItem_about"));
        QVERIFY(about->isVisible());
        // 10 points above the bottom edge.
        QCOMPARE(about->mapTo(w, QPoint(0, about->height())).y(), w->height() - 10);
        QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(30, 25));
        QCOMPARE(overlayEntries().size(), 1);
        OverlayEntry *entry = overlayEntries().first();
        QCOMPARE(entry->box()->size(), QSize(300, 450));
        QVERIFY(entry->box()->showClose());
        QVERIFY(entry->box()->findChild<QWidget *>(QStringLiteral("about")));
        // The list is empty right after this click, with no wait, so entry must not be used any
        // more.
        QTest::mouseClick(entry->box()->closeButton(), Qt::LeftButton);
        QVERIFY(overlayEntries().isEmpty());
    }

    void logoTurnsAQuarterOnce()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto *logo = w->findChild<ILogo *>();
        // Turning is checked first, so that the final 0.25, a quarter or 90 degrees, is known to
        // be reached by the animation and not set from the beginning.
        QVERIFY(logo->isTurning());
        QVERIFY(logo->turns() < 0.25);
        QTRY_VERIFY_WITH_TIMEOUT(!logo->isTurning(), 5000);
        QCOMPARE(logo->turns(), 0.25);
    }

    // What the store could not read, or cannot write, is told at start in
    // one message of one line each kind: a lost at-rest key makes every value
    // unreadable alike, a read-only data folder still shows every host.
    void storeProblemIsToldOnce_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("hostsShown");
        // No hosts are shown because their stored values cannot be read without the key. The
        // read-only row shows all 3 seeded ones, as reading still works there.
        QTest::newRow("at-rest key lost") << "key"
                                          << "部分本地数据无法读取，原内容已另存到数据文件夹" << 0;
        QTest::newRow("read-only data folder")
            << "readonly"
            << "本地数据文件夹是只读的：已保存的内容照常显示，但本次的修改无法保存" << 3;
    }

    void storeProblemIsToldOnce()
    {
        QFETCH(QString, problem);
        QFETCH(QString, notice);
        QFETCH(int, hostsShown);
        seedStore({{QStringLiteral("fontSize"), 15}}, 3);
        {
            // A storage of its own writes a sync password and a login token beside the hosts, so
            // several kinds of value become unreadable and still have to end in one message. The
            // block ends its life before the folder is changed and the program opens the store.
            HostStorage storage;
            storage.onInit();
            storage.setSynPwd(QStringLiteral("sync"));
            QVERIFY(storage.saveSynPwd());
            QVERIFY(storage.saveLoginToken(QStringLiteral("token")));
        }
        // Declared outside the branch so that the folder stays read-only for the whole run of the
        // program. In the other row it remains null.
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (problem == "key") {
            QVERIFY(QFile::remove(AtRestKey::filePath(BuildSettings::dataDir())));
        } else {
            readOnly = std::make_unique<ReadOnlyFolder>(BuildSettings::dataDir());
            QVERIFY(readOnly->holds());
        }
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTRY_VERIFY(MessageBox::openDialog() && MessageBox::openDialog()->isVisible());
        const QString text =
            MessageBox::openDialog()->findChild<QLabel *>(QStringLiteral("confirmText"))->text();
        QCOMPARE(text, i18n(notice));
        QCOMPARE(findController<HostsLogic>()->shownHosts().size(), hostsShown);
        QTest::mouseClick(
            MessageBox::openDialog()->findChild<QPushButton *>(QStringLiteral("confirmOk")),
            Qt::LeftButton);
        QTRY_COMPARE(MessageBox::openDialog(), nullptr);
        // Ended here and not in cleanup(), because readOnly is destroyed when this function
        // returns: the program has to shut down while the folder is still as the row set it. The
        // null below keeps cleanup() from deleting it twice.
        delete m_startup;
        m_startup = nullptr;
    }

    void unreadableStoreIsToldToTheUser()
    {
        {
            // Only the host list is broken, with text that is not valid JSON; the store itself
            // opens normally. The block closes it before start() opens the same file.
            KeyValueStore box;
            QVERIFY(box.open(HostStorage::defaultStorePath()));
            QVERIFY(box.setText(HostStorage::hostsKey, QStringLiteral("[{not json")));
        }
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTRY_VERIFY(MessageBox::openDialog() && MessageBox::openDialog()->isVisible());
        const QString text =
            MessageBox::openDialog()->findChild<QLabel *>(QStringLiteral("confirmText"))->text();
        // The expected text is taken from the storage's own first warning, so this test checks
        // that the warning reaches the user, not how it is worded.
        QCOMPARE(text, i18n(findController<HostStorage>()->loadWarnings().first()));
        QTest::mouseClick(
            MessageBox::openDialog()->findChild<QPushButton *>(QStringLiteral("confirmOk")),
            Qt::LeftButton);
        QTRY_COMPARE(MessageBox::openDialog(), nullptr);
        QVERIFY(w->isVisible());
    }

    void toastOnTheWindow()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        showToastFail(QStringLiteral("连接失败"), QStringLiteral("Connection refused"));
        Toast *toast = Toasts::current();
        // The window being the parent also means that the toast's geometry is in window
        // coordinates, which all the sums below rely on.
        QCOMPARE(toast->parentWidget(), w);
        // It rests 30 px above the window's bottom edge, or just above the
        // buttons it would cover there (the side menu's last entry), so they
        // stay pressable.
        const int bottom = w->height() - 30;
        // True when no visible button is touched by the toast. It is run again at each poll, since
        // the toast may still be moving.
        const auto clearOfButtons = [&] {
            for (QAbstractButton *button : w->findChildren<QAbstractButton *>()) {
                // The toast's own buttons lie inside it and would always count as covered.
                if (toast->isAncestorOf(button) || !button->isVisible())
                    continue;
                // Only the part of a button that can be seen counts, so one scrolled out of view
                // does not matter. The rectangle is in the button's coordinates and is mapped to
                // the window before the two are compared.
                const QRect shown = button->visibleRegion().boundingRect();
                if (!shown.isEmpty() && toast->geometry().intersects(
                                            QRect(button->mapTo(w, shown.topLeft()), shown.size())))
                    return false;
            }
            return true;
        };
        // In a window 700 high, bottom is 670, so the toast's lower edge must come to rest above
        // 590 and no lower than 670. The 80 is the room it may give way to buttons.
        QTRY_VERIFY_WITH_TIMEOUT(toast->y() + toast->height() <= bottom &&
                                     toast->y() + toast->height() > bottom - 80 && clearOfButtons(),
                                 1500);
        const QImage shot = w->grab().toImage();
        // The toast is opaque (nothing of the page shows through it: its own
        // colour, whatever lies beneath) and its title is drawn in white.
        const QRect area = toast->geometry();
        // One point is 4 pixels inside the right edge, the other 10 above the toast. Widget
        // coordinates are used directly in the image, which needs a screen with one image pixel
        // per point.
        const QColor inside = shot.pixelColor(area.right() - 4, area.center().y());
        const QColor outside = shot.pixelColor(area.right() - 4, area.top() - 10);
        QCOMPARE(inside, QColor(0x26, 0x29, 0x2e));
        QVERIFY2(inside != outside, qPrintable(inside.name() + outside.name()));
        int white = 0;
        // A label's geometry is relative to its parent, so moving it by the toast's corner is
        // right only while the title is a direct child of the toast.
        const QRect title = toast->findChild<QLabel *>(QStringLiteral("toastTitle"))
                                ->geometry()
                                .translated(area.topLeft());
        // Counts bright pixels, as smoothed letters have few that are pure white. More than 20 of
        // them means that text was really drawn.
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x)
                white += shot.pixelColor(x, y).lightness() > 200;
        QVERIFY(white > 20);
    }

    void languageSwitch()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto *setting = findController<SettingLogic>();
        // The same button is read after each switch, so the language must change on the living
        // page and not only on pages built later.
        QPushButton *connect = home()->itermPage()->connectButton();
        setting->setLanguage(QStringLiteral("中文"));
        QCOMPARE(Translator::instance().localeName(), QStringLiteral("zh_CN"));
        QCOMPARE(connect->text(), QStringLiteral("连接"));
        setting->setLanguage(QStringLiteral("English"));
        QCOMPARE(Translator::instance().localeName(), QStringLiteral("en_US"));
        QCOMPARE(connect->text(), QStringLiteral("Connect"));
        QCOMPARE(setting->language(), QStringLiteral("English"));
    }

    void titleBarDoubleClickMaximisesAndRestores()
    {
        Kestrun *w = start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        TitleBar *bar = w->rightSide()->titleBar();
        QCOMPARE(bar->height(), TitleBar::barHeight);
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(200, 10));
        // The window system may apply the new state later, so each change is awaited before the
        // next click. Otherwise the next click could act on the old state.
        QTRY_VERIFY(w->isMaximized());
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(200, 10));
        QTRY_VERIFY(!w->isMaximized());
        auto *maximize = w->findChild<QToolButton *>(QStringLiteral("maximizeButton"));
        QTest::mouseClick(maximize, Qt::LeftButton);
        QTRY_VERIFY(w->isMaximized());
        QTest::mouseClick(maximize, Qt::LeftButton);
        QTRY_VERIFY(!w->isMaximized());
    }

    void silentServerDoesNotDelayWindow()
    {
        // Accepts the connection and never answers.
        QTcpServer silent;
        // Listens on a free port chosen by the system, so the address is known only from here on.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QByteArray request;
        QList<QTcpSocket *> peers;
        // The handlers hold references to locals of this function, while their context, the test
        // object, lives on. The sockets are therefore deleted before the function ends.
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *peer = silent.nextPendingConnection()) {
                peers.append(peer);
                connect(peer, &QTcpSocket::readyRead, this,
                        [&, peer] { request += peer->readAll(); });
            }
        });
        qputenv("KESTRUN_API_URL",
                QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()).toUtf8());
        // The service is shared by the process and may already hold the old address, so setting
        // the environment is not enough. Both must be done before start(), which sends the
        // request.
        httpService().setBaseUrl(BuildSettings::apiUrl());
        QElapsedTimer clock;
        clock.start();
        Kestrun *w = start();
        const qint64 startMs = clock.elapsed();
        QVERIFY(w->isVisible());
        // The server never answers, so a start that waited for it would run into this limit. Three
        // seconds are generous for building the window itself.
        QVERIFY2(startMs < 3000, qPrintable(QString::number(startMs)));
        // The request is really out, and still unanswered, while the window
        // already works (beside it, the automatic update check's).
        QTRY_VERIFY(request.contains("GET /download/4 HTTP/1.1"));
        QTRY_VERIFY(request.contains("GET /versions/"));
        // Exactly the two requests seen above are open. The count is checked again after the
        // hang-up, when it must fall to 0.
        QCOMPARE(httpService().pendingCount(), 2);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        findController<MenuLogic>()->showCodes();
        QCOMPARE(home()->currentPage(), QStringLiteral("codes"));
        QCOMPARE(Toasts::current(), nullptr);
        QVERIFY(overlayEntries().isEmpty());
        // Hang up without a word (and take no retry): the request fails.
        silent.close();
        // Deleting the sockets breaks both connections, so the requests end in an error instead of
        // staying open.
        qDeleteAll(peers);
        QTRY_COMPARE(httpService().pendingCount(), 0);
        QCOMPARE(Toasts::current(), nullptr);
        QCOMPARE(MessageBox::openDialog(), nullptr);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
        httpService().setBaseUrl(BuildSettings::apiUrl());
    }
};

// Written out because the window needs the program's own application class, where Qt's ready-made
// test main would create a plain one. The test object is declared after it and so is destroyed
// first. The exit code is 0 only when no test failed.
int main(int argc, char **argv)
{
    KestrunApplication app(argc, argv);
    TestShellStart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shell_start.moc"
