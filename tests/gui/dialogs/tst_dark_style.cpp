/*
 * Measures rendered pixels to check that tick boxes and radio buttons are visible under the
 * application's theme. The theme is applied once, before any widget is made, and each test then
 * shows a small dialog and grabs its button as an image. One test compares the indicator with the
 * window colour, the other compares the same box before and after ticking.
 */
#include "ui/common/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

// On the dark palette a box the user can tick must be seen before it is
// ticked: its frame stands out from the dialog behind it.
class TestDarkStyle : public QObject
{
    Q_OBJECT
private:
    // How far the lightest pixel of the indicator is from the background.
    static int indicatorContrast(QAbstractButton *button, QStyle::SubElement element)
    {
        QStyleOptionButton option;
        option.initFrom(button);
        // The style decides where the indicator sits within the button, so the label's own bright
        // text is left out of the measurement.
        const QRect indicator = button->style()->subElementRect(element, &option, button);
        const QImage image = button->grab().toImage();
        const int background = qGray(button->palette().color(QPalette::Window).rgb());
        // Keeps the largest difference in either direction: with a background of 40, pixels of 25
        // and 130 give 15 and 90, so the result is 90.
        int most = 0;
        // The bottom and right of a QRect are the last pixels inside it, hence the inclusive
        // bounds; positions outside the image are skipped.
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                if (image.valid(x, y))
                    most = qMax(most, qAbs(qGray(image.pixel(x, y)) - background));
        return most;
    }

private slots:
    // QtTest calls this once before all the tests, so every widget below is created with the theme
    // in place.
    void initTestCase() { Theme::apply(qApp); }

    void uncheckedBoxesShow_data()
    {
        QTest::addColumn<bool>("radio");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("check box") << false << true;
        QTest::newRow("radio button") << true << true;
        QTest::newRow("check box, disabled") << false << false;
    }

    void uncheckedBoxesShow()
    {
        QFETCH(bool, radio);
        QFETCH(bool, enabled);
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        QAbstractButton *button = radio ? static_cast<QAbstractButton *>(new QRadioButton)
                                        : static_cast<QAbstractButton *>(new QCheckBox);
        button->setText(QStringLiteral("Forward X11"));
        button->setEnabled(enabled);
        // The layout makes the button a child of the dialog, which deletes it at the end of the
        // test.
        layout->addWidget(button);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int contrast = indicatorContrast(
            button, radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator);
        // A disabled box may be fainter but must not vanish: a contrast of 50 passes for it and
        // fails for an enabled one. The measured value is printed on failure.
        QVERIFY2(contrast >= (enabled ? 80 : 30), qPrintable(QString::number(contrast)));
    }

    // The tick still tells a checked box from an unchecked one.
    void checkedDiffersFromUnchecked()
    {
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        auto *box = new QCheckBox(QStringLiteral("Forward the SSH agent"));
        layout->addWidget(box);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Both images come from the same box at the same size, so the tick is the only intended
        // difference. Grabbing paints the widget anew, so no wait is needed after the change.
        const QImage off = box->grab().toImage();
        box->setChecked(true);
        const QImage on = box->grab().toImage();
        QVERIFY(off != on);
    }
};

QTEST_MAIN(TestDarkStyle)
#include "tst_dark_style.moc"
