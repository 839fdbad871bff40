/*
 * Checks LottieView both by rendering single frames to images, which needs no window, and by
 * playback, which follows the widget's visibility. plays() runs for each animation file and goes
 * from the images to showing, hiding and showing again. missingFileIsNotLoaded() checks that a
 * path without a file gives a null image and no playback.
 */
#include "ui/common/lottie_view.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

// The empty-state animations load, play and draw something visible.
class TestLottieView : public QObject
{
    Q_OBJECT

    static int paintedPixels(const QImage &image)
    {
        int count = 0;
        // A transparent background adds nothing, since the comparison counts as 1 only for pixels
        // with some opacity.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    }

private slots:
    void plays_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("not_host") << QStringLiteral("static/img/not_host.json");
        QTest::newRow("normal_host") << QStringLiteral("static/img/normal_host.json");
    }

    void plays()
    {
        QFETCH(QString, source);
        LottieView view(source);
        QVERIFY(view.isLoaded());
        QVERIFY(view.totalFrames() > 30);
        QCOMPARE(view.sizeHint(), QSize(240, 180));
        const QImage first = view.renderFrame(0, QSize(240, 180));
        QVERIFY(paintedPixels(first) > 2000);
        // It moves: some frame differs from the first.
        bool differs = false;
        // Tries each fifth frame and stops at the first one that differs, so few frames are
        // rendered.
        for (int frame = 5; frame < view.totalFrames() && !differs; frame += 5)
            differs = view.renderFrame(frame, QSize(240, 180)) != first;
        QVERIFY(differs);

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.isPlaying());
        QSignalSpy frames(&view, &LottieView::frameChanged);
        QTRY_VERIFY(frames.count() >= 3);
        // Paused while hidden, resumed from the same frame.
        view.hide();
        QVERIFY(!view.isPlaying());
        const int at = view.currentFrame();
        // A view still playing would move on during this wait.
        QTest::qWait(100);
        QCOMPARE(view.currentFrame(), at);
        view.show();
        QVERIFY(view.isPlaying());
    }

    void missingFileIsNotLoaded()
    {
        LottieView view(QStringLiteral("static/img/nothing.json"));
        QVERIFY(!view.isLoaded());
        QVERIFY(view.renderFrame(0, QSize(10, 10)).isNull());
        view.show();
        QVERIFY(!view.isPlaying());
    }
};

QTEST_MAIN(TestLottieView)
#include "tst_lottie_view.moc"
