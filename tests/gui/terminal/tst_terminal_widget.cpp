#include "ink_centre.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

namespace {

// Differs from the black of the palette, so a cell painted black cannot pass for a transparent
// one.
constexpr QRgb kWindowColor = 0xFF102030;

// Compares each colour channel separately and ignores alpha. The default tolerance absorbs
// rounding in blended colours; callers pass 0 where a colour must match exactly.
bool closeTo(QRgb a, QRgb b, int tolerance = 3)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Blends a translucent colour over an opaque one; adding 127 before the division rounds to the
// nearest value. For 0xAAAEAFAD over 0xFF102030 alpha is 170, so red is (174 * 170 + 16 * 85 +
// 127) / 255 = 121, and the whole result is 0xFF797F83.
QRgb over(QRgb top, QRgb below)
{
    const int a = qAlpha(top);
    auto mix = [&](int t, int b) { return (t * a + b * (255 - a) + 127) / 255; };
    return qRgb(mix(qRed(top), qRed(below)), mix(qGreen(top), qGreen(below)),
                mix(qBlue(top), qBlue(below)));
}

} // namespace

class TestTerminalWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void keysSendXtermBytes_data();
    void keysSendXtermBytes();
    void applicationCursorKeys();
    void inputMethodCommitsText();
    void dragSelectionCopiesText();
    void doubleAndTripleClick_data();
    void doubleAndTripleClick();
    void copyShortcutWithoutSelectionSendsInterrupt();
    void copyEndsSelectionSoCtrlCInterrupts();
    void typingEndsSelection();
    void shiftedCopyAndPasteAlwaysWork();
    void windowKeysNeverReachTheShell_data();
    void windowKeysNeverReachTheShell();
    void keyHookSeesKeysAndCtrlWheel();
    void wheelScrollsHistory();
    void wheelReachesProgramInMouseMode();
    void secondaryClickReportsPosition();
    void paletteColours_data();
    void paletteColours();
    void paddingAndTransparentBackground();
    void groundAndOpacity_data();
    void groundAndOpacity();
    void selectionAndCursorColours();
    void resizeFollowsFontMetrics();
    void pasteFromClipboard();
    void outlivesItsModel();
    void wideAndCombiningCharactersKeepCells_data();
    void wideAndCombiningCharactersKeepCells();
    void echoOfAKeyIsPaintedAtOnce_data();
    void echoOfAKeyIsPaintedAtOnce();
    void combinedMouseModesReachTheProgram();
    void synchronizedOutputHoldsTheFrame();

private:
    QPoint cellCenter(int row, int col) const;
    QImage grabWindow();

    // Owns the widgets of one test. The two raw pointers below only refer to objects living under
    // this window.
    std::unique_ptr<QWidget> m_window;
    TerminalModel *m_model = nullptr;
    TerminalWidget *m_term = nullptr;
    // Bytes from the model's output handler, appended in order and emptied only by init() or by a
    // test itself.
    QByteArray m_sent;
};

void TestTerminalWidget::init()
{
    m_window = std::make_unique<QWidget>();
    // Makes the window paint its palette colour, which the pixel checks expect behind transparent
    // cells.
    m_window->setAutoFillBackground(true);
    QPalette pal = m_window->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kWindowColor));
    m_window->setPalette(pal);
    auto *layout = new QVBoxLayout(m_window.get());
    // Without margins the widget fills the window, so widget positions can be used directly as
    // positions in the grabbed image.
    layout->setContentsMargins(0, 0, 0, 0);
    m_model = new TerminalModel(80, 24, 1000, m_window.get());
    m_term = new TerminalWidget(m_model, m_window.get());
    layout->addWidget(m_term);
    m_sent.clear();
    // Installed after the clear, so m_sent starts with the bytes of this test.
    m_model->setOutputHandler([this](const QByteArray &b) { m_sent += b; });
    m_window->resize(700, 400);
    m_window->show();
    // Layout and size have to be settled before tests work out cell positions.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_term->setFocus();
}

// The pointers are nulled because their objects go away with the window. A test that deleted the
// model earlier is fine here, since a destroyed QObject leaves its parent's list of children.
void TestTerminalWidget::cleanup()
{
    m_window.reset();
    m_model = nullptr;
    m_term = nullptr;
}

// Row and column count from 0 and the result is in widget coordinates. The half cell aims at the
// middle, away from rounding at cell borders: with 8 points of left padding and cells 10 wide,
// column 4 gives 8 + 4.5 * 10 = 53.
QPoint TestTerminalWidget::cellCenter(int row, int col) const
{
    const QSizeF cell = m_term->cellSize();
    return QPoint(int(m_term->padding().left() + (col + 0.5) * cell.width()),
                  int(m_term->padding().top() + (row + 0.5) * cell.height()));
}

QImage TestTerminalWidget::grabWindow()
{
    return m_window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The text column is what the key event carries, the bytes column what the program must receive.
// They differ on purpose in many rows: cursor and function keys carry no text, so their sequences
// have to come from the key code and modifiers.
void TestTerminalWidget::keysSendXtermBytes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const int alt = Qt::AltModifier;
    const int shift = Qt::ShiftModifier;
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a" << QByteArray("a");
    QTest::newRow("shifted") << int(Qt::Key_A) << shift << "A" << QByteArray("A");
    QTest::newRow("chinese text") << int(Qt::Key_unknown) << none << "中" << QByteArray("中");
    QTest::newRow("enter") << int(Qt::Key_Return) << none << "\r" << QByteArray("\r");
    // The event carries \b but DEL is expected, so the text must not simply be passed through.
    // Ctrl+Backspace is the one that sends 0x08.
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << none << "\b" << QByteArray("\x7f");
    QTest::newRow("ctrl+backspace") << int(Qt::Key_Backspace) << ctrl << "" << QByteArray("\x08");
    QTest::newRow("alt+backspace") << int(Qt::Key_Backspace) << alt << "" << QByteArray("\x1b\x7f");
    QTest::newRow("tab") << int(Qt::Key_Tab) << none << "\t" << QByteArray("\t");
    QTest::newRow("shift+tab") << int(Qt::Key_Backtab) << shift << "" << QByteArray("\x1b[Z");
    QTest::newRow("escape") << int(Qt::Key_Escape) << none << "\x1b" << QByteArray("\x1b");
    QTest::newRow("up") << int(Qt::Key_Up) << none << "" << QByteArray("\x1b[A");
    QTest::newRow("down") << int(Qt::Key_Down) << none << "" << QByteArray("\x1b[B");
    QTest::newRow("right") << int(Qt::Key_Right) << none << "" << QByteArray("\x1b[C");
    QTest::newRow("left") << int(Qt::Key_Left) << none << "" << QByteArray("\x1b[D");
    // xterm encodes modifiers as 1 plus a sum of shift 1, alt 2 and ctrl 4. Ctrl alone gives 5
    // here, and shift alone gives 2 in the next row.
    QTest::newRow("ctrl+left") << int(Qt::Key_Left) << ctrl << "" << QByteArray("\x1b[1;5D");
    QTest::newRow("shift+up") << int(Qt::Key_Up) << shift << "" << QByteArray("\x1b[1;2A");
    QTest::newRow("home") << int(Qt::Key_Home) << none << "" << QByteArray("\x1b[H");
    QTest::newRow("end") << int(Qt::Key_End) << none << "" << QByteArray("\x1b[F");
    QTest::newRow("page up") << int(Qt::Key_PageUp) << none << "" << QByteArray("\x1b[5~");
    QTest::newRow("page down") << int(Qt::Key_PageDown) << none << "" << QByteArray("\x1b[6~");
    QTest::newRow("insert") << int(Qt::Key_Insert) << none << "" << QByteArray("\x1b[2~");
    QTest::newRow("delete") << int(Qt::Key_Delete) << none << "" << QByteArray("\x1b[3~");
    QTest::newRow("f1") << int(Qt::Key_F1) << none << "" << QByteArray("\x1bOP");
    QTest::newRow("f4") << int(Qt::Key_F4) << none << "" << QByteArray("\x1bOS");
    QTest::newRow("f5") << int(Qt::Key_F5) << none << "" << QByteArray("\x1b[15~");
    QTest::newRow("f12") << int(Qt::Key_F12) << none << "" << QByteArray("\x1b[24~");
    QTest::newRow("ctrl+c") << int(Qt::Key_C) << ctrl << "\x03" << QByteArray("\x03");
    QTest::newRow("ctrl+d") << int(Qt::Key_D) << ctrl << "\x04" << QByteArray("\x04");
    QTest::newRow("ctrl+[") << int(Qt::Key_BracketLeft) << ctrl << "\x1b" << QByteArray("\x1b");
    // The explicit length keeps the NUL byte; built from the bare literal, the array would be
    // empty.
    QTest::newRow("ctrl+space") << int(Qt::Key_Space) << ctrl << "" << QByteArray("\0", 1);
    // Ctrl keeps the low five bits of the letter, so X (0x58) becomes 0x18, and Alt puts an escape
    // in front.
    QTest::newRow("ctrl+alt+x") << int(Qt::Key_X) << (ctrl | alt) << "" << QByteArray("\x1b\x18");
    // The literal is split because b is a hex digit: written together, "\x1bb" would be read as
    // one overlong escape.
    QTest::newRow("alt+b") << int(Qt::Key_B) << alt << "b"
                           << QByteArray("\x1b"
                                         "b");
    // A modifier on its own sends nothing.
    QTest::newRow("lone shift") << int(Qt::Key_Shift) << shift << "" << QByteArray();
}

void TestTerminalWidget::keysSendXtermBytes()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    // The event is built by hand so that key, modifiers and text are exactly those of the row.
    // Only a press is sent, and sendEvent() delivers it before returning.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(m_term, &press);
    QCOMPARE(m_sent, bytes);
}

void TestTerminalWidget::applicationCursorKeys()
{
    // Switches on application cursor keys, so Up is sent as ESC O A instead of the ESC [ A
    // expected in the normal mode.
    m_model->write(QByteArray("\x1b[?1h"));
    QTest::keyClick(m_term, Qt::Key_Up);
    QCOMPARE(m_sent, QByteArray("\x1bOA"));
}

void TestTerminalWidget::inputMethodCommitsText()
{
    // Text still being composed must not reach the program; only the commit string does.
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(m_term, &preedit);
    QCOMPARE(m_sent, QByteArray());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你好"));
    QApplication::sendEvent(m_term, &commit);
    QCOMPARE(m_sent, QByteArray("你好"));
    // The committed text went to the output handler and nothing echoed it back into the model, so
    // the cursor is still in the first cell and its rectangle starts right at the padding.
    const QRect cursor = m_term->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QCOMPARE(cursor.topLeft(), QPoint(m_term->padding().left(), m_term->padding().top()));
}

// The drag starts on the "w" of "world" and ends on the "d" of "second". The cell under the
// pointer at the end is included, and the line break comes out as a newline.
void TestTerminalWidget::dragSelectionCopiesText()
{
    m_model->write(QByteArray("hello world\r\nsecond line\r\nthird"));
    QTest::mousePress(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 6));
    QTest::mouseMove(m_term, cellCenter(0, 9));
    QTest::mouseMove(m_term, cellCenter(1, 5));
    QTest::mouseRelease(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(1, 5));
    QCOMPARE(m_term->selectedText(), QStringLiteral("world\nsecond"));

    // Emptied before each copy, so text from an earlier copy cannot make the check pass.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(m_term, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("world\nsecond"));
    QCOMPARE(m_sent, QByteArray());

    // With a selection, the standard copy key copies instead of interrupting.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(m_term, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("world\nsecond"));
    QCOMPARE(m_sent, QByteArray());

    // A click without dragging drops the selection.
    QTest::mouseClick(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(2, 1));
    QVERIFY(!m_term->selection()->isActive());
}

void TestTerminalWidget::doubleAndTripleClick_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("expected");
    // The click lands in column 8, the "l" of "local". A double click takes the whole path, so
    // slashes do not end a word; a triple click takes the line.
    QTest::newRow("double") << 2 << "/usr/local/bin";
    QTest::newRow("triple") << 3 << "cd /usr/local/bin && ls";
}

// Sends a click, a double click and, for the triple case, one more click at the same point. They
// follow each other without a pause, so the last one still counts towards the same series.
void TestTerminalWidget::doubleAndTripleClick()
{
    QFETCH(int, clicks);
    QFETCH(QString, expected);
    m_model->write(QByteArray("cd /usr/local/bin && ls"));
    const QPoint at = cellCenter(0, 8);
    QTest::mouseClick(m_term, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(m_term, Qt::LeftButton, Qt::NoModifier, at);
    if (clicks == 3)
        QTest::mouseClick(m_term, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(m_term->selectedText(), expected);
}

void TestTerminalWidget::copyShortcutWithoutSelectionSendsInterrupt()
{
    // Known text shows that the key leaves the clipboard alone when there is nothing to copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    QTest::keyClick(m_term, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(m_sent, QByteArray("\x03"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    // Without a selection, copySelection() reports false.
    QVERIFY(!m_term->copySelection());
}

void TestTerminalWidget::copyEndsSelectionSoCtrlCInterrupts()
{
    m_model->write(QByteArray("ping output\r\n"));
    // Columns 0 to 3 cover "ping", with the last cell included.
    QTest::mousePress(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 0));
    QTest::mouseMove(m_term, cellCenter(0, 3));
    QTest::mouseRelease(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 3));
    QVERIFY(m_term->selection()->isActive());
    QGuiApplication::clipboard()->clear();
    m_sent.clear();
    // The first Ctrl+C copies, the second interrupts the program.
    QTest::keyClick(m_term, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ping"));
    QCOMPARE(m_sent, QByteArray());
    // Gives an interrupt only because the copy before it ended the selection.
    QTest::keyClick(m_term, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(m_sent, QByteArray("\x03"));
}

void TestTerminalWidget::typingEndsSelection()
{
    m_model->write(QByteArray("tail -f log\r\n"));
    // A double click in column 1 selects the word "tail".
    QTest::mouseClick(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 1));
    QTest::mouseDClick(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 1));
    QCOMPARE(m_term->selectedText(), QStringLiteral("tail"));
    QTest::keyClick(m_term, Qt::Key_X);
    QVERIFY(!m_term->selection()->isActive());
    // Drops the typed x, so the next comparison sees only what Ctrl+C sends.
    m_sent.clear();
    QTest::keyClick(m_term, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(m_sent, QByteArray("\x03"));
}

void TestTerminalWidget::shiftedCopyAndPasteAlwaysWork()
{
    m_model->write(QByteArray("abc\r\n"));
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    m_sent.clear();
    // Without a selection Ctrl+Shift+C copies nothing and sends nothing.
    QTest::keyClick(m_term, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_sent, QByteArray());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    // The paste also confirms that the clipboard kept its text through the empty copy.
    QTest::keyClick(m_term, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_sent, QByteArray("kept"));
    QTest::mouseClick(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 1));
    QTest::mouseDClick(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 1));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(m_term, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("abc"));
    // The unambiguous copy keeps the selection for another copy.
    QVERIFY(m_term->selection()->isActive());
    // Still just the earlier paste: m_sent was not cleared in between, so this shows that the
    // second copy sent nothing either.
    QCOMPARE(m_sent, QByteArray("kept"));
}

void TestTerminalWidget::windowKeysNeverReachTheShell_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("ctrl+tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier);
    // Qt reports Tab with Shift as Key_Backtab, so this row uses that key code.
    QTest::newRow("ctrl+shift+tab")
        << int(Qt::Key_Backtab) << int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("ctrl+shift+w") << int(Qt::Key_W) << int(Qt::ControlModifier | Qt::ShiftModifier);
}

void TestTerminalWidget::windowKeysNeverReachTheShell()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    m_sent.clear();
    QTest::keyClick(m_term, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_sent, QByteArray());
    // The plain keys still belong to the shell.
    QTest::keyClick(m_term, Qt::Key_Tab);
    QTest::keyClick(m_term, Qt::Key_W, Qt::ControlModifier);
    // Tab is sent as itself and not used to move the focus. Ctrl+W is 0x17, the low five bits of W
    // (0x57).
    QCOMPARE(m_sent, QByteArray("\t\x17"));
}

void TestTerminalWidget::keyHookSeesKeysAndCtrlWheel()
{
    QList<QPair<int, int>> keys; // type, key
    QList<Qt::KeyboardModifiers> wheels;
    m_term->setKeyEventHook([&](QKeyEvent *e) { keys << qMakePair(int(e->type()), e->key()); });
    m_term->setWheelEventHook([&](QWheelEvent *e) { wheels << e->modifiers(); });
    // Fills the history beyond the visible rows, so that the wheel has something to scroll
    // through.
    for (int i = 0; i < 100; ++i)
        m_model->write(QByteArray("line\r\n"));

    QKeyEvent ctrlDown(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(m_term, &ctrlDown);
    const QPoint pos = cellCenter(3, 3);
    // An angle delta of 120 is one notch of a usual mouse wheel; positive values turn it away from
    // the user, towards older lines.
    QWheelEvent wheel(pos, m_term->mapToGlobal(pos), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_term, &wheel);
    QKeyEvent ctrlUp(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(m_term, &ctrlUp);
    QTest::keyClick(m_term, Qt::Key_Return);

    // The hook sees releases as well as presses: two events for Control and two from the
    // keyClick() on Return.
    QCOMPARE(keys.size(), 4);
    QCOMPARE(keys.at(0), qMakePair(int(QEvent::KeyPress), int(Qt::Key_Control)));
    QCOMPARE(keys.at(1), qMakePair(int(QEvent::KeyRelease), int(Qt::Key_Control)));
    QCOMPARE(keys.at(2), qMakePair(int(QEvent::KeyPress), int(Qt::Key_Return)));
    QCOMPARE(keys.at(3), qMakePair(int(QEvent::KeyRelease), int(Qt::Key_Return)));
    QCOMPARE(wheels.size(), 1);
    QVERIFY(wheels.first() & Qt::ControlModifier);
    // The hook does not swallow anything: Enter reached the program; the
    // wheel scrolled (and typing then returned to the live screen).
    QCOMPARE(m_sent, QByteArray("\r"));
    // Holds only because Return was pressed after the wheel event; the order of the two matters.
    QCOMPARE(m_term->scrollOffset(), 0);
}

void TestTerminalWidget::wheelScrollsHistory()
{
    for (int i = 0; i < 100; ++i)
        m_model->write(QByteArray("line ") + QByteArray::number(i) + "\r\n");
    const QPoint pos = cellCenter(3, 3);
    QWheelEvent up(pos, m_term->mapToGlobal(pos), {}, QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_term, &up);
    // 240 is two notches, at three lines each.
    QCOMPARE(m_term->scrollOffset(), 6);
    QCOMPARE(m_sent, QByteArray());
    // Output keeps the reader's place.
    const QString top = m_model->lineText(m_term->cellAt(QPointF(cellCenter(0, 0))).line);
    m_model->write(QByteArray("more\r\n"));
    // The new line pushes one more row into the history. The offset has to grow from 6 to 7 for
    // the same line to stay at the top.
    QCOMPARE(m_term->scrollOffset(), 7);
    QCOMPARE(m_model->lineText(m_term->cellAt(QPointF(cellCenter(0, 0))).line), top);
}

void TestTerminalWidget::wheelReachesProgramInMouseMode()
{
    // Mode 1000 turns on reports of mouse buttons, and mode 1006 selects their SGR form, which the
    // expected strings below use.
    m_model->write(QByteArray("\x1b[?1000h\x1b[?1006h"));
    const QPoint pos = cellCenter(2, 4);
    QWheelEvent down(pos, m_term->mapToGlobal(pos), {}, QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_term, &down);
    // 65 is the code for wheel down. Position is column first and counts from 1, so cell (2, 4) is
    // reported as 5;3. The wheel has no release report.
    QCOMPARE(m_sent, QByteArray("\x1b[<65;5;3M"));
    m_sent.clear();
    QTest::mouseClick(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(1, 1));
    // Button 0 is the left one; a final M marks the press and a lower-case m the release.
    QCOMPARE(m_sent, QByteArray("\x1b[<0;2;2M\x1b[<0;2;2m"));
}

void TestTerminalWidget::secondaryClickReportsPosition()
{
    QSignalSpy spy(m_term, &TerminalWidget::secondaryClicked);
    const QPoint at = cellCenter(4, 10);
    QTest::mousePress(m_term, Qt::RightButton, Qt::NoModifier, at);
    // The press alone must stay silent; the signal belongs to the release.
    QCOMPARE(spy.size(), 0);
    QTest::mouseRelease(m_term, Qt::RightButton, Qt::NoModifier, at);
    QCOMPARE(spy.size(), 1);
    // The first argument is the position in the widget, the second the same point on the screen.
    QCOMPARE(spy.first().at(0).toPoint(), at);
    QCOMPARE(spy.first().at(1).toPoint(), m_term->mapToGlobal(at));
}

// Every row gives an SGR sequence and the exact background colour it must produce. Reverse rows
// reach the foreground colours the same way, by swapping them into the background.
void TestTerminalWidget::paletteColours_data()
{
    QTest::addColumn<QByteArray>("sgr");
    QTest::addColumn<uint>("rgb");

    // The three arrays share an index, which is also the last digit of the SGR code. Index 1 gives
    // ESC [41m for red and ESC [101m for bright red.
    const char *names[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
    const QRgb normal[] = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510,
                           0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5};
    const QRgb bright[] = {0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                           0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
    for (int i = 0; i < 8; ++i) {
        QTest::addRow("%s", names[i])
            << QByteArray("\x1b[4") + QByteArray::number(i) + "m" << uint(normal[i]);
        QTest::addRow("bright %s", names[i])
            << QByteArray("\x1b[10") + QByteArray::number(i) + "m" << uint(bright[i]);
    }
    QTest::newRow("foreground (reverse)") << QByteArray("\x1b[7m") << uint(0xFFCCCCCC);
    QTest::newRow("red text reversed") << QByteArray("\x1b[31;7m") << uint(0xFFCD3131);
    // In the 6x6x6 cube 196 is 16 + 36 * 5, full red without green or blue.
    QTest::newRow("256 cube") << QByteArray("\x1b[48;5;196m") << uint(0xFFFF0000);
    // The grey ramp starts at 232 with level 8 and rises by 10: 244 is 12 steps on, 8 + 120 = 128,
    // or 0x80.
    QTest::newRow("256 grey") << QByteArray("\x1b[48;5;244m") << uint(0xFF808080);
    // The decimal parts 18, 52 and 86 are 0x12, 0x34 and 0x56.
    QTest::newRow("true colour") << QByteArray("\x1b[48;2;18;52;86m") << uint(0xFF123456);
}

void TestTerminalWidget::paletteColours()
{
    QFETCH(QByteArray, sgr);
    QFETCH(uint, rgb);
    // Row 3, column 4 counts from 1, so the three blanks fill columns 3 to 5 of row 2 counted from
    // 0. The middle one is sampled, where neither a glyph nor a cell edge can disturb the colour.
    // The line break then moves the cursor out of that row.
    m_model->write(QByteArray("\x1b[3;4H") + sgr + "   \x1b[0m\r\n");
    const QImage image = grabWindow();
    const QRgb got = image.pixel(cellCenter(2, 4));
    QVERIFY2(closeTo(got, rgb, 0), qPrintable(QString::number(got, 16)));
}

void TestTerminalWidget::paddingAndTransparentBackground()
{
    // The cursor is hidden, as it would otherwise stand right after the red cell and colour a
    // place that must be transparent.
    m_model->write(QByteArray("\x1b[?25l\x1b[41m \x1b[0m"));
    const QImage image = grabWindow();
    const QSizeF cell = m_term->cellSize();
    // The first cell starts after 8 points on the left and 15 on top.
    QVERIFY(closeTo(image.pixel(8, 15), 0xFFCD3131, 0));
    QVERIFY(closeTo(image.pixel(7, 15), kWindowColor, 0));
    QVERIFY(closeTo(image.pixel(8, 14), kWindowColor, 0));
    // One more pixel to the right keeps clear of a fractional cell border.
    QVERIFY(closeTo(image.pixel(int(8 + cell.width()) + 1, 20), kWindowColor, 0));
    // Default background cells let the window show through.
    QVERIFY(closeTo(image.pixel(cellCenter(5, 20)), kWindowColor, 0));
    // The grid leaves at least 30 points free on the right and at the bottom.
    const int usedRight = int(8 + m_model->cols() * cell.width());
    // Computed like usedRight, with the 15 points of top padding.
    const int usedBottom = int(15 + m_model->rows() * cell.height());
    QVERIFY(m_term->width() - usedRight >= 30);
    // Less than one whole cell may be left beyond the 30 points, otherwise another column would
    // have fitted. The extra 1 allows for usedRight being cut to an integer.
    QVERIFY(m_term->width() - usedRight < 30 + cell.width() + 1);
    QVERIFY(m_term->height() - usedBottom >= 30);
    QVERIFY(m_term->height() - usedBottom < 30 + cell.height() + 1);
}

void TestTerminalWidget::groundAndOpacity_data()
{
    QTest::addColumn<uint>("themeGround");
    QTest::addColumn<uint>("underlay"); // 0: none
    QTest::addColumn<bool>("opaque");
    QTest::addColumn<uint>("expected");
    const QRgb slate = 0xFF405060;
    const QRgb solarized = 0xFF002B36;
    const QRgb veil = 0x80FFFFFF;
    QTest::newRow("clear theme, nothing known beneath")
        << uint(0) << uint(0) << false << uint(kWindowColor);
    QTest::newRow("clear theme over an underlay") << uint(0) << uint(slate) << true << uint(slate);
    QTest::newRow("opaque theme") << uint(solarized) << uint(0) << true << uint(solarized);
    QTest::newRow("opaque theme over an underlay")
        << uint(solarized) << uint(slate) << true << uint(solarized);
    QTest::newRow("translucent theme over the window")
        << uint(veil) << uint(0) << false << uint(over(veil, kWindowColor));
    QTest::newRow("translucent theme over an underlay")
        << uint(veil) << uint(slate) << true << uint(over(veil, slate));
    QTest::newRow("a translucent underlay is none")
        << uint(0) << uint(0x80405060) << false << uint(kWindowColor);
}

// Opaque only where it paints every pixel itself; either way the ground
// looks as it would with the window painted beneath.
void TestTerminalWidget::groundAndOpacity()
{
    QFETCH(uint, themeGround);
    QFETCH(uint, underlay);
    QFETCH(bool, opaque);
    QFETCH(uint, expected);
    TerminalPalette palette = TerminalPalette::standard();
    palette.background = themeGround;
    m_term->setTerminalPalette(palette);
    m_term->setUnderlay(underlay ? QColor::fromRgba(underlay) : QColor());
    QCOMPARE(m_term->testAttribute(Qt::WA_OpaquePaintEvent), opaque);
    m_model->write(QByteArray("\x1b[?25l\x1b[41m \x1b[0mtext"));
    QImage image = grabWindow();
    QVERIFY(closeTo(image.pixel(8, 15), 0xFFCD3131, 0));
    const QPoint padding(3, 3);
    const QPoint rightPadding(m_term->width() - 5, m_term->height() / 2);
    for (const QPoint &at : {padding, rightPadding, cellCenter(5, 20)})
        QVERIFY2(closeTo(image.pixel(at), expected, 1),
                 qPrintable(QString::number(image.pixel(at), 16)));
    // Nothing else shows where the view lost its model either.
    delete m_model;
    m_model = nullptr;
    m_term->update();
    image = grabWindow();
    QVERIFY2(closeTo(image.pixel(cellCenter(0, 0)), expected, 1),
             qPrintable(QString::number(image.pixel(cellCenter(0, 0)), 16)));
}

void TestTerminalWidget::selectionAndCursorColours()
{
    // The cursor colour is checked with the focus in the terminal. Activation can arrive late from
    // the window system, hence the wait below.
    m_window->activateWindow();
    m_term->setFocus();
    QTRY_VERIFY(m_term->hasFocus());
    // Leaves the cursor in cell (4, 10) counted from 0, away from both the text and the row that
    // gets selected.
    m_model->write(QByteArray("abc\r\n\x1b[5;11H"));
    // The selection covers empty cells of row 2, so the sampled pixel holds pure background
    // without glyph ink.
    QTest::mousePress(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(2, 0));
    QTest::mouseMove(m_term, cellCenter(2, 6));
    QTest::mouseRelease(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(2, 6));
    QVERIFY(m_term->selection()->isActive());

    const QImage image = grabWindow();
    // Selection and cursor share one translucent colour, so one blended value serves both checks.
    const QRgb expected = over(0xAAAEAFAD, kWindowColor);
    QVERIFY2(closeTo(image.pixel(cellCenter(2, 3)), expected),
             qPrintable(QString::number(image.pixel(cellCenter(2, 3)), 16)));
    // Column 8 lies past the end of the drag at column 6 and must stay untouched.
    QVERIFY(closeTo(image.pixel(cellCenter(2, 8)), kWindowColor, 0));
    // The block cursor at row 5, column 11 (1-based).
    QVERIFY2(closeTo(image.pixel(cellCenter(4, 10)), expected),
             qPrintable(QString::number(image.pixel(cellCenter(4, 10)), 16)));
    QVERIFY(closeTo(image.pixel(cellCenter(4, 12)), kWindowColor, 0));
}

void TestTerminalWidget::resizeFollowsFontMetrics()
{
    QList<QList<int>> calls;
    // The handler receives columns and rows first; only these two are compared.
    m_model->setResizeHandler([&](int c, int r, int pw, int ph) {
        calls << QList<int>{c, r, pw, ph};
    });
    m_window->resize(900, 500);
    // The new size reaches the widget through events, so the test waits for the first call and
    // then looks at the last one.
    QTRY_VERIFY(!calls.isEmpty());
    const QSizeF cell = m_term->cellSize();
    // 38 is the 8 points of left padding plus the 30 kept free on the right; 45 below is 15 on top
    // plus 30 at the bottom. Partial cells are dropped: with a width of 900 and cells 10 wide, 862
    // / 10 gives 86 columns.
    const int cols = int((m_term->width() - 38) / cell.width());
    const int rows = int((m_term->height() - 45) / cell.height());
    QCOMPARE(calls.last().at(0), cols);
    QCOMPARE(calls.last().at(1), rows);
    QCOMPARE(m_model->cols(), cols);
    QCOMPARE(m_model->rows(), rows);

    // A bigger font gives fewer cells in the same space.
    calls.clear();
    m_term->setTerminalStyle(m_term->terminalStyle().withFontSize(28));
    // A change of style must take effect at once and resize exactly once, so there is no waiting
    // here.
    QCOMPARE(calls.size(), 1);
    QVERIFY(m_model->cols() < cols);
    QVERIFY(m_model->rows() < rows);
    // Expects a line height of about 1.2 times the font size; the 1 leaves room for rounding, so
    // at least 32.6.
    QVERIFY(m_term->cellSize().height() >= 28 * 1.2 - 1);
}

void TestTerminalWidget::pasteFromClipboard()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("echo hi\n"));
    QTest::keyClick(m_term, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The newline is sent as a carriage return, the byte the Enter key sends.
    QCOMPARE(m_sent, QByteArray("echo hi\r"));
    m_sent.clear();
    // In bracketed paste mode the program wants pasted text marked off, between ESC [200~ and ESC
    // [201~.
    m_model->write(QByteArray("\x1b[?2004h"));
    // Calls the paste directly, while the part above went through the shortcut.
    m_term->pasteClipboard();
    QCOMPARE(m_sent, QByteArray("\x1b[200~echo hi\r\x1b[201~"));
}

void TestTerminalWidget::outlivesItsModel()
{
    // The session owns the model and may go first; the view must stay safe.
    delete m_model;
    m_model = nullptr;
    // From here on every kind of request is tried on the widget without a model: keys, both mouse
    // buttons, an input method query, painting, loss of focus, hiding and copying.
    QTest::keyClick(m_term, Qt::Key_A);
    QTest::mouseClick(m_term, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QTest::mouseClick(m_term, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    // With no cursor to describe, the query yields an invalid rectangle.
    QVERIFY(!m_term->inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
    const QImage image = grabWindow();
    // The point lies inside the grid area, where only the window colour may remain.
    QVERIFY(closeTo(image.pixel(20, 20), kWindowColor, 0));
    m_term->clearFocus();
    m_window->hide();
    QVERIFY(!m_term->copySelection());
}

void TestTerminalWidget::wideAndCombiningCharactersKeepCells_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reference");
    // The columns that are compared, counted from 0. They hold the narrow characters, which are
    // the same in both lines.
    QTest::addColumn<QList<int>>("cells");
    // Each line is drawn and compared with a reference whose wide or
    // combining characters are replaced by narrow ones of the same width:
    // the narrow text after them must land in the same cells.
    QTest::newRow("bracketed CJK")
        << QStringLiteral("[中]|") << QStringLiteral("[  ]|") << QList<int>{0, 3, 4};
    // Each CJK character takes two cells, so the pair fills 0 to 3 and "ab|" stands in 4, 5 and 6.
    QTest::newRow("two CJK then ASCII")
        << QStringLiteral("中文ab|") << QStringLiteral("    ab|") << QList<int>{4, 5, 6};
    QTest::newRow("CJK between ASCII")
        << QStringLiteral("ls 目录 -l") << QStringLiteral("ls      -l") << QList<int>{0, 1, 8, 9};
    QTest::newRow("emoji") << QStringLiteral("\U0001F600x|") << QStringLiteral("  x|")
                           << QList<int>{2, 3};
    // The accent shares the cell of the e and takes none itself, so x stays in cell 1.
    QTest::newRow("combining mark")
        << QStringLiteral("e\u0301x|") << QStringLiteral("ex|") << QList<int>{1, 2};
    // The colour change splits the line into differently styled pieces; the reset makes "ab" match
    // the reference, which is drawn in the default colour.
    QTest::newRow("coloured CJK") << QStringLiteral("\x1b[31m中\x1b[0mab") << QStringLiteral("  ab")
                                  << QList<int>{2, 3};
}

void TestTerminalWidget::wideAndCombiningCharactersKeepCells()
{
    QFETCH(QString, line);
    QFETCH(QString, reference);
    QFETCH(QList<int>, cells);
    // Hides the cursor, clears the screen and goes to the top left, so both lines are drawn from
    // the same start and the cursor adds no ink.
    const QByteArray hideCursor("\x1b[?25l\x1b[2J\x1b[H");
    m_model->write(hideCursor + line.toUtf8());
    const QImage drawn = grabWindow();
    m_model->write(hideCursor + reference.toUtf8());
    const QImage expected = grabWindow();

    const QSizeF cell = m_term->cellSize();
    for (int c : cells) {
        // The bounds of cell c in the first row, the only row written to.
        const QRect box(int(m_term->padding().left() + c * cell.width()),
                        int(m_term->padding().top()), int(cell.width()), int(cell.height()));
        const qreal want = inkCentre(expected, box, kWindowColor);
        const qreal got = inkCentre(drawn, box, kWindowColor);
        // A reference cell without ink would make the comparison below meaningless, so it fails
        // the test by itself.
        QVERIFY2(want >= 0, qPrintable(QStringLiteral("no ink in reference cell %1").arg(c)));
        // One pixel of difference is allowed; text that slipped by a whole cell would be far
        // outside it.
        QVERIFY2(std::abs(got - want) <= 1.0,
                 qPrintable(QStringLiteral("cell %1: ink centre at %2, expected %3")
                                .arg(c)
                                .arg(got)
                                .arg(want)));
    }
}

void TestTerminalWidget::echoOfAKeyIsPaintedAtOnce_data()
{
    QTest::addColumn<bool>("typed");
    QTest::newRow("output after a key") << true;
    QTest::newRow("output with no key") << false;
}

void TestTerminalWidget::echoOfAKeyIsPaintedAtOnce()
{
    QFETCH(bool, typed);
    // Let the first frames and their timers pass.
    m_model->write(QByteArray("$ "));
    QSignalSpy painted(m_term, &TerminalWidget::framePainted);
    QTRY_VERIFY(!painted.isEmpty());
    QTest::qWait(50);
    painted.clear();

    if (typed)
        QTest::keyClick(m_term, Qt::Key_A);
    m_model->write(QByteArray("a"));
    // Posted events only (the repaint request), no timer: the echo is
    // painted without waiting for the pause that gathers output into
    // frames, while other output still waits for it.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(painted.count(), typed ? 1 : 0);
    QTRY_VERIFY(!painted.isEmpty());
    QCOMPARE(m_model->lineText(0), QStringLiteral("$ a"));
}

// What htop and ncurses send: both modes in one sequence, and a click
// reaches the program at the cell clicked.
void TestTerminalWidget::combinedMouseModesReachTheProgram()
{
    m_model->write(QByteArray("\x1b[?1006;1000h"));
    QTest::mouseClick(m_term, Qt::LeftButton, Qt::NoModifier, cellCenter(2, 3));
    QCOMPARE(m_sent, QByteArray("\x1b[<0;4;3M\x1b[<0;4;3m"));
}

// A frame a program marks as one (synchronized output) is painted once
// its end mark arrives, not in pieces before.
void TestTerminalWidget::synchronizedOutputHoldsTheFrame()
{
    QSignalSpy painted(m_term, &TerminalWidget::framePainted);
    QTest::qWait(50);
    painted.clear();
    m_model->write(QByteArray("\x1b[?2026hhalf a frame"));
    QTest::qWait(60);
    QCOMPARE(painted.size(), 0);
    m_model->write(QByteArray(", the rest\x1b[?2026l"));
    QTRY_VERIFY_WITH_TIMEOUT(painted.size() > 0, 40);
}

QTEST_MAIN(TestTerminalWidget)
#include "tst_terminal_widget.moc"
