/*
 * Sends synthetic mouse events to the native handle of one running window and checks its position,
 * size and cursor afterwards. titlePoint() and borderPoint() turn places on the window into
 * coordinates, a case presses there, and dragTo() completes the drag. initTestCase() has to run
 * first, because it sets m_window and records m_start. init() then brings the window back to that
 * geometry, so a case does not inherit the size, place or maximised state of the one before.
 */
#include "running_app.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/right_side.h"
#include "ui/frame/title_bar.h"

#include <QJsonObject>
#include <QScreen>
#include <QTest>
#include <QWindow>

// The frameless window as a user handles it: the title bar, the border and
// the place the window opens in. Input goes to the top-level window.
class TestWindowFrame : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    Kestrun *m_window = nullptr;
    QRect m_start;

    QWindow *handle() { return m_window->windowHandle(); }
    // A third along the bar and halfway down, mapped to the window because the events go to the
    // top-level handle. A bar of 900 by 60 gives (300, 30) before the mapping.
    QPoint titlePoint()
    {
        TitleBar *bar = m_window->rightSide()->titleBar();
        return bar->mapTo(m_window, QPoint(bar->width() / 3, bar->height() / 2));
    }
    // Points on the window's border band by name, in window coordinates.
    QPoint borderPoint(const QString &where)
    {
        const int w = m_window->width();
        const int h = m_window->height();
        // Pixels run from 0 to w - 1, so in a window 1200 wide the left point is at x 2 and its
        // mirror on the right at 1200 - 1 - 2 = 1197.
        const int in = 2;
        if (where == QLatin1String("left"))
            return {in, h / 2};
        if (where == QLatin1String("right"))
            return {w - 1 - in, h / 2};
        if (where == QLatin1String("top"))
            return {w / 2, in};
        if (where == QLatin1String("bottom"))
            return {w / 2, h - 1 - in};
        if (where == QLatin1String("top-left"))
            return {in, in};
        if (where == QLatin1String("top-right"))
            return {w - 1 - in, in};
        if (where == QLatin1String("bottom-left"))
            return {in, h - 1 - in};
        if (where == QLatin1String("bottom-right"))
            return {w - 1 - in, h - 1 - in};
        // Names not listed above, such as "inside" in the cursor cases, give the centre. A
        // mistyped row name therefore ends here too and does not fail by itself.
        return {w / 2, h / 2};
    }
    static bool isResizeCursor(Qt::CursorShape shape)
    {
        return shape == Qt::SizeHorCursor || shape == Qt::SizeVerCursor ||
               shape == Qt::SizeFDiagCursor || shape == Qt::SizeBDiagCursor;
    }
    // With the button held, to where the pointer ends, then released at that
    // same point on the screen (the window may have moved under it).
    void dragTo(QPoint local)
    {
        // Taken before the move, while the window is still in its old place. With the window at
        // (100, 100), local (340, 50) is (440, 150) on the screen; once the window has moved by
        // (40, 30), the release belongs at local (300, 20).
        const QPoint screenPoint = handle()->mapToGlobal(local);
        QTest::mouseMove(handle(), local);
        QTest::mouseRelease(handle(), Qt::LeftButton, Qt::NoModifier,
                            handle()->mapFromGlobal(screenPoint));
    }

private slots:
    // The window is started once; each case begins from the usual place.
    void initTestCase()
    {
        m_app.start();
        m_window = m_app.window();
        m_start = m_window->geometry();
    }
    void init()
    {
        // maximisedBorderDoesNotResize() ends with the window maximised. That state is undone and
        // waited for first, since the geometry set below is meant for a normal window.
        if (m_window->isMaximized()) {
            m_window->showNormal();
            QTRY_VERIFY(!m_window->isMaximized());
        }
        m_window->setGeometry(m_start);
        QTRY_COMPARE(m_window->geometry(), m_start);
    }
    void cleanupTestCase() { m_app.stop(); }

    void titleDoubleClickMaximisesAndRestores()
    {
        const QSize normal = m_window->size();
        QTest::mouseDClick(handle(), Qt::LeftButton, Qt::NoModifier, titlePoint());
        QTRY_VERIFY(m_window->isMaximized());
        // titlePoint() is worked out again, because the bar has a different width once the window
        // is maximised.
        QTest::mouseDClick(handle(), Qt::LeftButton, Qt::NoModifier, titlePoint());
        QTRY_VERIFY(!m_window->isMaximized());
        QTRY_COMPARE(m_window->size(), normal);
    }

    void titleDragMovesOnlyPastAFewPixels()
    {
        const QPoint start = m_window->pos();
        const QPoint at = titlePoint();
        QTest::mousePress(handle(), Qt::LeftButton, Qt::NoModifier, at);
        // Two pixels across and one down: too little to count as a drag, so the window must still
        // be at its start.
        QTest::mouseMove(handle(), at + QPoint(2, 1));
        QCOMPARE(m_window->pos(), start);
        // The distance counts from the press, not from the small move before it. The window must
        // end exactly (40, 30) from its start, so the pixels held back by the drag threshold have
        // to be made up.
        dragTo(at + QPoint(40, 30));
        QTRY_COMPARE(m_window->pos(), start + QPoint(40, 30));
    }

    void borderShowsResizeCursor_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("shape");
        QTest::newRow("left") << "left" << int(Qt::SizeHorCursor);
        QTest::newRow("right") << "right" << int(Qt::SizeHorCursor);
        QTest::newRow("top") << "top" << int(Qt::SizeVerCursor);
        QTest::newRow("bottom") << "bottom" << int(Qt::SizeVerCursor);
        // Opposite corners share a diagonal: SizeFDiagCursor runs from top left to bottom right,
        // SizeBDiagCursor from top right to bottom left.
        QTest::newRow("top-left") << "top-left" << int(Qt::SizeFDiagCursor);
        QTest::newRow("bottom-right") << "bottom-right" << int(Qt::SizeFDiagCursor);
        QTest::newRow("top-right") << "top-right" << int(Qt::SizeBDiagCursor);
        QTest::newRow("bottom-left") << "bottom-left" << int(Qt::SizeBDiagCursor);
    }

    void borderShowsResizeCursor()
    {
        QFETCH(QString, where);
        QFETCH(int, shape);
        // Starting from the centre makes the pointer really enter the band, and a resize shape
        // left by the previous row cannot pass for this row's result.
        QTest::mouseMove(handle(), borderPoint(QStringLiteral("inside")));
        QVERIFY(!isResizeCursor(handle()->cursor().shape()));
        QTest::mouseMove(handle(), borderPoint(where));
        QCOMPARE(int(handle()->cursor().shape()), shape);
        // Back inside, the cursor is the page's again.
        QTest::mouseMove(handle(), borderPoint(QStringLiteral("inside")));
        QVERIFY(!isResizeCursor(handle()->cursor().shape()));
    }

    void maximisedBorderDoesNotResize()
    {
        m_window->showMaximized();
        QTRY_VERIFY(m_window->isMaximized());
        // The maximised size arrives after the state.
        QTest::qWait(200);
        const QSize size = m_window->size();
        // borderPoint() reads the current size, so the corner has to be taken after the window has
        // reached its maximised size.
        const QPoint at = borderPoint(QStringLiteral("bottom-right"));
        QTest::mouseMove(handle(), at);
        QVERIFY(!isResizeCursor(handle()->cursor().shape()));
        QTest::mousePress(handle(), Qt::LeftButton, Qt::NoModifier, at);
        dragTo(at - QPoint(80, 60));
        // A resize could arrive late; without this pause the comparison might pass before it
        // showed.
        QTest::qWait(50);
        QCOMPARE(m_window->size(), size);
    }

    void borderDragResizes_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QPoint>("delta");
        // How each side of the window moves: left, top, right, bottom.
        QTest::addColumn<QMargins>("sides");
        QTest::newRow("bottom-right wider and taller")
            << "bottom-right" << QPoint(60, 40) << QMargins(0, 0, 60, 40);
        QTest::newRow("left edge outwards") << "left" << QPoint(-50, 0) << QMargins(-50, 0, 0, 0);
        QTest::newRow("top edge upwards") << "top" << QPoint(0, -30) << QMargins(0, -30, 0, 0);
        QTest::newRow("top-left corner")
            << "top-left" << QPoint(-20, -10) << QMargins(-20, -10, 0, 0);
        QTest::newRow("right edge stops at the minimum")
            << "right" << QPoint(-2000, 0) << QMargins(0, 0, -2000, 0);
    }

    void borderDragResizes()
    {
        QFETCH(QString, where);
        QFETCH(QPoint, delta);
        QFETCH(QMargins, sides);
        const QRect before = m_window->geometry();
        // Moves the two corners separately. For the "left" row the top-left corner goes 50 to the
        // left and the other stays, so the width grows by 50.
        QRect expected(before.topLeft() + QPoint(sides.left(), sides.top()),
                       before.bottomRight() + QPoint(sides.right(), sides.bottom()));
        // In the -2000 row the right edge lands left of the left edge. setWidth() keeps the left
        // edge and puts the right one at the minimum width. Height is not clamped, and a left edge
        // pulled inwards past the minimum would need its own rule.
        if (expected.width() < m_window->minimumWidth())
            expected.setWidth(m_window->minimumWidth());
        const QPoint at = borderPoint(where);
        QTest::mouseMove(handle(), at);
        QTest::mousePress(handle(), Qt::LeftButton, Qt::NoModifier, at);
        dragTo(at + delta);
        QTRY_COMPARE(m_window->geometry(), expected);
    }
};

QTEST_MAIN(TestWindowFrame)
#include "tst_window_frame.moc"
