// The settings page on the real window, card by card, driven with the
// pointer and the keyboard as a user does.
#include "app/app_startup.h"
#include "app_fixture.h"
#include "cloud/http_service.h"
#include "core/app_globals.h"
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "file_host.h"
#include "ui/common/busy_spinner.h"
#include "ui/dialogs/file_open_dialog.h"
#include "ui/dialogs/message_box.h"
#include "ui/frame/right_side.h"
#include "ui/home/home_logic.h"
#include "ui/home/home_page.h"
#include "ui/menu/menu_logic.h"
#include "ui/notice/toast.h"
#include "ui/notice/toasts.h"
#include "ui/overlay/overlays.h"
#include "ui/setting/background_card.h"
#include "ui/setting/chat_group_picture.h"
#include "ui/setting/setting_logic.h"
#include "user_input.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace AppFixture;

namespace {

// Log lines about the background image, caught by recordLine(). init() empties the list, so a
// count in a test covers that test alone.
QStringList g_backgroundWarnings;
// The handler that was in place before recordLine(). It is null until initTestCase() has stored
// it, which is why recordLine() checks before calling on.
QtMessageHandler g_previousHandler = nullptr;
void recordLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Matching lines are copied, not held back: they still go on to the previous handler, so the
    // test log stays complete.
    if (message.contains(QStringLiteral("background image")))
        g_backgroundWarnings.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Encodes a picture of one plain colour in memory, so the HTTP peer can serve it without a file on
// disk. The format has no alpha channel, which keeps the colour opaque.
QByteArray pngOf(const QColor &color, QSize size = QSize(64, 64))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Each test seeds the store if it needs to, then calls startProgram() to run the whole program
// against it. Seeding has to come first, because the tests check values the program takes from the
// store at its start. init() and cleanup() wipe around each test, so no test sees what another one
// stored.
class TestSettingPage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;
    // One HTTP peer serves the whole class. Its held answer has to be released before the program
    // is stopped; cleanup() sees to that.
    FileHost m_host;
    // Null while no program runs, which is how cleanup() knows whether there is one to stop. The
    // window pointer is set and cleared together with it.
    AppStartup *m_startup = nullptr;
    Kestrun *m_window = nullptr;

    HostStorage *storage() { return findController<HostStorage>(); }
    // Looks through the whole window by object name and returns null when there is no match. Most
    // callers use the result directly, so the warning is what tells which name was missing.
    template<typename T = QWidget> T *child(const char *name)
    {
        T *found = m_window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning() << "no widget" << name;
        return found;
    }

    // Brings the program up to a visible settings page, the state the tests begin from. It can be
    // called again within a test once stopProgram() has run.
    void startProgram()
    {
        m_startup = new AppStartup;
        m_window = m_startup->start();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // The pages not shown first are built right after the first frame.
        QTRY_VERIFY(m_window->rightSide()->homePage()->allPagesBuilt());
        // Key presses go to the focused widget of the active window, so tests that type, such as
        // opacitySlider(), depend on this.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // The page is opened through the menu's logic, not by a click. The current page changes
        // first, and the scroll area is then waited for separately, because clicks need it on
        // screen.
        findController<MenuLogic>()->showSetting();
        QTRY_COMPARE(findController<HomeLogic>()->state()->currentPage(),
                     QStringLiteral("setting"));
        QTRY_VERIFY(child("settingScroll")->isVisible());
    }
    void stopProgram()
    {
        // The HTTP service is in use before any program is started and outlives each one, so its
        // requests are drained before the objects that may be waiting for the answers are deleted.
        QTRY_COMPARE(httpService().pendingCount(), 0);
        delete m_startup;
        m_startup = nullptr;
        // The window is not deleted here but must not be touched once the startup object is gone;
        // clearing the pointer marks that.
        m_window = nullptr;
    }

    // Scrolled into view and clicked where it is drawn.
    void clickOnPage(QWidget *target)
    {
        QVERIFY(target);
        child<QScrollArea>("settingScroll")->ensureWidgetVisible(target);
        // Waits until the widget found at the target's place is the target itself. Until scrolling
        // has settled, or while something covers it, the click would land on another widget.
        QTRY_COMPARE(UserInput::widgetAt(target), target);
        UserInput::click(target);
    }

    // Collects the text of labels on hidden pages too. The language test needs this, as it looks
    // for texts of other pages while the settings page is showing.
    QStringList labelTexts()
    {
        QStringList texts;
        for (QLabel *label : m_window->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }

private slots:
    void initTestCase()
    {
        // Tests close and delete the program's window between starts. With Qt's default, losing
        // the last window would end the application and the tests after it.
        QApplication::setQuitOnLastWindowClosed(false);
        g_previousHandler = qInstallMessageHandler(recordLine);
        // The service address is set to a local port where no server is expected, both in the
        // environment and on the service itself, so the program's cloud requests stay on this
        // machine and fail.
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
        httpService().setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        QVERIFY(m_files.isValid());
        m_host.serve("/group.png", {pngOf(Qt::green, QSize(300, 300)), {}});
        // The third value holds the answer back until release(), which gives chatGroupPicture()
        // time to look at the loading state.
        m_host.serve("/held.png", {pngOf(Qt::blue), {}, true});
        m_host.serve("/not-a-picture.png", {"<html>gone</html>", {}});
        QVERIFY(m_host.listen());
        // The environment belongs to the process, not to a test. The picture tests change this
        // variable, so cleanup() sets it back to the same address.
        qputenv("KESTRUN_CHAT_GROUP_IMAGE_URL", m_host.url("/group.png").toUtf8());
    }

    void init()
    {
        wipe();
        // A path set by an earlier test whose file dialog never opened would otherwise answer the
        // next dialog.
        FileOpenDialog::clearNextPath();
        g_backgroundWarnings.clear();
    }

    void cleanup()
    {
        // Release comes before stopping: a request still held by the peer counts as pending, and
        // stopProgram() waits for that count to reach zero. This matters when a test fails before
        // its own release.
        m_host.release();
        if (m_startup)
            stopProgram();
        qputenv("KESTRUN_CHAT_GROUP_IMAGE_URL", m_host.url("/group.png").toUtf8());
        wipe();
    }

    void cardsInOrder()
    {
        startProgram();
        const char *cards[] = {"accountCard",   "languageCard", "backgroundCard",
                               "clearDataCard", "versionCard",  "chatGroupCard"};
        QWidget *column = child("settingColumn");
        // Starting at -1 lets the first card sit at 0. Each top is then measured in the column's
        // coordinates, so the scroll position has no effect on the comparison.
        int previous = -1;
        for (const char *name : cards) {
            QWidget *card = child(name);
            QVERIFY2(card, name);
            const int top = card->mapTo(column, QPoint(0, 0)).y();
            QVERIFY2(top > previous, name);
            previous = top;
        }
        QCOMPARE(child<QLabel>("softwareVersion")->text(), QStringLiteral("1.0.4"));
        QCOMPARE(child<QComboBox>("languageChooser")->currentText(), QStringLiteral("English"));
        QCOMPARE(child<QSlider>("opacitySlider")->width(), 300);
        // Shown as they stand whatever the language.
        QVERIFY(labelTexts().contains(i18n(QStringLiteral("用户交流群(极速反馈，极速迭代)"))));
        QVERIFY(labelTexts().contains(QStringLiteral("Software Version")));
    }

    void accountCardLoggedOut()
    {
        startProgram();
        auto *button = child<QPushButton>("accountButton");
        QCOMPARE(button->text(), i18n(QStringLiteral("登录")));
        QCOMPARE(child<QLabel>("accountUserName")->text(), QStringLiteral("-"));
        QCOMPARE(child<QLabel>("accountEmail")->text(), QStringLiteral("-"));
        // The rebind button is tried first because it leaves the settings page open, while the
        // account button below moves on to the login page.
        clickOnPage(child("accountRebind"));
        QTRY_VERIFY(Toasts::current());
        QCOMPARE(Toasts::current()->title(), i18n(QStringLiteral("请前往官网换绑")));
        QCOMPARE(Toasts::current()->message(), BuildSettings::websiteUrl());
        clickOnPage(button);
        QTRY_COMPARE(findController<HomeLogic>()->state()->currentPage(), QStringLiteral("login"));
    }

    void aboutOverlay()
    {
        startProgram();
        UserInput::click(child("menuItem_about"));
        QTRY_COMPARE(overlayEntries().size(), 1);
        QWidget *about = overlayEntries().first()->findChild<QWidget *>(QStringLiteral("about"));
        QVERIFY(about);
        QTRY_VERIFY(about->isVisible());
        QCOMPARE(about->width(), 300);
        QCOMPARE(about->findChild<QLabel *>("aboutTitle")->text(), QStringLiteral("About Kestrun"));
        // The mail label sits inside the overlay's layout, so its position is mapped to the
        // overlay below before it is compared with the version's.
        auto *mail = about->findChild<QLabel *>("aboutMail");
        QCOMPARE(mail->text(), BuildSettings::supportMail());
        QVERIFY(mail->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(about->findChild<QLabel *>("aboutVersion")->text(), QStringLiteral("1.0.4"));
        // The version sits at the bottom, below the contact rows.
        QVERIFY(about->findChild<QLabel *>("aboutVersion")->y() > mail->mapTo(about, QPoint()).y());
    }

    void languageSwitchesAtOnceAndIsNotKept()
    {
        startProgram();
        QVERIFY(labelTexts().contains(QStringLiteral("Cloud sync")));
        // A copy from before the switch. Comparing it with the store afterwards shows that
        // choosing a language writes nothing there.
        const QJsonObject configsBefore = storage()->configs();
        auto *chooser = child<QComboBox>("languageChooser");
        clickOnPage(chooser);
        QAbstractItemView *list = chooser->view();
        QTRY_VERIFY(list->isVisible());
        // The rectangle of an item is in the coordinates of the list's viewport, so the click goes
        // to the viewport and not to the list itself.
        const QRect item = list->visualRect(list->model()->index(0, 0));
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("中文"));
        UserInput::click(list->viewport(), Qt::LeftButton, item.center());
        QTRY_COMPARE(chooser->currentText(), QStringLiteral("中文"));
        QCOMPARE(findController<SettingLogic>()->language(), QStringLiteral("中文"));
        QCOMPARE(Translator::instance().localeName(), QStringLiteral("zh_CN"));
        // Texts of other pages changed without any rebuild.
        QVERIFY(labelTexts().contains(QStringLiteral("云同步")));
        QVERIFY(!labelTexts().contains(QStringLiteral("Cloud sync")));
        // The settings page itself stays as it was.
        QVERIFY(labelTexts().contains(QStringLiteral("Software Version")));
        QCOMPARE(storage()->configs(), configsBefore);

        // A restart within one process. Controllers and globals are cleared between the two starts
        // so that the language cannot survive in memory, while the store on disk is left alone
        // until cleanup().
        stopProgram();
        ControllerRegistry::instance().clear();
        AppGlobals::instance().reset();
        startProgram();
        QCOMPARE(child<QComboBox>("languageChooser")->currentText(), QStringLiteral("English"));
        QVERIFY(labelTexts().contains(QStringLiteral("Cloud sync")));
    }

    void opacitySlider_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<int>("start");
        QTest::newRow("nothing stored") << QJsonValue() << 20;
        QTest::newRow("50 stored") << QJsonValue(50.0) << 50;
    }

    void opacitySlider()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(int, start);
        if (!stored.isUndefined())
            seedStore({{QStringLiteral("sidebarColorOpacity"), stored}});
        startProgram();
        auto *slider = child<QSlider>("opacitySlider");
        QCOMPARE(slider->value(), start);
        QCOMPARE(child<QLabel>("opacityValue")->text(), QString::number(start));

        // The handle is pressed where it is drawn, then moved with the keys.
        child<QScrollArea>("settingScroll")->ensureWidgetVisible(slider);
        // QSlider's own way of filling a style option is protected, so the option is filled by
        // hand. The style needs range, position and orientation to work out where it draws the
        // handle.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->value();
        option.sliderValue = slider->value();
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                             QStyle::SC_SliderHandle, slider);
        UserInput::click(slider, Qt::LeftButton, handle.center());
        QTRY_VERIFY(slider->hasFocus());
        // Pressing the middle of the handle gives the slider focus without moving it, so the key
        // count below can start from the same value.
        QCOMPARE(slider->value(), start);
        // One key press moves the slider by 10. From 20 that makes (60 - 20) / 10 = 4 presses to
        // the right, from 50 just one; a start above 60 would give a negative count and use the
        // left key.
        const int presses = (60 - start) / 10;
        for (int i = 0; i < qAbs(presses); ++i)
            UserInput::key(presses > 0 ? Qt::Key_Right : Qt::Key_Left);
        QTRY_COMPARE(slider->value(), 60);
        QCOMPARE(child<QLabel>("opacityValue")->text(), QStringLiteral("60"));
        QCOMPARE(m_window->findChild<BackgroundCard *>()->currentSliderValue(), 60.0);
        const QJsonValue saved = storage()->configs().value(QStringLiteral("sidebarColorOpacity"));
        QVERIFY(saved.isDouble());
        QCOMPARE(saved.toDouble(), 60.0);
        // The stored percentage becomes the alpha of black: 60% of 255 is 153.
        QCOMPARE(AppGlobals::instance().sidebarColor(), QColor(0, 0, 0, 153));
        // Written through: a fresh read of the store has it.
        HostStorage reread(HostStorage::defaultStorePath());
        reread.onInit();
        QCOMPARE(reread.configs().value(QStringLiteral("sidebarColorOpacity")).toDouble(), 60.0);

        // A drag that stops between two marks lands on the nearer one.
        slider->setSliderPosition(73);
        // 73 is 3 away from 70 and 7 away from 80, so it settles on 70, and the store must hold
        // the settled value and not 73.
        QTRY_COMPARE(slider->value(), 70);
        QCOMPARE(storage()->configs().value(QStringLiteral("sidebarColorOpacity")).toDouble(),
                 70.0);
    }

    void backgroundImage_data()
    {
        QTest::addColumn<QString>("picked"); // file name in the test folder; "" cancels
        QTest::addColumn<bool>("taken");
        QTest::newRow("png") << "wall.png" << true;
        QTest::newRow("JPG in capitals") << "wall.JPG" << true;
        QTest::newRow("not an image type") << "notes.txt" << false;
        QTest::newRow("picker cancelled") << QString() << false;
    }

    void backgroundImage()
    {
        QFETCH(QString, picked);
        QFETCH(bool, taken);
        const QString path = picked.isEmpty() ? QString() : m_files.filePath(picked);
        if (!path.isEmpty()) {
            QImage image(QSize(64, 64), QImage::Format_RGB32);
            image.fill(QColor(0xd0, 0x20, 0x20));
            // Without a format, QImage picks one from the file's suffix, which works for .png and
            // .JPG but not for .txt. Naming PNG for that row puts a real picture in the file, so
            // its name is the reason it is refused.
            QVERIFY(image.save(path, picked.endsWith(QStringLiteral(".txt")) ? "PNG" : nullptr));
        }
        startProgram();
        const QColor dark = QColor::fromRgba(AppGlobals::defaultSidebarColor);
        QCOMPARE(AppGlobals::instance().sidebarColor(), dark);
        // Answers the next file dialog in advance; an empty path plays the part of a cancelled
        // one.
        FileOpenDialog::setNextPath(path);
        clickOnPage(child("backgroundChoose"));
        if (!taken) {
            // When nothing is meant to happen there is no change to wait for, so the program gets
            // a fixed time in which a wrong change could show up.
            QTest::qWait(200);
            QVERIFY(!storage()->configs().contains(QStringLiteral("bg")));
            QCOMPARE(AppGlobals::instance().sidebarColor(), dark);
            return;
        }
        QTRY_COMPARE(storage()->configs().value(QStringLiteral("bg")).toString(), path);
        // With a picture set, the colour laid over it becomes fully transparent; otherwise the
        // dark default would hide it.
        QCOMPARE(AppGlobals::instance().sidebarColor().alpha(), 0);
        // The picture shows behind the menu and the page.
        const QImage shot = m_window->grab().toImage();
        // A point near the bottom right corner. The picture is red 208 and green 32, so the limits
        // of 150 and 80 leave room for what JPEG and scaling do to the colour.
        const QColor behind = shot.pixelColor(shot.width() - 4, shot.height() - 4);
        QVERIFY2(behind.red() > 150 && behind.green() < 80, qPrintable(behind.name()));

        clickOnPage(child("backgroundRemove"));
        QTRY_COMPARE(AppGlobals::instance().sidebarColor(), dark);
        // A missing key also reads as an empty string here, so this accepts both an emptied value
        // and a removed one.
        QCOMPARE(storage()->configs().value(QStringLiteral("bg")).toString(), QString());
        const QImage after = m_window->grab().toImage();
        QCOMPARE(after.pixelColor(after.width() - 4, after.height() - 4), dark);
    }

    // A stored image that has since been deleted: no picture, one line in
    // the log, and the window keeps working.
    void missingBackgroundFile()
    {
        // Only the path is made up here; no file is written under it, which to the program looks
        // the same as one deleted later.
        const QString gone = m_files.filePath(QStringLiteral("deleted.png"));
        seedStore({{QStringLiteral("bg"), gone}, {QStringLiteral("sidebarColorOpacity"), 40.0}});
        startProgram();
        // 40% of 255 is 102. The stored opacity still applies, although the picture that goes with
        // it cannot be loaded.
        QCOMPARE(AppGlobals::instance().sidebarColor(), QColor(0, 0, 0, 102));
        // Each round gives the program two reasons to try the picture again, a repaint and a
        // change signal. Exactly one warning after five rounds shows that the failure is not
        // reported again each time.
        for (int i = 0; i < 5; ++i) {
            m_window->repaint();
            emit storage()->configsChanged();
            QApplication::processEvents();
        }
        QTest::qWait(300);
        QCOMPARE(g_backgroundWarnings.size(), 1);
        const QImage shot = m_window->grab().toImage();
        const QColor behind = shot.pixelColor(shot.width() - 4, shot.height() - 4);
        QVERIFY2(behind.red() < 40 && behind.green() < 40, qPrintable(behind.name()));
        QCOMPARE(MessageBox::openDialog(), nullptr);
        QCOMPARE(Toasts::current(), nullptr);
    }

    void clearLocalData_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }

    void clearLocalData()
    {
        QFETCH(bool, confirm);
        const QJsonObject user{{QStringLiteral("name"), QStringLiteral("alice")},
                               {QStringLiteral("email"), QStringLiteral("alice@example.org")}};
        // The second argument is the number of hosts to store, two here, as the check after the
        // start confirms.
        seedStore({{QStringLiteral("bg"), QString()}, {QStringLiteral("user_info"), user}}, 2);
        startProgram();
        QCOMPARE(storage()->hosts().size(), 2);
        QCOMPARE(child<QLabel>("accountUserName")->text(), QStringLiteral("alice"));
        QCOMPARE(child<QPushButton>("accountButton")->text(), i18n(QStringLiteral("退出登录")));
        clickOnPage(child("clearLocalData"));
        QTRY_VERIFY(MessageBox::openDialog());
        QDialog *dialog = MessageBox::openDialog();
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(dialog->findChildren<QLabel *>().size() > 0);
        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY(texts.contains(i18n(
            QStringLiteral("您确定要清除所有本地主机数据吗？此操作无法撤销，且需要重启Kestrun"))));
        // The buttons are told apart by their text in the current language. If neither matches,
        // the pointer stays null and the check after the loop stops the test before the click.
        QPushButton *answer = nullptr;
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() ==
                (confirm ? i18n(QStringLiteral("确认")) : i18n(QStringLiteral("取消"))))
                answer = button;
        }
        QVERIFY(answer);
        QElapsedTimer clock;
        // Started before the click, so the time measured covers the whole delay until the window
        // goes away.
        clock.start();
        UserInput::click(answer);
        QTRY_COMPARE(MessageBox::openDialog(), nullptr);
        if (!confirm) {
            // Longer than the roughly three seconds after which a confirmed clearing closes the
            // window, so a close that was wrongly scheduled would be seen.
            QTest::qWait(3500);
            QVERIFY(m_window->isVisible());
            QCOMPARE(storage()->hosts().size(), 2);
            return;
        }
        // Checked without waiting: by the time the dialog has closed the hosts are gone, while the
        // window stays up for the delay.
        QCOMPARE(storage()->hosts().size(), 0);
        QVERIFY(m_window->isVisible());
        // The account went with the data: nobody's name beside "登录".
        QCOMPARE(child<QPushButton>("accountButton")->text(), i18n(QStringLiteral("登录")));
        QCOMPARE(child<QLabel>("accountUserName")->text(), QStringLiteral("-"));
        QCOMPARE(child<QLabel>("accountEmail")->text(), QStringLiteral("-"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 10000);
        // The window has to stay for about three seconds after the answer; the limit lies 10 ms
        // below that, so a timer firing slightly early still passes.
        QVERIFY2(clock.elapsed() >= 2990, qPrintable(QString::number(clock.elapsed())));
        // The next start begins from an empty store.
        HostStorage reread(HostStorage::defaultStorePath());
        reread.onInit();
        QCOMPARE(reread.hosts().size(), 0);
    }

    // Clearing the cloud is a cloud action: logged out, it asks for a login
    // and touches nothing here.
    void clearRemoteDataAsksForALogin()
    {
        // One host is stored so that there is something to lose; the count at the end shows it was
        // kept.
        seedStore({}, 1);
        startProgram();
        clickOnPage(child("clearRemoteData"));
        QTRY_COMPARE(findController<HomeLogic>()->state()->currentPage(), QStringLiteral("login"));
        QCOMPARE(storage()->hosts().size(), 1);
    }

    void chatGroupPicture_data()
    {
        QTest::addColumn<QString>("path"); // on the test's HTTP peer; "" = nothing listens
        QTest::addColumn<bool>("shown");
        QTest::newRow("served") << "/held.png" << true;
        QTest::newRow("not found") << "/nothing-here.png" << false;
        QTest::newRow("not a picture") << "/not-a-picture.png" << false;
        QTest::newRow("nobody listens") << QString() << false;
    }

    void chatGroupPicture()
    {
        QFETCH(QString, path);
        QFETCH(bool, shown);
        // Set before the start, so the picture is requested from this row's address. An empty path
        // selects the local port that the other requests are sent to as well.
        qputenv("KESTRUN_CHAT_GROUP_IMAGE_URL", path.isEmpty()
                                                    ? QByteArray("http://127.0.0.1:9/group.png")
                                                    : m_host.url(path).toUtf8());
        startProgram();
        auto *picture = m_window->findChild<ChatGroupPicture *>();
        QVERIFY(picture);
        child<QScrollArea>("settingScroll")->ensureWidgetVisible(picture);
        // Only this row's answer is held back, so only here can the loading state be observed for
        // certain; the other rows may be finished before the test looks.
        if (path == QStringLiteral("/held.png")) {
            // The server has not answered yet: the spinner turns.
            QTRY_VERIFY(picture->findChild<BusySpinner *>()->isVisible());
            QVERIFY(picture->findChild<BusySpinner *>()->isTurning());
            QCOMPARE(picture->state(), ChatGroupPicture::Loading);
            // Waiting for the request to reach the peer shows that the spinner stands for a real
            // download. The answer is released only after the spinner has been checked once more.
            QTRY_VERIFY(m_host.requests.contains(QStringLiteral("GET /held.png")));
            QVERIFY(picture->findChild<BusySpinner *>()->isVisible());
            m_host.release();
        }
        // Waits for any end of loading and compares afterwards, so a wrong result fails at once
        // with both states shown instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(picture->state() != ChatGroupPicture::Loading, 10000);
        QCOMPARE(picture->state(), shown ? ChatGroupPicture::Shown : ChatGroupPicture::Failed);
        auto *image = picture->findChild<QLabel *>(QStringLiteral("chatGroupImage"));
        auto *error = picture->findChild<QLabel *>(QStringLiteral("chatGroupError"));
        QCOMPARE(image->isVisible(), shown);
        QCOMPARE(error->isVisible(), !shown);
        QVERIFY(!picture->findChild<BusySpinner *>()->isVisible());
        if (shown)
            QVERIFY(!image->pixmap().isNull());
    }

    // Once fetched, the picture comes from the disk cache when its address
    // cannot be reached.
    void chatGroupPictureCached()
    {
        // A peer of its own, because this test closes it halfway and counts its requests; the
        // shared one has to keep serving the other tests.
        FileHost once;
        once.serve("/group.png", {pngOf(Qt::green), {}});
        QVERIFY(once.listen());
        qputenv("KESTRUN_CHAT_GROUP_IMAGE_URL", once.url("/group.png").toUtf8());
        startProgram();
        auto *picture = m_window->findChild<ChatGroupPicture *>();
        QTRY_COMPARE_WITH_TIMEOUT(picture->state(), ChatGroupPicture::Shown, 10000);
        // The first run has to end before the peer closes, and controllers and globals are cleared
        // so that the picture cannot come from memory at the second start.
        stopProgram();
        ControllerRegistry::instance().clear();
        AppGlobals::instance().reset();
        once.close();
        once.remove("/group.png");
        startProgram();
        picture = m_window->findChild<ChatGroupPicture *>();
        QTRY_VERIFY_WITH_TIMEOUT(picture->state() != ChatGroupPicture::Loading, 10000);
        QCOMPARE(picture->state(), ChatGroupPicture::Shown);
        // The list covers both starts. A single entry means the peer answered the first one only,
        // so the second picture did not come from it.
        QCOMPARE(once.requests, QStringList{"GET /group.png"});
    }
};

QTEST_MAIN(TestSettingPage)
#include "tst_setting_page.moc"
