/*
 * Exercises toasts, overlays and clickable link text with real widgets and simulated mouse input.
 * Each case gets a fresh 1200 by 750 window from init(), which becomes the toast host; cleanup()
 * detaches it, deletes it and checks that no overlay entry is left. Animations and deletions
 * finish in the event loop, so many checks poll, and QPointer tells when a toast or overlay has
 * really been destroyed. The error reporter is set up once for the run because the link cases read
 * its count and its file.
 */
#include "app/kestrun_application.h"
#include "app_fixture.h"
#include "core/notices.h"
#include "platform/error_reporter.h"
#include "ui/common/link_text.h"
#include "ui/notice/dialog_prompts.h"
#include "ui/notice/toasts.h"
#include "ui/overlay/full_screen_overlay_widget.h"
#include "ui/overlay/overlays.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

// Toasts, overlays and the link text, on a plain window standing in for the
// application's.
class TestNotices : public QObject
{
    Q_OBJECT

private:
    QWidget *m_window = nullptr;

    static QString repeated(int count) { return QString(count, QLatin1Char('a')); }

private slots:
    // Runs once, before the first init(). No DSN is set, so reports stay in the local file under
    // the data folder.
    void initTestCase()
    {
        ErrorReporter::Options options;
        options.dataDir = BuildSettings::dataDir();
        ErrorReporter::instance().init(options);
    }

    void init()
    {
        m_window = new QWidget;
        m_window->resize(1200, 750);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        Toasts::setHost(m_window);
    }

    // The host is cleared before the window goes, so that the toast code is not left holding a
    // deleted widget. This runs after failed cases as well.
    void cleanup()
    {
        Toasts::setHost(nullptr);
        delete m_window;
        m_window = nullptr;
        // Objects released with deleteLater() are destroyed now instead of during the next case,
        // where they could still turn up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(overlayEntries().isEmpty());
    }

    void truncate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("50 shown whole") << repeated(50) << repeated(50);
        QTest::newRow("51 cut to 50") << repeated(51) << repeated(50);
        // The limit counts UTF-16 units, not bytes: this character takes three bytes in UTF-8 but
        // one unit here, so 51 of them are cut to 50 just like letters.
        QTest::newRow("Chinese 51") << QString(51, QChar(0x4E2D)) << QString(50, QChar(0x4E2D));
        // A character outside the basic plane counts twice: 49 letters and an
        // emoji are 51 code units; the cut goes through the pair.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("surrogate pair") << repeated(49) + emoji << repeated(49) + emoji.left(1);
        // 48 letters plus the two units of the emoji make exactly 50, so the text comes back
        // unchanged.
        QTest::newRow("emoji fits") << repeated(48) + emoji << repeated(48) + emoji;
    }

    void truncate()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(truncateString(text), shown);
    }

    void failToastMessageCut_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shownLength");
        QTest::newRow("50") << 50 << 50;
        QTest::newRow("51") << 51 << 50;
    }

    // Checks that the toast applies the same 50-unit limit to its message, by reading the label
    // found under its object name.
    void failToastMessageCut()
    {
        QFETCH(int, length);
        QFETCH(int, shownLength);
        showToastFail(QStringLiteral("连接失败"), repeated(length));
        Toast *toast = Toasts::current();
        QVERIFY(toast);
        QCOMPARE(toast->kind(), Toast::Fail);
        QCOMPARE(toast->findChild<QLabel *>(QStringLiteral("toastMessage"))->text(),
                 repeated(shownLength));
    }

    // The limit applies to the message only: a title of 120 characters must reach its label whole.
    void longTitleNotCut()
    {
        const QString title = QString(120, QChar(0x6807));
        showToastSuccess(title, QStringLiteral("ok"));
        Toast *toast = Toasts::current();
        QCOMPARE(toast->kind(), Toast::Success);
        QCOMPARE(toast->findChild<QLabel *>(QStringLiteral("toastTitle"))->text(), title);
    }

    // Follows one toast through its life. In the 750 px high window it starts at y 750 or lower,
    // comes to rest with its bottom at 720 and a width of 1200 - 40 = 1160, and finally deletes
    // itself, which clears the QPointer.
    void toastSlidesInStaysAndLeaves()
    {
        showToastSuccess(QStringLiteral("保存成功"), QStringLiteral("msg"));
        QPointer<Toast> toast = Toasts::current();
        QVERIFY(toast->isVisible());
        QVERIFY(toast->y() >= m_window->height()); // starts below the edge
        // Resting at the bottom with its margins: 20 at the sides, 30 below.
        QTRY_COMPARE_WITH_TIMEOUT(toast->y() + toast->height(), m_window->height() - 30, 1500);
        QCOMPARE(toast->x(), 20);
        QCOMPARE(toast->width(), m_window->width() - 40);
        QTest::qWait(1500);
        QVERIFY(toast); // still there within its two seconds
        QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 4000);
    }

    // The page under a toast never shows through it.
    void toastIsOpaque()
    {
        auto *text = new QLabel(QStringLiteral("card text card text"), m_window);
        text->setStyleSheet(QStringLiteral("background: white; color: black;"));
        // The white label fills the lowest 150 px across the full width, so it lies behind the
        // resting toast.
        text->setGeometry(0, m_window->height() - 150, m_window->width(), 150);
        text->show();
        showToastSuccess(QStringLiteral("保存成功"), QStringLiteral("msg"));
        QPointer<Toast> toast = Toasts::current();
        QTRY_COMPARE_WITH_TIMEOUT(toast->y() + toast->height(), m_window->height() - 30, 1500);
        const QImage shot = m_window->grab().toImage();
        // Inside the rounded rectangle, right of the texts: the toast's own
        // colour, nothing of the white label below it.
        const QPoint inside = toast->geometry().topRight() + QPoint(-30, toast->height() / 2);
        // The point is in window coordinates, while the image is in device pixels: on a screen
        // with ratio 2, x 1149 is read at 2298. White has lightness 255, so even a
        // half-transparent dark toast would come out well above 80.
        const QColor seen = shot.pixelColor(inside * shot.devicePixelRatio());
        QVERIFY2(seen.lightness() < 80, qPrintable(seen.name()));
    }

    // A toast rests above the buttons it would otherwise cover.
    void toastKeepsClearOfButtons_data()
    {
        QTest::addColumn<int>("buttonBottomGap");
        QTest::newRow("button at the bottom edge") << 40;
        QTest::newRow("button a little higher") << 90;
    }
    // With a gap of 40 the button spans y 675 to 710, just where a toast ending at 720 would lie;
    // with 90 it spans 625 to 660.
    void toastKeepsClearOfButtons()
    {
        QFETCH(int, buttonBottomGap);
        auto *button = new QPushButton(QStringLiteral("新增命令"), m_window);
        button->setGeometry(100, m_window->height() - buttonBottomGap - 35, 200, 35);
        button->show();
        showToastFail(QStringLiteral("输入不能为空"), QStringLiteral("命令名称不能为空"));
        QPointer<Toast> toast = Toasts::current();
        // The resting height depends on the button, so there is no fixed position to poll for; the
        // case waits out the slide and a little more.
        QTest::qWait(Toast::slideMs + 200);
        QVERIFY(toast);
        QVERIFY2(!toast->geometry().intersects(button->geometry()),
                 qPrintable(QStringLiteral("%1 %2").arg(toast->y()).arg(toast->height())));
        QCOMPARE(toast->x(), 20);
        // childAt() returns the topmost visible child, so this also fails if something unseen lies
        // over the button and would take its clicks.
        QWidget *hit = m_window->childAt(button->geometry().center());
        QCOMPARE(hit, button);
    }

    // The drag runs 160 px to the right at constant height, in the toast's own coordinates. It
    // starts only after the slide has ended, so the toast is not moving under the pointer.
    void swipeDismisses()
    {
        showToastFail(QStringLiteral("t"), QStringLiteral("m"));
        QPointer<Toast> toast = Toasts::current();
        QTRY_COMPARE_WITH_TIMEOUT(toast->y() + toast->height(), m_window->height() - 30, 1500);
        QTest::mousePress(toast, Qt::LeftButton, {}, QPoint(40, 20));
        QTest::mouseMove(toast, QPoint(200, 20));
        QTest::mouseRelease(toast, Qt::LeftButton, {}, QPoint(200, 20));
        QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 1800);
    }

    void newToastReplacesOld()
    {
        showToastSuccess(QStringLiteral("one"), QString());
        QPointer<Toast> first = Toasts::current();
        showToastFail(QStringLiteral("two"), QString());
        QVERIFY(Toasts::current() != first.data());
        // The old toast may be deleted at once or only hidden until the loop runs; both count as
        // replaced.
        QVERIFY(!first || !first->isVisible());
        QCOMPARE(Toasts::current()->title(), QStringLiteral("two"));
    }

    void noticesFromLowerLayersBecomeToasts()
    {
        // Notices belongs to core and the toasts to the user interface; the installed handlers
        // carry the call from one to the other, with the title unchanged.
        Toasts::installNoticeHandlers();
        Notices::showToastFail(QStringLiteral("所有数据已被删除"),
                               QStringLiteral("所有本地数据已被删除"));
        QVERIFY(Toasts::current());
        QCOMPARE(Toasts::current()->title(), QStringLiteral("所有数据已被删除"));
        DialogPrompts::drop(DialogPrompts::Part::Toasts);
    }

    void backdropClickRemovesOverlayWithoutCloseButton()
    {
        auto *child = new QPushButton(QStringLiteral("inside"));
        // The height comes before the width: 450 and 300 give a box of 300 by 450. The false
        // leaves out the close button, so a click on the backdrop is the way to dismiss it.
        OverlayEntry *entry = showOverlay(m_window, child, 450, false, 300);
        QCOMPARE(overlayEntries(), QList<OverlayEntry *>{entry});
        QCOMPARE(entry->geometry(), m_window->rect());
        QCOMPARE(entry->box()->size(), QSize(300, 450));
        QCOMPARE(entry->box()->geometry().center(), m_window->rect().center());
        QVERIFY(!entry->box()->showClose());
        QVERIFY(!entry->box()->findChild<QToolButton *>(QStringLiteral("overlayClose")));
        // Clicks inside the box reach the child, never the backdrop.
        QSignalSpy clicked(child, &QPushButton::clicked);
        QTest::mouseClick(child, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        // Qt passes a mouse event that a widget ignores on to its parent, so the box has to accept
        // clicks on its empty area or this one would close the overlay.
        QTest::mouseClick(entry->box(), Qt::LeftButton, {}, QPoint(5, 440));
        QCOMPARE(overlayEntries().size(), 1);
        // The box starts at x 450, y 150 in this window, so the point (20, 20) is on the backdrop.
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(overlayEntries().isEmpty());
    }

    void closeButtonRemovesOverlay()
    {
        OverlayEntry *entry =
            showOverlay(m_window, new QLabel(QStringLiteral("x")), 400, true, 350);
        QToolButton *close = entry->box()->closeButton();
        QVERIFY(close && close->isVisible());
        // 10 px from the box's top and right edges.
        QCOMPARE(close->geometry().top(), 10);
        // QRect::right() is the last column inside the rectangle, hence the extra 1: in a box 350
        // wide it must be 339, and 350 - 339 - 1 = 10.
        QCOMPARE(entry->box()->width() - close->geometry().right() - 1, 10);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(overlayEntries().isEmpty());
    }

    void overlayFadesIn()
    {
        OverlayEntry *entry = showOverlay(m_window, new QLabel, 400, true, 300);
        QVERIFY(entry->isFading());
        // Read straight after showOverlay(), before the event loop has run, when the fade has
        // hardly begun.
        QVERIFY(entry->fadeOpacity() < 0.5);
        QTRY_VERIFY_WITH_TIMEOUT(!entry->isFading(), 1000);
        QCOMPARE(entry->fadeOpacity(), 1.0);
        removeOverlay(entry);
    }

    // Entries are listed oldest first, so last() is the one on top. Removing it must leave the
    // older overlay both listed and visible.
    void removingLastClosesNewerOnly()
    {
        OverlayEntry *older = showOverlay(m_window, new QLabel(QStringLiteral("older")), 400);
        OverlayEntry *newer = showOverlay(m_window, new QLabel(QStringLiteral("newer")), 300);
        QCOMPARE(overlayEntries(), (QList<OverlayEntry *>{older, newer}));
        // The newest is on top.
        QCOMPARE(m_window->childAt(m_window->rect().center()), newer->box()->child());
        QPointer<OverlayEntry> newerAlive = newer;
        removeOverlay(overlayEntries().last());
        QCOMPARE(overlayEntries(), QList<OverlayEntry *>{older});
        QVERIFY(older->isVisible());
        // The entry leaves the list as soon as it is removed, but the widget may be destroyed
        // later by the event loop, so its end is polled for.
        QTRY_VERIFY(newerAlive.isNull());
        removeLastOverlay();
        QVERIFY(overlayEntries().isEmpty());
    }

    void overlayFollowsWindowSize()
    {
        OverlayEntry *entry = showOverlay(m_window, new QLabel, 400, true, 300);
        m_window->resize(1400, 900);
        // The entry has to track its window by itself: after the resize it must cover 1400 by 900,
        // with the box centred again.
        QTRY_COMPARE(entry->geometry(), m_window->rect());
        QCOMPARE(entry->box()->geometry().center(), m_window->rect().center());
        removeOverlay(entry);
    }

    void linkTextOpens()
    {
        QUrl opened;
        // The opener stands in for the desktop's and returns true for success, in which case the
        // click must not add a report.
        LinkText::setUrlOpener([&](const QUrl &url) {
            opened = url;
            return true;
        });
        LinkText link(QStringLiteral("kestrun"), QStringLiteral("https://kestrun.app/x"), m_window);
        link.show();
        const int before = ErrorReporter::instance().reportCount();
        QTest::mouseClick(&link, Qt::LeftButton);
        QCOMPARE(opened, QUrl(QStringLiteral("https://kestrun.app/x")));
        QCOMPARE(ErrorReporter::instance().reportCount(), before);
        // The opener is shared by all links and this one refers to a local variable, so it is
        // taken out before that variable goes away.
        LinkText::setUrlOpener({});
    }

    void linkTextThatCannotOpenShowsNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("systemOpener");
        QTest::newRow("opener refuses") << QStringLiteral("https://kestrun.app") << false;
        QTest::newRow("system opener, unknown scheme")
            << QStringLiteral("nosuchscheme://nowhere") << true;
        // The unclosed bracket makes the address invalid for QUrl. The report must still quote the
        // text exactly as it was given to the link.
        QTest::newRow("not a URL") << QStringLiteral("http://[::1") << false;
    }

    void linkTextThatCannotOpenShowsNothing()
    {
        QFETCH(QString, url);
        QFETCH(bool, systemOpener);
        // For the system row no opener is installed, so the click takes the default route.
        if (!systemOpener)
            LinkText::setUrlOpener([](const QUrl &) { return false; });
        LinkText link(QStringLiteral("site"), url, m_window);
        link.show();
        const int before = ErrorReporter::instance().reportCount();
        const QWidgetList topLevels = QApplication::topLevelWidgets();
        // Where xdg-open is installed, the desktop would take any scheme and
        // fail later, out of our sight: the system opener here finds none.
        QTemporaryDir noTools;
        const QByteArray path = qgetenv("PATH");
        if (systemOpener)
            qputenv("PATH", QFile::encodeName(noTools.path()));
        QTest::mouseClick(&link, Qt::LeftButton);
        // PATH belongs to the whole process. It is put back ahead of the checks, because a failing
        // check returns from the function at once.
        qputenv("PATH", path);
        // Gives a toast, overlay or dialog that opens from the event loop time to appear, so that
        // the checks for nothing visible mean something.
        QTest::qWait(50);
        // Reported as an error …
        QCOMPARE(ErrorReporter::instance().reportCount(), before + 1);
        QFile log(ErrorReporter::instance().reportFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains(("Could not launch " + url).toUtf8()));
        // … and nothing for the user to see.
        QCOMPARE(Toasts::current(), nullptr);
        QVERIFY(overlayEntries().isEmpty());
        // A message box would be a new top-level window and raise this number above the one taken
        // before the click.
        QCOMPARE(QApplication::topLevelWidgets().size(), topLevels.size());
        LinkText::setUrlOpener({});
    }
};

int main(int argc, char **argv)
{
    // Widgets need the application object first; declared before the test object, it is also
    // destroyed after it.
    KestrunApplication app(argc, argv);
    TestNotices test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notices.moc"
