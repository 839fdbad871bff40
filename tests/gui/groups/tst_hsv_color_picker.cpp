/*
 * Puts an HsvColorPicker in a real window, acts on it mostly with mouse events, and reads back its
 * colour, label texts and change signal. A test calls show() before anything else touches the
 * picker, because that creates the window and picker the helpers rely on, and cleanup() destroys
 * both afterwards. Positions are fractions from 0 to 1, turned into pixels by areaPoint() for the
 * area and by the slider's own pointFor() for the strips. Pixels are whole, so results between the
 * edges are compared with a small tolerance.
 */
#include "ui/groups/color_channel_slider.h"
#include "ui/groups/hsv_color_picker.h"
#include "ui/groups/saturation_value_area.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

// The colour picker on real widgets: clicks and drags on the area and the
// two strips, and the colour written out as RGB, HSV and HSL.
class TestHsvColorPicker : public QObject
{
    Q_OBJECT
private:
    QWidget *m_window = nullptr;
    // Child of m_window and deleted with it, so it is valid only from show() until cleanup().
    HsvColorPicker *m_picker = nullptr;

    // Call it once per test: a second call would replace m_window without deleting the first
    // window. No layout is set here, so the 400 pixel window does not stretch the picker.
    void show(const QColor &color)
    {
        m_window = new QWidget;
        m_picker = new HsvColorPicker(color, m_window);
        m_window->resize(400, 400);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    QString label(const char *name)
    {
        auto *l = m_picker->findChild<QLabel *>(QLatin1String(name));
        // A label that is not found yields a text with its name, so the comparison fails readably
        // instead of reading through a null pointer.
        return l ? l->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }

    // Maps fractions to pixels 0 to size - 1, so 1.0 is the last pixel inside the widget. At a
    // width of 300, x = 0.5 gives 149.5, rounded to 150. y grows downwards, so y = 0 is the edge
    // of full value.
    QPoint areaPoint(qreal x, qreal y)
    {
        const QSize size = m_picker->area()->size();
        return {qRound(x * (size.width() - 1)), qRound(y * (size.height() - 1))};
    }

    // QTest takes the point (0, 0) for "the centre": send the events ourselves.
    static void clickAt(QWidget *widget, const QPoint &point)
    {
        const QPointF local(point);
        const QPointF global(widget->mapToGlobal(point));
        // The last button argument is the state after the event: left is held after the press and
        // nothing is held after the release. sendEvent() delivers at once, so the click has been
        // handled when clickAt() returns.
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }

    // Allows 5 steps per colour channel for the rounding to whole pixels, but none for alpha. On a
    // 300 pixel hue track half a pixel is 0.6°, and a channel moves 255 steps in 60°, so the
    // rounding alone costs about 2.6 steps.
    static bool near(const QColor &got, quint32 expected)
    {
        const QColor want = QColor::fromRgba(expected);
        return qAbs(got.red() - want.red()) <= 5 && qAbs(got.green() - want.green()) <= 5 &&
               qAbs(got.blue() - want.blue()) <= 5 && got.alpha() == want.alpha();
    }

private slots:
    // Runs after every test function and every data row. Resetting the pointer keeps a later
    // delete harmless if a test ends before show() has made a new window.
    void cleanup()
    {
        delete m_window;
        m_window = nullptr;
    }

    void isThreeHundredWide()
    {
        show(Qt::red);
        QCOMPARE(m_picker->width(), 300);
        QCOMPARE(m_picker->area()->width(), 300);
        QCOMPARE(m_picker->hueSlider()->width(), 300);
        QCOMPARE(m_picker->alphaSlider()->width(), 300);
    }

    void labelsDescribeTheColour_data()
    {
        QTest::addColumn<quint32>("argb");
        QTest::addColumn<QString>("rgb");
        QTest::addColumn<QString>("hsv");
        QTest::addColumn<QString>("hsl");
        QTest::addColumn<QString>("alpha");
        // Worked through for 33, 150, 243: the spread is 210, so HSV saturation is 210/243 = 86%
        // and value 243/255 = 95%. Hue is 240 - 60 * 117/210 = 207°. Lightness is 276/510 = 54%
        // and HSL saturation 210/234 = 90%.
        QTest::newRow("blue") << 0xFF2196F3u << "RGB  33, 150, 243"
                              << "HSV  207°, 86%, 95%"
                              << "HSL  207°, 90%, 54%"
                              << "A  100%";
        // The top byte is alpha: 0x80 is 128 of 255, or 50.2%, shown as 50%. The other three texts
        // ignore it.
        QTest::newRow("half-transparent red") << 0x80F44336u << "RGB  244, 67, 54"
                                              << "HSV  4°, 78%, 96%"
                                              << "HSL  4°, 90%, 58%"
                                              << "A  50%";
        QTest::newRow("green") << 0xFF4CAF50u << "RGB  76, 175, 80"
                               << "HSV  122°, 57%, 69%"
                               << "HSL  122°, 39%, 49%"
                               << "A  100%";
        QTest::newRow("orange") << 0xFFFF9800u << "RGB  255, 152, 0"
                                << "HSV  36°, 100%, 100%"
                                << "HSL  36°, 100%, 50%"
                                << "A  100%";
        // Greys have no hue of their own; a picker started on one shows 0°.
        QTest::newRow("black") << 0xFF000000u << "RGB  0, 0, 0"
                               << "HSV  0°, 0%, 0%"
                               << "HSL  0°, 0%, 0%"
                               << "A  100%";
        QTest::newRow("transparent white") << 0x00FFFFFFu << "RGB  255, 255, 255"
                                           << "HSV  0°, 0%, 100%"
                                           << "HSL  0°, 0%, 100%"
                                           << "A  0%";
    }

    void labelsDescribeTheColour()
    {
        QFETCH(quint32, argb);
        QFETCH(QString, rgb);
        QFETCH(QString, hsv);
        QFETCH(QString, hsl);
        QFETCH(QString, alpha);
        show(QColor::fromRgba(argb));
        // Exact on purpose: the starting colour must survive unchanged, including the channels of
        // a fully transparent one.
        QCOMPARE(m_picker->color().rgba(), argb);
        QCOMPARE(label("colorRgb"), rgb);
        QCOMPARE(label("colorHsv"), hsv);
        QCOMPARE(label("colorHsl"), hsl);
        QCOMPARE(label("colorAlpha"), alpha);
    }

    void clickOnTheArea_data()
    {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qreal>("y");
        QTest::addColumn<quint32>("expected");
        // Hue stays blue (240°) throughout.
        QTest::newRow("top left is white") << 0.0 << 0.0 << 0xFFFFFFFFu;
        QTest::newRow("top right is the pure hue") << 1.0 << 0.0 << 0xFF0000FFu;
        QTest::newRow("bottom left is black") << 0.0 << 1.0 << 0xFF000000u;
        QTest::newRow("bottom right is black") << 1.0 << 1.0 << 0xFF000000u;
    }

    void clickOnTheArea()
    {
        QFETCH(qreal, x);
        QFETCH(qreal, y);
        QFETCH(quint32, expected);
        // This is 240° at 67% saturation and 60% value, away from all four corners, so each row's
        // click really changes the colour.
        show(QColor(0x33, 0x33, 0x99));
        QSignalSpy changed(m_picker, &HsvColorPicker::colorChanged);
        clickAt(m_picker->area(), areaPoint(x, y));
        QCOMPARE(m_picker->color().rgba(), expected);
        // Both bottom corners are the same black in RGB. Only the saturation tells them apart, so
        // it has to be kept even at value 0.
        QCOMPARE(m_picker->color().hsvSaturationF(), x);
        QCOMPARE(m_picker->color().valueF(), 1.0 - y);
        // Press and release at one point give a single signal, although saturation and value both
        // change. The spy is made after show(), so it counts nothing from the construction.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.last().first().value<QColor>(), m_picker->color());
    }

    void middleOfTheAreaIsHalfSaturationHalfValue()
    {
        show(Qt::red);
        clickAt(m_picker->area(), areaPoint(0.5, 0.5));
        // Pixel 150 of 0 to 299 is 0.5017, not 0.5, hence the tolerance; the label still rounds to
        // 50%.
        QVERIFY(qAbs(m_picker->color().hsvSaturationF() - 0.5) < 0.01);
        QVERIFY(qAbs(m_picker->color().valueF() - 0.5) < 0.01);
        QCOMPARE(label("colorHsv"), QStringLiteral("HSV  0°, 50%, 50%"));
    }

    void dragBeyondTheAreaStopsAtItsEdge()
    {
        show(Qt::white);
        ColorChannelSlider *hue = m_picker->hueSlider();
        // White stays white whatever its hue, so this click only sets the hue that the drag brings
        // out later.
        clickAt(hue, hue->pointFor(1.0 / 3));
        SaturationValueArea *area = m_picker->area();
        QTest::mousePress(area, Qt::LeftButton, {}, areaPoint(0.1, 0.9));
        QTest::mouseMove(area, areaPoint(0.6, 0.2));
        QVERIFY(qAbs(m_picker->color().hsvSaturationF() - 0.6) < 0.01);
        // 80 pixels past the right edge and 50 above the top: both coordinates are clamped, which
        // gives the top right corner.
        QTest::mouseMove(area, QPoint(area->width() + 80, -50));
        QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() + 80, -50));
        // The hue came from a whole pixel on the strip, so the colour is only near green, while
        // the clamped saturation and value are exact.
        QVERIFY2(near(m_picker->color(), 0xFF00FF00u), qPrintable(m_picker->color().name()));
        QCOMPARE(m_picker->area()->saturation(), 1.0);
        QCOMPARE(m_picker->area()->value(), 1.0);
    }

    void hueStrip_data()
    {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<quint32>("expected");
        QTest::addColumn<QString>("hsl");
        QTest::newRow("left end is red") << 0.0 << 0xFFFF0000u << "HSL  0°, 100%, 50%";
        QTest::newRow("a third is green") << 1.0 / 3 << 0xFF00FF00u << "HSL  120°, 100%, 50%";
        QTest::newRow("two thirds is blue") << 2.0 / 3 << 0xFF0000FFu << "HSL  240°, 100%, 50%";
        // Both ends of the strip are red, and the label must read 0° there, not 360°.
        QTest::newRow("right end is red again") << 1.0 << 0xFFFF0000u << "HSL  0°, 100%, 50%";
    }

    void hueStrip()
    {
        QFETCH(qreal, x);
        QFETCH(quint32, expected);
        QFETCH(QString, hsl);
        // Magenta is fully saturated at full value, so the strip alone decides the result, and its
        // 300° matches none of the rows.
        show(QColor(0xFF, 0x00, 0xFF));
        ColorChannelSlider *hue = m_picker->hueSlider();
        clickAt(hue, hue->pointFor(x));
        QVERIFY2(near(m_picker->color(), expected), qPrintable(m_picker->color().name()));
        QCOMPARE(label("colorHsl"), hsl);
        QCOMPARE(m_picker->area()->saturation(), 1.0);
    }

    void stripEndsAreReachedPastTheHandle()
    {
        show(QColor(0x21, 0x96, 0xF3, 200));
        ColorChannelSlider *strip = m_picker->alphaSlider();
        // Bypasses pointFor() to click the outermost columns of the widget. They must still give
        // exactly 255 and 0, not a value just short of them.
        clickAt(strip, QPoint(strip->width() - 1, strip->height() / 2));
        QCOMPARE(m_picker->color().alpha(), 255);
        clickAt(strip, QPoint(1, strip->height() / 2));
        QCOMPARE(m_picker->color().alpha(), 0);
    }

    void alphaStrip_data()
    {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<QString>("text");
        QTest::newRow("left end is transparent") << 0.0 << 0 << "A  0%";
        QTest::newRow("middle is half") << 0.5 << 128 << "A  50%";
        QTest::newRow("right end is opaque") << 1.0 << 255 << "A  100%";
    }

    void alphaStrip()
    {
        QFETCH(qreal, x);
        QFETCH(int, alpha);
        QFETCH(QString, text);
        show(QColor(0x21, 0x96, 0xF3, 200));
        ColorChannelSlider *strip = m_picker->alphaSlider();
        clickAt(strip, strip->pointFor(x));
        // One pixel of a 300 pixel strip is about 0.85 alpha steps, so the middle may come out as
        // 127 or 128; both read 50%.
        QVERIFY(qAbs(m_picker->color().alpha() - alpha) <= 1);
        QCOMPARE(label("colorAlpha"), text);
        // Only the opacity moved.
        QCOMPARE(label("colorRgb"), QStringLiteral("RGB  33, 150, 243"));
    }

    void greyKeepsTheHue()
    {
        show(QColor(0, 0, 255));
        clickAt(m_picker->area(), areaPoint(0, 0));
        QCOMPARE(m_picker->color().rgba(), 0xFFFFFFFFu);
        // White as plain RGB carries no hue, so the picker has to remember 240° itself. Otherwise
        // the next click, at the top right, could not return to blue.
        QCOMPARE(label("colorHsv"), QStringLiteral("HSV  240°, 0%, 100%"));
        clickAt(m_picker->area(), areaPoint(1, 0));
        QCOMPARE(m_picker->color().rgba(), 0xFF0000FFu);
    }

    void colorPropertyNotifies()
    {
        show(Qt::white);
        QSignalSpy changed(m_picker, &HsvColorPicker::colorChanged);
        // setProperty() returns true only for a declared, writable property; an unknown name would
        // become a dynamic property and return false.
        QVERIFY(m_picker->setProperty("color", QColor(0x4C, 0xAF, 0x50)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_picker->property("color").value<QColor>().rgba(), 0xFF4CAF50u);
        // Setting the colour it already has must not emit again.
        m_picker->setColor(QColor(0x4C, 0xAF, 0x50));
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_MAIN(TestHsvColorPicker)
#include "tst_hsv_color_picker.moc"
