/*
 * Tests moving through the scroll-back, the scroll bar, and selecting and copying text. Each test
 * gets a new model and widget from init(), with 100 numbered lines written, so there is
 * scroll-back from the start and the view is at the live screen. Tests drive the widget with keys
 * and mouse events and read back its scroll offset, its selected text or the clipboard. Bytes
 * meant for the program collect in one buffer, which shows whether the terminal kept a key to
 * itself.
 */
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <memory>

class TestTerminalScrolling : public QObject
{
    Q_OBJECT

private:
    // The widget holds a plain pointer to the model. Members are destroyed in reverse order, so
    // the model is declared first to outlive it.
    std::unique_ptr<TerminalModel> m_model;
    std::unique_ptr<TerminalWidget> m_term;
    QByteArray m_sent;

    QPoint cellCentre(int row, int col) const
    {
        const QSizeF cell = m_term->cellSize();
        return QPoint(int(m_term->padding().left() + (col + 0.5) * cell.width()),
                      int(m_term->padding().top() + (row + 0.5) * cell.height()));
    }
    // Drags from one cell to another with the left button. Both end cells are part of the
    // selection: 5 to 6 in "copy me please" gives "me".
    void selectRow(int row, int fromCol, int toCol)
    {
        QTest::mousePress(m_term.get(), Qt::LeftButton, Qt::NoModifier, cellCentre(row, fromCol));
        QTest::mouseMove(m_term.get(), cellCentre(row, toCol));
        QTest::mouseRelease(m_term.get(), Qt::LeftButton, Qt::NoModifier, cellCentre(row, toCol));
    }

private slots:
    void init()
    {
        m_model = std::make_unique<TerminalModel>(40, 10, 500);
        // The test object lives through all tests, so bytes from the one before have to go.
        m_sent.clear();
        m_model->setOutputHandler([this](const QByteArray &bytes) { m_sent += bytes; });
        for (int i = 0; i < 100; ++i)
            m_model->write(QStringLiteral("line %1\r\n").arg(i));
        m_term = std::make_unique<TerminalWidget>(m_model.get());
        m_term->resize(500, 260);
        m_term->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_term.get()));
    }

    void cleanup()
    {
        // The widget goes first, as it still points to the model.
        m_term.reset();
        m_model.reset();
    }

    void shiftHomeAndEndGoToTheEndsOfTheScrollback()
    {
        QTest::keyClick(m_term.get(), Qt::Key_Home, Qt::ShiftModifier);
        // The offset counts lines back from the live screen: 0 is the live screen, and the
        // scroll-back count is the very top.
        QCOMPARE(m_term->scrollOffset(), m_model->scrollbackCount());
        QTest::keyClick(m_term.get(), Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(m_term->scrollOffset(), 0);
        QCOMPARE(m_sent, QByteArray());
        // Without Shift they are the program's keys.
        QTest::keyClick(m_term.get(), Qt::Key_Home);
        QVERIFY(!m_sent.isEmpty());
        QCOMPARE(m_term->scrollOffset(), 0);
    }

    void scrollBarShowsOnScrollAndMovesTheView()
    {
        QScrollBar *bar = m_term->scrollBar();
        QVERIFY(!bar->isVisible());
        QTest::keyClick(m_term.get(), Qt::Key_PageUp, Qt::ShiftModifier);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), m_model->scrollbackCount());
        // Bar and offset run in opposite directions. With 91 lines of scroll-back, offset 0 is
        // value 91 and offset 91 is value 0.
        QCOMPARE(bar->value(), bar->maximum() - m_term->scrollOffset());
        // Moving the bar moves the view: the top shows the oldest line.
        bar->setValue(0);
        QCOMPARE(m_term->scrollOffset(), m_model->scrollbackCount());
        QCOMPARE(m_model->lineText(0), QStringLiteral("line 0"));
        // Back at the live screen, it goes away by itself.
        bar->setValue(bar->maximum());
        QCOMPARE(m_term->scrollOffset(), 0);
        // The bar hides after a delay, so the check is repeated for up to four seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 4000);
    }

    void copyKeepsTextWholeAndTrimmed()
    {
        // Clears the screen and goes to the top left, so the text is in row 0. The spaces after
        // "ab" are really written, and the copy must still drop them.
        m_model->write(QStringLiteral("\x1b[2J\x1b[H中文 ab     \r\nnext"));
        selectRow(0, 0, 20);
        QCOMPARE(m_term->selectedText(), QStringLiteral("中文 ab"));
        // Starting on the right half of a wide character still takes it whole.
        selectRow(0, 1, 4);
        // Cell 1 is the right half of the first character. Cell 4 is the space, which is trimmed
        // at the end.
        QCOMPARE(m_term->selectedText(), QStringLiteral("中文"));
    }

    void copyOnSelectFillsTheClipboard_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("off: the clipboard is left alone") << false;
        QTest::newRow("on: the clipboard gets the selection") << true;
    }

    void copyOnSelectFillsTheClipboard()
    {
        QFETCH(bool, on);
        m_model->write(QStringLiteral("\x1b[2J\x1b[Hcopy me please"));
        m_term->setCopyOnSelect(on);
        // A known text, so that the "off" case can tell an untouched clipboard from a changed one.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        selectRow(0, 5, 6);
        QCOMPARE(m_term->selectedText(), QStringLiteral("me"));
        QCOMPARE(QGuiApplication::clipboard()->text(), on ? QStringLiteral("me") : "before");
        // Where the platform has a separate mouse selection, it is filled whether or not the
        // option is on.
        if (QGuiApplication::clipboard()->supportsSelection())
            QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection),
                     QStringLiteral("me"));
    }
};

QTEST_MAIN(TestTerminalScrolling)
#include "tst_terminal_scrolling.moc"
