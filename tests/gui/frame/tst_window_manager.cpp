#include "running_app.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/right_side.h"
#include "ui/frame/title_bar.h"

#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

// The frameless window under a real window manager (openbox, started around
// this program), driven with real X input from outside (xdotool): what the
// window manager sees is what a user's desktop sees.
class TestWindowManager : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    Kestrun *m_window = nullptr;

    static void xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        QVERIFY2(tool.waitForFinished(10000), "xdotool hangs");
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                 tool.readAllStandardError().constData());
    }
    static QString number(int n) { return QString::number(n); }
    QPoint titlePoint() const
    {
        TitleBar *bar = m_window->rightSide()->titleBar();
        return bar->mapToGlobal(QPoint(bar->width() / 3, bar->height() / 2));
    }
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server with a window manager (with_openbox.sh)");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                 "xdotool is not installed");
    }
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

    void doubleClickOnTitleMaximisesAndRestores()
    {
        const QSize normal = m_window->size();
        QPoint at = titlePoint();
        xdotool({"mousemove", "--sync", number(at.x()), number(at.y()), "click", "--repeat", "2",
                 "--delay", "80", "1"});
        QTRY_VERIFY(m_window->isMaximized());
        QTRY_COMPARE(m_window->geometry(), available());
        at = titlePoint();
        xdotool({"mousemove", "--sync", number(at.x()), number(at.y()), "click", "--repeat", "2",
                 "--delay", "80", "1"});
        QTRY_VERIFY(!m_window->isMaximized());
        QTRY_COMPARE(m_window->size(), normal);
    }

    void titleDragMovesWithThePointer()
    {
        const QPoint before = m_window->pos();
        const QPoint start = titlePoint();
        const QPoint step(-12, -5);
        const int steps = 8;
        xdotool({"mousemove", "--sync", number(start.x()), number(start.y()), "mousedown", "1"});
        QTest::qWait(150);
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = start + step * i;
            xdotool({"mousemove", "--sync", number(p.x()), number(p.y())});
            QTest::qWait(40);
        }
        QTest::qWait(100);
        xdotool({"mouseup", "1"});
        // The window manager takes over once the pointer has left the drag
        // distance and follows it from there: the window trails the pointer
        // by at most that first step.
        const QPoint expected = before + step * steps;
        QTRY_VERIFY2((m_window->pos() - expected).manhattanLength() <= step.manhattanLength() + 2,
                     qPrintable(QStringLiteral("window at %1,%2, expected about %3,%4")
                                    .arg(m_window->x())
                                    .arg(m_window->y())
                                    .arg(expected.x())
                                    .arg(expected.y())));
    }

    void dragFromCornerResizes_data()
    {
        QTest::addColumn<bool>("topLeft");
        QTest::addColumn<QPoint>("delta");
        QTest::newRow("bottom-right outwards") << false << QPoint(120, 90);
        QTest::newRow("top-left outwards") << true << QPoint(-80, -60);
    }

    void dragFromCornerResizes()
    {
        QFETCH(bool, topLeft);
        QFETCH(QPoint, delta);
        const QRect before = m_window->geometry();
        const QPoint corner =
            topLeft ? before.topLeft() + QPoint(2, 2) : before.bottomRight() - QPoint(2, 2);
        // In steps, as a hand moves, with the button held throughout.
        xdotool({"mousemove", "--sync", number(corner.x()), number(corner.y()), "mousedown", "1"});
        // The press reaches us and the window manager takes the pointer
        // before the hand moves on.
        QTest::qWait(150);
        for (int step = 1; step <= 4; ++step) {
            const QPoint p = corner + delta * step / 4;
            xdotool({"mousemove", "--sync", number(p.x()), number(p.y())});
            QTest::qWait(50);
        }
        // The window manager follows the last motion before the release.
        QTest::qWait(100);
        xdotool({"mouseup", "1"});
        const QSize grown = before.size() + QSize(std::abs(delta.x()), std::abs(delta.y()));
        QTRY_VERIFY2(
            (QPoint(m_window->width(), m_window->height()) - QPoint(grown.width(), grown.height()))
                    .manhattanLength() <= 4,
            qPrintable(QStringLiteral("%1x%2, expected about %3x%4")
                           .arg(m_window->width())
                           .arg(m_window->height())
                           .arg(grown.width())
                           .arg(grown.height())));
        // The opposite corner stays where it was.
        const QPoint fixed = topLeft ? before.bottomRight() : before.topLeft();
        const QPoint now =
            topLeft ? m_window->geometry().bottomRight() : m_window->geometry().topLeft();
        QVERIFY((now - fixed).manhattanLength() <= 4);
    }
};

QTEST_MAIN(TestWindowManager)
#include "tst_window_manager.moc"
