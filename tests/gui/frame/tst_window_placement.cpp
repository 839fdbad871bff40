/*
 * Checks that moving the window writes its place to the stored settings and that a new start reads
 * it back, or centres the window when that place is gone. init() starts the application for each
 * case. Cases about a later start end that one first and run a second AppStartup on the same data,
 * so two are not at work on it together. cleanup() calls m_app.stop() after these cases as well,
 * when the application has already ended.
 */
#include "app_fixture.h"
#include "running_app.h"
#include "ui/frame/kestrun.h"

#include <QJsonObject>
#include <QScreen>
#include <QTest>

// The window opens where it was left, when that place is still on a screen.
class TestWindowPlacement : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    Kestrun *m_window = nullptr;
    // The settings entry holding the window's place.
    inline static const QString placementKey = QStringLiteral("window");

    static QRect availableArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    void init()
    {
        m_app.start();
        m_window = m_app.window();
    }
    void cleanup()
    {
        m_app.stop();
        m_window = nullptr;
    }

    void placementIsSavedAfterAMove()
    {
        const QPoint moved = m_window->pos() + QPoint(25, 15);
        m_window->move(moved);
        QTRY_COMPARE(m_window->pos(), moved);
        HostStorage *storage = findController<HostStorage>();
        // Saving may come some time after the move, so x is waited for. y is then compared without
        // waiting, because it sits in the same stored object.
        QTRY_COMPARE(storage->configs().value(placementKey).toObject().value("x"),
                     QJsonValue(moved.x()));
        QCOMPARE(storage->configs().value(placementKey).toObject().value("y"),
                 QJsonValue(moved.y()));
    }

    void placementIsRestoredAtNextStart_data()
    {
        QTest::addColumn<bool>("maximised");
        QTest::newRow("normal") << false;
        QTest::newRow("maximised") << true;
    }

    void placementIsRestoredAtNextStart()
    {
        QFETCH(bool, maximised);
        const QRect area = availableArea();
        const QSize minimum = m_window->minimumSize();
        // The window is to stand 40 by 30 from the corner at its minimum size. A minimum of 1000
        // by 600 would need an area of at least 1040 by 630.
        if (area.width() < minimum.width() + 40 || area.height() < minimum.height() + 30)
            QSKIP("the screen cannot hold the window away from its centre");
        const QRect wanted(area.topLeft() + QPoint(40, 30), minimum + QSize(0, 0));
        m_window->resize(wanted.size());
        m_window->move(wanted.topLeft());
        QTRY_COMPARE(m_window->geometry(), wanted);
        // Maximised only after the normal geometry has settled, since that geometry is what
        // normalGeometry() must report after the restart.
        if (maximised) {
            m_window->showMaximized();
            QTRY_VERIFY(m_window->isMaximized());
        }
        // A new start on the same data folder, as after quitting.
        m_app.startup()->shutdown();
        // m_window belongs to the application just shut down; from here on the case works with the
        // local window.
        AppStartup again;
        Kestrun *window = again.start();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(window->isMaximized(), maximised);
        QCOMPARE(maximised ? window->normalGeometry() : window->geometry(), wanted);
        again.shutdown();
    }

    void placementOffEveryScreenIsCentred()
    {
        // Stopped before the store is seeded, so that the running application cannot put its own
        // placement over the seeded one.
        m_app.stop();
        const QRect area = availableArea();
        QRect gone(0, 0, 1150, 720);
        // On an area 1920 wide starting at 0, right() is 1919, so the saved x becomes 5919.
        gone.moveTopLeft(QPoint(area.right() + 4000, area.top() + 100));
        AppFixture::seedStore({{placementKey, QJsonObject{{"x", gone.x()},
                                                          {"y", gone.y()},
                                                          {"width", gone.width()},
                                                          {"height", gone.height()},
                                                          {"maximized", false}}}});
        AppStartup again;
        Kestrun *window = again.start();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The size expected here is not the seeded 1150 by 720, so the saved size must be dropped
        // along with the place. 1200 by 750 is cut to the area and then raised to the minimum,
        // which wins if the two conflict: an area of 1024 by 768 gives 1024 by 750 before the
        // minimum is applied.
        const QSize fitted =
            QSize(1200, 750).boundedTo(area.size()).expandedTo(window->minimumSize());
        QTRY_COMPARE(window->size(), fitted);
        // Two pixels of slack cover the rounding when odd sizes are halved.
        QVERIFY2((window->frameGeometry().center() - area.center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("window at %1,%2").arg(window->x()).arg(window->y())));
        again.shutdown();
    }
};

QTEST_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
