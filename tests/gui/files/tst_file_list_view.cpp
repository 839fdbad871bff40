/*
 * Sends mouse and key input to a FileListView over a FileListModel and checks which signals come
 * out and which rows end up selected. Each test takes its cases from the _data slot of the same
 * name, builds its own model and view, and waits for the window to be exposed before it reads any
 * position, since row rectangles and pixels mean nothing before layout. The dots test takes its
 * click target from the rendered picture instead of asking the view, so what is drawn and what
 * reacts to a click are checked against each other.
 */
#include "ui/files/file_list_model.h"
#include "ui/files/file_list_view.h"
#include "ui/files/file_model.h"
#include "user_input.h"

#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Where the row's "⋮" is drawn, in viewport coordinates: the middle of the
// rightmost cluster of bright pixels on the row, as a person sees it.
QPoint drawnDots(QWidget *top, FileListView *list, int row)
{
    // The picture covers the whole of top, so viewport positions need origin added before a pixel
    // is read. One image pixel is taken per logical pixel, which holds at a device pixel ratio of
    // 1.
    const QImage image = top->grab().toImage();
    const QRect rowRect = list->visualRect(list->model()->index(row, 0));
    const QPoint origin = list->viewport()->mapTo(top, QPoint(0, 0));
    int right = -1;
    int left = -1;
    int topY = -1;
    int bottomY = -1;
    // Columns are scanned from the right edge inwards. With bright columns 290 to 292, right
    // becomes 292 and left ends at 290; the dark columns down to 286 are passed over, and at 285
    // the distance 292 - 285 = 7 exceeds 6 and ends the scan.
    for (int x = list->viewport()->width() - 1; x >= 0; --x) {
        bool bright = false;
        for (int y = rowRect.top(); y <= rowRect.bottom(); ++y) {
            const QColor c = image.pixelColor(origin + QPoint(x, y));
            // Lightness runs from 0 to 255. The test's background #1e1f22 comes to (30 + 34) / 2 =
            // 32, well under the limit.
            if (c.lightness() > 90) {
                bright = true;
                // -1 stands for unset. A plain minimum would keep -1 for good, so the first bright
                // pixel is taken as it is; the maximum for bottomY needs no such case.
                topY = topY < 0 ? y : std::min(topY, y);
                bottomY = std::max(bottomY, y);
            }
        }
        if (bright) {
            if (right < 0)
                right = x;
            left = x;
        } else if (right >= 0 && right - x > 6) {
            break; // the gap before the name
        }
    }
    // A row without bright pixels gives x = -1, which fails the caller's check that the dots lie
    // in the right half.
    if (right < 0)
        return QPoint(-1, -1);
    return QPoint((left + right) / 2, (topY + bottomY) / 2);
}

} // namespace

// Holds no state between tests, so each test can run alone or in any order.
class TestFileListView : public QObject
{
    Q_OBJECT
private slots:
    void dotsOpenTheMenuWhereTheyAreDrawn_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("scrollToEnd");
        // An expected result, not a setting: the test compares it with the real scroll bar after
        // layout.
        QTest::addColumn<bool>("scrollBar");
        // Rows listed before the view is shown, or into a shown view (as the
        // panel lists), maybe after a shorter listing (the next folder).
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("listedWhileShown");
        QTest::newRow("three rows, no scroll bar") << 3 << 1 << false << false << 0 << false;
        QTest::newRow("one row") << 1 << 0 << false << false << 0 << false;
        QTest::newRow("200 rows, scroll bar") << 200 << 2 << false << true << 0 << false;
        QTest::newRow("200 rows, scrolled to the last") << 200 << 199 << true << true << 0 << false;
        // The layout leaves the list at most 420 - 2 * 6 = 408 pixels of height, and this case
        // relies on 14 rows not fitting into that.
        QTest::newRow("just over a page") << 14 << 0 << false << true << 0 << false;
        QTest::newRow("listed while shown: 200") << 200 << 2 << false << true << 0 << true;
        QTest::newRow("listed while shown: 3 then 200") << 200 << 5 << false << true << 3 << true;
        // The opposite change: the long listing's scroll bar must be gone again once the short one
        // replaces it.
        QTest::newRow("listed while shown: 200 then 3") << 3 << 1 << false << false << 200 << true;
        QTest::newRow("listed while shown: 3") << 3 << 0 << false << false << 0 << true;
    }

    void dotsOpenTheMenuWhereTheyAreDrawn()
    {
        QFETCH(int, rows);
        QFETCH(int, row);
        QFETCH(bool, scrollToEnd);
        QFETCH(bool, scrollBar);
        QFETCH(int, before);
        QFETCH(bool, listedWhileShown);
        QWidget top;
        top.setStyleSheet(QStringLiteral("background:#1e1f22;"));
        auto *layout = new QVBoxLayout(&top);
        layout->setContentsMargins(6, 6, 6, 6);
        FileListModel model;
        auto folders = [](int count) {
            QList<FileModel> files;
            for (int i = 0; i < count; ++i)
                files.append(FileModel{QStringLiteral("d%1").arg(i), FileModel::Icon::Folder});
            return files;
        };
        // Listing before the view exists and listing into an exposed view are separate paths;
        // exactly one of them sets the final rows.
        if (!listedWhileShown)
            model.setFiles(folders(rows));
        auto *list = new FileListView(&model, &top);
        layout->addWidget(list);
        top.resize(315, 420);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        if (listedWhileShown) {
            if (before > 0) {
                model.setFiles(folders(before));
                // Gives the first listing time to be laid out, so the next one replaces rows that
                // were really shown.
                QTest::qWait(50);
            }
            model.setFiles(folders(rows));
        }
        if (scrollToEnd)
            list->scrollToBottom();
        // Lets layout and scrolling settle, because the row rectangle and the picture must
        // describe the same state.
        QTest::qWait(50);
        // Checked before any click, so a case whose premise does not hold fails here and not as a
        // puzzling missed click.
        QCOMPARE(list->verticalScrollBar()->isVisible(), scrollBar);

        QSignalSpy menus(list, &FileListView::menuRequested);
        QSignalSpy clicks(list, &FileListView::rowClicked);
        const QPoint dots = drawnDots(&top, list, row);
        QVERIFY2(dots.x() > list->viewport()->width() / 2,
                 qPrintable(QStringLiteral("dots at %1").arg(dots.x())));
        // The drawn dots and a little either side of them open the menu.
        for (const int dx : {-4, 0, 4}) {
            // Offsets -4, 0 and 4 make the target at least 9 pixels wide.
            UserInput::click(list->viewport(), Qt::LeftButton, dots + QPoint(dx, 0));
            QTRY_COMPARE(menus.count(), 1);
            // Taking the entry out empties the spy, so the count of 1 is right again in the next
            // round.
            QCOMPARE(menus.takeFirst().at(0).toInt(), row);
            // A click on the dots must not count as a click on the row as well.
            QCOMPARE(clicks.count(), 0);
        }
        // The name opens the folder.
        const QRect rowRect = list->visualRect(model.index(row, 0));
        UserInput::click(list->viewport(), Qt::LeftButton, QPoint(60, rowRect.center().y()));
        QTRY_COMPARE(clicks.count(), 1);
        QCOMPARE(menus.count(), 0);
    }

    void keysAskForTheirActions_data()
    {
        QTest::addColumn<int>("key");
        // The text the lambdas below write down for a signal; the number is the row it carried, 1
        // because the test selects row 1 first.
        QTest::addColumn<QString>("signal");
        QTest::newRow("Enter opens") << int(Qt::Key_Return) << "open 1";
        QTest::newRow("keypad Enter opens") << int(Qt::Key_Enter) << "open 1";
        QTest::newRow("Backspace goes up") << int(Qt::Key_Backspace) << "up";
        QTest::newRow("Delete deletes") << int(Qt::Key_Delete) << "delete";
        QTest::newRow("F2 renames") << int(Qt::Key_F2) << "rename 1";
        QTest::newRow("F5 lists again") << int(Qt::Key_F5) << "refresh";
    }

    void keysAskForTheirActions()
    {
        QFETCH(int, key);
        QFETCH(QString, signal);
        FileListModel model;
        model.setFiles({FileModel{QStringLiteral("d"), FileModel::Icon::Folder},
                        FileModel{QStringLiteral("f"), FileModel::Icon::PlainFile}});
        FileListView list(&model);
        list.resize(315, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.activateWindow();
        // Key input goes to the focused widget of the active window, so being exposed is not
        // enough here.
        QVERIFY(QTest::qWaitForWindowActive(&list));
        list.selectOnly(1);
        QStringList heard;
        connect(&list, &FileListView::openRequested, this,
                [&heard](int row) { heard << QStringLiteral("open %1").arg(row); });
        connect(&list, &FileListView::upRequested, this, [&heard] { heard << "up"; });
        connect(&list, &FileListView::deleteRequested, this, [&heard] { heard << "delete"; });
        connect(&list, &FileListView::renameRequested, this,
                [&heard](int row) { heard << QStringLiteral("rename %1").arg(row); });
        connect(&list, &FileListView::refreshRequested, this, [&heard] { heard << "refresh"; });
        UserInput::key(Qt::Key(key));
        // Comparing the whole list also catches a second signal or a wrong extra one.
        QCOMPARE(heard, QStringList{signal});
    }

    void modifiedClicksOnlySelect_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QList<int>>("selected");
        // All three cases start with row 0 selected and click row 2: a plain click replaces the
        // selection, Ctrl adds to it, and Shift takes the range 0 to 2.
        QTest::newRow("plain") << int(Qt::NoModifier) << 1 << QList<int>{2};
        QTest::newRow("ctrl") << int(Qt::ControlModifier) << 0 << QList<int>{0, 2};
        QTest::newRow("shift") << int(Qt::ShiftModifier) << 0 << QList<int>{0, 1, 2};
    }

    void modifiedClicksOnlySelect()
    {
        QFETCH(int, modifiers);
        QFETCH(int, clicks);
        QFETCH(QList<int>, selected);
        FileListModel model;
        model.setFiles({FileModel{QStringLiteral("a"), FileModel::Icon::Folder},
                        FileModel{QStringLiteral("b"), FileModel::Icon::Folder},
                        FileModel{QStringLiteral("c"), FileModel::Icon::Folder}});
        FileListView list(&model);
        list.resize(315, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.selectOnly(0);
        QSignalSpy rowClicks(&list, &FileListView::rowClicked);
        QSignalSpy menus(&list, &FileListView::menuRequested);
        const QPoint at(60, list.visualRect(model.index(2, 0)).center().y());
        // The events go to the native window, so Qt itself finds the widget under the point. That
        // is why the viewport position is mapped to the list, which is the top-level widget here.
        QWindow *window = list.window()->windowHandle();
        const QPoint point = list.viewport()->mapTo(&list, at);
        QTest::mouseClick(window, Qt::LeftButton, Qt::KeyboardModifiers(modifiers), point);
        QCOMPARE(rowClicks.count(), clicks);
        QCOMPARE(list.selectedRows(), selected);
        // A right click on a selected row keeps the selection and asks for
        // its menu; on the empty part it asks for the folder's menu.
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, point);
        QCOMPARE(menus.count(), 1);
        QCOMPARE(menus.takeFirst().at(0).toInt(), 2);
        QCOMPARE(list.selectedRows(), selected);
        // The list is 300 pixels high, so y = 280 must lie below the third row; -1 is the row
        // reported for no row.
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, QPoint(60, 280));
        QCOMPARE(menus.count(), 1);
        QCOMPARE(menus.takeFirst().at(0).toInt(), -1);
    }
};

// The moc include after this is needed because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestFileListView)
#include "tst_file_list_view.moc"
