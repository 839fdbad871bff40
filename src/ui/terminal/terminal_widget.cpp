/*
 * Draws a terminal model as a grid of cells and passes it keys, text, mouse, wheel, focus and
 * pastes. Output reaches onContentChanged, which arms timers; flushFrame decides when a frame is
 * due, paintDamage marks the changed rows and paintEvent draws them. Three line numberings are in
 * use: view rows, buffer lines (view row plus firstBufferLine) and absolute lines (buffer line
 * plus firstLineNumber), the last for selection, search and hover. m_scrollOffset counts the lines
 * scrolled back, 0 being the live screen.
 */
#include "ui/terminal/terminal_widget.h"

#include "ui/terminal/box_drawing_painter.h"
#include "ui/terminal/terminal_highlighter.h"
#include "ui/terminal/terminal_key_map.h"
#include "ui/terminal/terminal_search_bar.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace {

// Output that pauses this long gets its frame at once. Longer than the 1 ms
// a local terminal waits to gather a trickle of small reads, so a command
// printing steadily in small writes counts as a flood, not as a pause each
// time.
constexpr int kIdleMs = 2;
// Output that never pauses still gets a frame this soon.
constexpr int kDeadlineMs = 8;
// Lines to scroll for one wheel notch, or arrow keys to send on the alternate screen.
constexpr int kWheelLines = 3;
// Output that has not paused since the last frame is a flood: nobody reads
// it as it passes, so it is painted at about 30 frames a second and the
// time goes to parsing it instead.
constexpr int kFloodFrameMs = 33;
// Output this soon after a key is taken for its echo.
constexpr int kEchoMs = 100;

TerminalModifier mouseModifiers(Qt::KeyboardModifiers m)
{
    TerminalModifier mod = TerminalModNone;
    if (m & Qt::ShiftModifier)
        mod = mod | TerminalModShift;
    if (m & Qt::ControlModifier)
        mod = mod | TerminalModCtrl;
    if (m & Qt::AltModifier)
        mod = mod | TerminalModAlt;
    return mod;
}

// Buttons are numbered 1 to 3 for the model, and wheelEvent uses 4 and 5. With 0, sendMouse
// reports the position but no button.
int terminalButton(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    default:
        return 0;
    }
}

} // namespace

TerminalWidget::TerminalWidget(TerminalModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_selection(new TerminalSelection(this))
{
    setObjectName(QStringLiteral("terminalWidget"));
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt sends the widget no input method events, and composed text could
    // not be typed.
    setAttribute(Qt::WA_InputMethodEnabled);
    // Keeps Qt from merging quick key presses into one event, so each is translated by itself.
    setAttribute(Qt::WA_KeyCompression, false);
    // Moves without a button held are needed for hovering over links and for programs that ask for
    // every move.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    setAutoFillBackground(false);

    // Three single-shot timers lead to flushFrame: idle fires after a pause in output, deadline
    // when there was no pause, and frame when the last paint was too recent. flushFrame tells them
    // apart by sender().
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setTimerType(Qt::PreciseTimer);
    m_deadlineTimer.setSingleShot(true);
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_idleTimer, &QTimer::timeout, this, &TerminalWidget::flushFrame);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &TerminalWidget::flushFrame);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalWidget::flushFrame);
    // A 60 Hz screen gives int(16.67) = 16 ms. The test guards the division against a rate that is
    // not usable.
    if (QScreen *s = screen(); s && s->refreshRate() > 1)
        m_frameInterval = std::max(1, int(1000.0 / s->refreshRate()));

    m_bellTimer.setSingleShot(true);
    connect(&m_bellTimer, &QTimer::timeout, this, [this] {
        m_bellFlash = false;
        update();
    });

    connect(m_model, &TerminalModel::contentChanged, this, &TerminalWidget::onContentChanged);
    connect(m_model, &TerminalModel::scrolledBack, this, &TerminalWidget::onScrolledBack);
    connect(m_model, &TerminalModel::bell, this, [this] {
        if (m_bell == TerminalAppearance::Bell::None)
            return;
        m_bellFlash = true;
        // A bell during a flash restarts the 150 ms, so quick bells merge into one longer flash.
        m_bellTimer.start(150);
        update();
    });
    // Either way the screens swap, the old offset would point into other text, so the view returns
    // to the live screen.
    connect(m_model, &TerminalModel::altScreenChanged, this, [this] { setScrollOffset(0); });
    connect(m_model, &TerminalModel::scrollbackCleared, this, [this] {
        setScrollOffset(0);
        m_fullRepaint = true;
    });
    // A new width re-wraps the lines, so line numbers now name other text:
    // the selection and the hovered link would be on the wrong characters.
    // (Search matches are found again, as after any output.)
    connect(m_model, &TerminalModel::sizeChanged, this,
            [this, cols = m_model->cols()](int newCols, int) mutable {
                // cols belongs to the lambda, which is mutable so that it can remember the last
                // width. A change of height alone leaves the selection and the hovered link in
                // place.
                if (newCols == cols)
                    return;
                cols = newCols;
                m_selection->clear();
                m_hoverLink.reset();
                m_hoverLine = -1;
                m_fullRepaint = true;
            });
    m_blinkTimer.setInterval(530);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkHidden = !m_blinkHidden;
        // Repaints just the cursor's cell, grown by a pixel on each side because cell edges can
        // fall between pixels.
        update(cursorRect().toAlignedRect().adjusted(-1, -1, 1, 1));
    });
    applyAppearance();
    connect(&TerminalAppearance::instance(), &TerminalAppearance::changed, this,
            &TerminalWidget::applyAppearance);
    connect(m_selection, &TerminalSelection::changed, this, [this] {
        m_fullRepaint = true;
        update();
    });
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setObjectName(QStringLiteral("terminalScrollBar"));
    m_scrollBar->setCursor(Qt::ArrowCursor);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    m_scrollBar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{background:transparent;width:8px;margin:0;}"
        "QScrollBar::handle:vertical{background:rgba(255,255,255,0.28);border-radius:4px;"
        "min-height:24px;}"
        "QScrollBar::handle:vertical:hover{background:rgba(255,255,255,0.45);}"
        "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"
        "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}"));
    m_scrollBar->hide();
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        // The bar counts from the oldest line, the offset from the newest. With a maximum of 1000,
        // a value of 990 is an offset of 10.
        if (m_model)
            setScrollOffset(m_scrollBar->maximum() - value);
    });
    m_scrollBarTimer.setSingleShot(true);
    m_scrollBarTimer.setInterval(1500);
    connect(&m_scrollBarTimer, &QTimer::timeout, this, [this] {
        // A bar that is held or under the pointer is asked about again later. While the view is
        // scrolled back the bar stays, and the next scroll starts this timer again.
        if (m_scrollBar->isSliderDown() || m_scrollBar->underMouse())
            m_scrollBarTimer.start();
        else if (m_scrollOffset == 0)
            m_scrollBar->hide();
    });
    // Fitting the grid can resize the model, and both setScrollOffset and onScrolledBack use
    // m_scrollBar, so the bar has to exist by now.
    updateFonts();
    reportPalette();
}

TerminalWidget::~TerminalWidget() = default;

void TerminalWidget::setTerminalStyle(const TerminalStyle &style)
{
    if (style == m_style)
        return;
    m_style = style;
    updateFonts();
}

void TerminalWidget::setTerminalPalette(const TerminalPalette &palette)
{
    // The model gets the new colours before the repaint, and the opaque attribute has to follow
    // the new background's alpha.
    m_palette = palette;
    reportPalette();
    updateOpacity();
    update();
}

void TerminalWidget::setUnderlay(const QColor &color)
{
    // A translucent underlay would still need the page beneath it.
    const QColor underlay = color.isValid() && color.alpha() == 255 ? color : QColor();
    if (underlay == m_underlay)
        return;
    m_underlay = underlay;
    updateOpacity();
    update();
}

// Opaque only where paintEvent fills every pixel of the region it is given:
// Qt then paints none of the widgets beneath. Otherwise the page (and any
// background picture) shows through the clear ground as before.
void TerminalWidget::updateOpacity()
{
    setAttribute(Qt::WA_OpaquePaintEvent,
                 qAlpha(m_palette.background) == 255 || m_underlay.isValid());
}

// Programs that ask for the colours (OSC 4/10/11/12) get the ones drawn.
void TerminalWidget::reportPalette()
{
    if (!m_model)
        return;
    // Entries 0 to 15 come from the palette and 16 to 255 from the fixed colours, the same split
    // the palette draws with.
    std::array<uint32_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = i < 16 ? m_palette.ansi[size_t(i)] : TerminalPalette::cubeColor(i);
    m_model->setColorTable(table, m_palette.foreground, m_palette.background, m_palette.cursor);
}

void TerminalWidget::setCursorStyle(TerminalAppearance::CursorShape shape, bool blinks)
{
    m_cursorShape = shape;
    // The cursor starts out shown, so that stopping the blink cannot leave it hidden.
    m_blinkHidden = false;
    if (blinks)
        m_blinkTimer.start();
    else
        m_blinkTimer.stop();
    update(cursorRect().toAlignedRect().adjusted(-1, -1, 1, 1));
}

// Runs once from the constructor and again whenever the shared settings change. It replaces the
// palette and cursor style set before, including those given by a direct call.
void TerminalWidget::applyAppearance()
{
    const TerminalAppearance &a = TerminalAppearance::instance();
    m_bell = a.bell();
    setCursorStyle(a.cursorShape(), a.cursorBlinks());
    setTerminalPalette(a.palette());
}

void TerminalWidget::setPadding(const QMargins &padding)
{
    m_padding = padding;
    updateGridSize();
    update();
}

void TerminalWidget::updateFonts()
{
    QFont base;
    QStringList families{m_style.fontFamily};
    families += m_style.fallbackFamilies;
    base.setFamilies(families);
    base.setStyleHint(QFont::Monospace);
    base.setFixedPitch(true);
    base.setKerning(false);
    // Sizes are in device-independent pixels, like the rest of the layout.
    base.setPixelSize(std::max(1, int(std::lround(m_style.fontSize))));
    // Bit 0 of the index means bold and bit 1 italic, so 3 is both. paintRow builds its font index
    // in the same way.
    for (int i = 0; i < 4; ++i) {
        m_fonts[i] = base;
        m_fonts[i].setBold(i & 1);
        m_fonts[i].setItalic(i & 2);
    }
    const QFontMetricsF fm(m_fonts[0]);
    // The advance of a long run, so that runs drawn in one call land on the
    // same cells as the backgrounds drawn per cell.
    m_cellWidth = fm.horizontalAdvance(QString(100, QLatin1Char('M'))) / 100.0;
    // updateGridSize divides by this width, so a font that reports none falls back to the average.
    if (m_cellWidth <= 0)
        m_cellWidth = fm.averageCharWidth();
    // The row height is rounded up to whole pixels, and the spare height is shared above and below
    // the text. A font height of 18.4 at 1.2 spacing is 22.08, so 23; with an ascent of 14 the
    // baseline is (23 - 18.4) / 2 + 14 = 16.3, so 16.
    m_cellHeight = std::ceil(fm.height() * m_style.lineHeight);
    m_baseline = std::round((m_cellHeight - fm.height()) / 2 + fm.ascent());
    m_decorations =
        TerminalDecorations(m_fonts[0].pixelSize(), m_cellWidth, m_cellHeight, m_baseline, fm);
    setFont(m_fonts[0]);
    // The same widget now holds a different number of cells, so the model may need a new size.
    updateGridSize();
    m_fullRepaint = true;
    update();
}

void TerminalWidget::updateGridSize()
{
    if (!m_model)
        return;
    const qreal w = width() - m_padding.left() - m_padding.right();
    const qreal h = height() - m_padding.top() - m_padding.bottom();
    // What is left over after whole cells stays empty: 805 pixels at 8 a cell make 100 columns. A
    // widget smaller than its padding still gets one cell, as the clamps elsewhere need at least
    // one row and column.
    const int cols = std::max(1, int(w / m_cellWidth));
    const int rows = std::max(1, int(h / m_cellHeight));
    // Most calls change nothing, and returning here spares the model a resize for each pixel the
    // window is dragged.
    if (cols == m_model->cols() && rows == m_model->rows())
        return;
    m_model->resize(cols, rows, int(cols * m_cellWidth), int(rows * m_cellHeight));
    // A resize can change the amount of history; setting the same offset again clamps it to the
    // new range.
    setScrollOffset(m_scrollOffset);
}

void TerminalWidget::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    updateGridSize();
    placeSearchBar();
    if (m_scrollBar->isVisible())
        m_scrollBar->setGeometry(width() - 10, 2, 8, height() - 4);
}

// All scrolling of the view by keys, wheel, bar and search goes through here. The offset is held
// between 0 and the length of the history, and on the alternate screen it is 0, so callers may
// pass values out of range.
void TerminalWidget::setScrollOffset(int lines)
{
    const int max = (m_model && !m_model->altScreen()) ? m_model->scrollbackCount() : 0;
    lines = std::clamp(lines, 0, max);
    // Ends calls that change nothing, for example when a scroll key is pressed at the end of the
    // range, without a repaint or a signal.
    if (lines == m_scrollOffset)
        return;
    m_scrollOffset = lines;
    m_fullRepaint = true;
    update();
    showScrollBar();
    emit scrollOffsetChanged(lines);
}

void TerminalWidget::showScrollBar()
{
    syncScrollBar();
    m_scrollBar->setGeometry(width() - 10, 2, 8, height() - 4);
    m_scrollBar->show();
    m_scrollBarTimer.start();
}

void TerminalWidget::syncScrollBar()
{
    if (!m_model)
        return;
    // Setting range or value would fire valueChanged, whose handler calls setScrollOffset, while
    // the two are still out of step.
    const QSignalBlocker quiet(m_scrollBar);
    const int history = m_model->altScreen() ? 0 : m_model->scrollbackCount();
    m_scrollBar->setRange(0, history);
    m_scrollBar->setPageStep(m_model->rows());
    // The reverse of the valueChanged handler: with 1000 lines of history, an offset of 10 puts
    // the bar at 990.
    m_scrollBar->setValue(history - m_scrollOffset);
}

// The buffer line shown in the top view row. With 1000 lines of history and an offset of 10 it is
// 990. Callers have to check m_model first.
int TerminalWidget::firstBufferLine() const
{
    return m_model->scrollbackCount() - m_scrollOffset;
}

TerminalPosition TerminalWidget::cellAt(const QPointF &pos) const
{
    if (!m_model)
        return {};
    // Points in the padding or outside the widget go to the nearest cell, so a drag past an edge
    // still has a position.
    const int row = std::clamp(int(std::floor((pos.y() - m_padding.top()) / m_cellHeight)), 0,
                               m_model->rows() - 1);
    const int col = std::clamp(int(std::floor((pos.x() - m_padding.left()) / m_cellWidth)), 0,
                               m_model->cols() - 1);
    return {firstBufferLine() + row, col};
}

// Uses the absolute line, so the selection stays on its text while the buffer scrolls. Unlike
// cellAt it needs a model.
TerminalSelection::Point TerminalWidget::selectionPoint(const QPointF &pos) const
{
    const TerminalPosition cell = cellAt(pos);
    return {m_model->firstLineNumber() + cell.line, cell.col};
}

// --- output and frames --------------------------------------------------------

void TerminalWidget::onContentChanged()
{
    m_framePending = true;
    // Someone is waiting to see what they typed: its echo is painted at
    // once rather than after the pause that gathers output into frames.
    // Only the first output after a key goes this way, and never during a
    // flood, so a command started by Enter is still coalesced.
    if (!m_flooding && m_sinceKey.isValid() && m_sinceKey.elapsed() < kEchoMs) {
        // Uses up the key press, so output that follows goes through the timers again.
        m_sinceKey.invalidate();
        // The frame is painted now, so one that was booked for later is not needed.
        m_frameTimer.stop();
        paintDamage();
        return;
    }
    // Each change pushes the idle timer back. The deadline is left to run from the first change,
    // so it fires 8 ms after that however steady the output is.
    m_idleTimer.start(kIdleMs);
    if (!m_deadlineTimer.isActive())
        m_deadlineTimer.start(kDeadlineMs);
}

void TerminalWidget::onScrolledBack(int lines)
{
    // Someone reading history keeps their place while output continues.
    if (m_scrollOffset > 0) {
        // An offset of 10 becomes 13 when 3 lines move into the history, which keeps the same text
        // in view. At the full length of the history it can grow no further.
        m_scrollOffset = std::min(m_scrollOffset + lines, m_model->scrollbackCount());
        m_fullRepaint = true;
    }
    if (m_scrollBar->isVisible())
        syncScrollBar();
}

void TerminalWidget::flushFrame()
{
    // A running frame timer has already settled when the next frame comes; the other two timers
    // may not bring it forward.
    if (m_frameTimer.isActive() && sender() != &m_frameTimer)
        return;
    // The deadline firing means output did not pause, and the idle timer firing means it did. The
    // frame timer says nothing about that and leaves the flag alone.
    if (sender() == &m_deadlineTimer)
        m_flooding = true;
    else if (sender() == &m_idleTimer)
        m_flooding = false;
    m_idleTimer.stop();
    m_deadlineTimer.stop();
    // A frame may have been painted since the timer was started, for example for an echo, and then
    // there is nothing to do.
    if (!m_framePending || !m_model)
        return;
    // The program is drawing a frame it wants shown whole (synchronized
    // output): wait for its end mark (whose output re-arms the idle timer),
    // or for the hold's time limit.
    if (m_model->frameHeld()) {
        m_deadlineTimer.start(m_model->frameHoldRemainingMs());
        return;
    }
    // When a frame costs more than a third of the refresh interval (a big
    // window on a slow machine), frames are spaced out so that parsing and
    // input keep at least two thirds of the loop during a flood.
    const qint64 interval =
        std::max<qint64>(m_flooding ? kFloodFrameMs : m_frameInterval, 3 * m_lastPaintNs / 1000000);
    // If the last paint took 20 ms, the interval is 60 ms; with 25 ms gone since the last frame,
    // the timer waits the other 35. m_framePending stays set until then.
    if (m_sinceFrame.isValid() && m_sinceFrame.elapsed() < interval) {
        m_frameTimer.start(int(interval - m_sinceFrame.elapsed()));
        return;
    }
    paintDamage();
}

void TerminalWidget::paintDamage()
{
    // onContentChanged also comes here directly, so the timers are stopped here as well.
    m_idleTimer.stop();
    m_deadlineTimer.stop();
    m_framePending = false;
    m_sinceFrame.restart();
    const std::vector<uint8_t> damage = m_model->takeDamage();
    // Damage is flagged by screen row, which equals the view row only at offset 0. With history in
    // view the whole widget is updated, and with a selection too.
    if (m_fullRepaint || m_scrollOffset > 0 || m_selection->isActive()) {
        update();
        return;
    }
    QRegion region;
    const int width = this->width();
    for (int r = 0; r < int(damage.size()); ++r) {
        if (!damage[r])
            continue;
        // Neighbouring damaged rows become one rectangle, rounded outwards to whole pixels so that
        // no edge is left stale. Rows 1 and 2, with a padding of 4 and rows of 20 pixels, give y
        // from 24 to 64.
        int end = r;
        while (end + 1 < int(damage.size()) && damage[end + 1])
            ++end;
        const int y0 = int(std::floor(m_padding.top() + r * m_cellHeight));
        const int y1 = int(std::ceil(m_padding.top() + (end + 1) * m_cellHeight));
        region += QRect(0, y0, width, y1 - y0);
        r = end;
    }
    if (!region.isEmpty())
        update(region);
}

// --- painting -----------------------------------------------------------------

void TerminalWidget::paintEvent(QPaintEvent *e)
{
    // The time measured here is what flushFrame uses to space out later frames.
    QElapsedTimer paintTime;
    paintTime.start();
    QPainter p(this);
    const QRect clip = e->rect();
    // The colour the window would have painted beneath, laid first so that
    // the theme's ground blends over it exactly as it did over the page.
    if (m_underlay.isValid() && qAlpha(m_palette.background) != 255)
        p.fillRect(clip, m_underlay);
    // A theme with a ground of its own covers the padding too.
    if (qAlpha(m_palette.background) != 0)
        p.fillRect(clip, QColor::fromRgba(m_palette.background));
    if (!m_model)
        return;
    const int rows = m_model->rows();
    // Draws just the rows the clip touches. With a padding of 4 and rows of 20 pixels, a clip from
    // y = 50 starts at int(46 / 20) = row 2.
    const int r0 = std::max(0, int((clip.top() - m_padding.top()) / m_cellHeight));
    const int r1 = std::min(rows - 1, int((clip.bottom() - m_padding.top()) / m_cellHeight));
    // Called once for a paint, so all rows drawn below share one time budget.
    if (m_highlighter)
        m_highlighter->beginFrame();
    for (int r = r0; r <= r1; ++r)
        paintRow(p, r);
    // Drawn after the rows, because the marks lie over the text. The visibility test makes them
    // vanish when the bar is closed.
    if (m_searchBar && m_searchBar->isVisible())
        paintSearchMatches(p, r0, r1);
    if (m_hoverLink)
        paintHoveredLink(p);

    // Blinking hides the cursor only while the widget has the focus and no text is being composed.
    const bool blinkedOff = m_blinkHidden && hasFocus() && m_preedit.isEmpty();
    // cursorRect counts rows from the live screen, so with history in view the cursor would land
    // on the wrong line. Text being composed is shown even if the program hides its cursor.
    if (m_scrollOffset == 0 && !blinkedOff && (m_model->cursorVisible() || !m_preedit.isEmpty())) {
        const QRectF rect = cursorRect();
        if (!m_preedit.isEmpty()) {
            QFontMetricsF fm(m_fonts[0]);
            // The box is as wide as the composed text in the font, not a number of cells, and
            // covers what lies to the right of the cursor until the text is committed.
            const QRectF box(rect.topLeft(), QSizeF(fm.horizontalAdvance(m_preedit), m_cellHeight));
            p.fillRect(box, QColor::fromRgba(0xFF1E1E1E));
            p.setFont(m_fonts[0]);
            p.setPen(QColor::fromRgba(m_palette.foreground));
            p.drawText(QPointF(box.left(), box.top() + m_baseline), m_preedit);
            p.drawLine(QPointF(box.left(), box.bottom() - 1),
                       QPointF(box.right(), box.bottom() - 1));
        } else {
            const QColor c = QColor::fromRgba(m_palette.cursor);
            // Without focus the cursor is an outline. The half-pixel inset keeps its one-pixel
            // line inside the cell.
            if (!hasFocus()) {
                p.setPen(c);
                p.setBrush(Qt::NoBrush);
                p.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
            } else if (m_model->cursorShape() == TerminalCursorShape::Underline ||
                       (m_model->cursorShape() == TerminalCursorShape::Block &&
                        m_cursorShape == TerminalAppearance::CursorShape::Underline)) {
                // A program's own choice of shape wins over the setting.
                p.fillRect(QRectF(rect.left(), rect.bottom() - 2, rect.width(), 2), c);
            } else if (m_model->cursorShape() == TerminalCursorShape::Bar ||
                       (m_model->cursorShape() == TerminalCursorShape::Block &&
                        m_cursorShape == TerminalAppearance::CursorShape::Bar)) {
                p.fillRect(QRectF(rect.left(), rect.top(), 2, rect.height()), c);
            } else {
                p.fillRect(rect, c);
            }
        }
    }
    if (m_bellFlash)
        p.fillRect(rect(), QColor(255, 255, 255, 40));
    m_lastPaintNs = paintTime.nsecsElapsed();
    emit framePainted();
}

// Paints one row in layers: cell backgrounds, then the selection, then text with its decorations.
// Neighbouring cells that look the same are gathered into runs, so that a row takes few drawing
// calls.
void TerminalWidget::paintRow(QPainter &p, int viewRow)
{
    const int bufferLine = firstBufferLine() + viewRow;
    if (bufferLine < 0 || bufferLine >= m_model->lineCount())
        return;
    const TerminalRow &row = m_model->line(bufferLine);
    const qint64 absLine = m_model->firstLineNumber() + bufferLine;
    // A stored row may be longer or shorter than the screen is wide, so the smaller of the two is
    // drawn.
    const int width = std::min(int(row.cells.size()), m_model->cols());
    const qreal y = m_padding.top() + viewRow * m_cellHeight;
    const qreal x0 = m_padding.left();
    const bool screenReverse = m_model->reverseVideo();
    // Compares absolute lines once, which spares rows outside the selection the test of each cell.
    const bool anySelected = m_selection->isActive() && m_selection->begin().line <= absLine &&
                             m_selection->end().line >= absLine;

    auto colorsOf = [&](const TerminalCell &cell, QRgb *fg, QRgb *bg) {
        const bool bold = cell.attrs & TerminalAttr::Bold;
        *fg = m_palette.resolve(cell.fg, bold);
        *bg = TerminalColor::isDefault(cell.bg) ? m_palette.background
                                                : m_palette.resolve(cell.bg, false);
        // Reverse on the cell and on the whole screen cancel each other: a reversed cell on a
        // reversed screen has its normal colours.
        if (bool(cell.attrs & TerminalAttr::Reverse) != screenReverse) {
            // Swapping in a fully transparent background as the text colour would make the text
            // invisible, so the first palette colour stands in for it.
            const QRgb oldFg = *fg;
            *fg = qAlpha(*bg) == 0 ? m_palette.ansi[0] : *bg;
            *bg = oldFg;
        }
    };

    // Backgrounds, merged into runs of one colour.
    int runStart = 0;
    QRgb runBg = 0;
    // A fully transparent run is skipped, leaving what paintEvent laid beneath.
    auto flushBg = [&](int end) {
        if (end > runStart && qAlpha(runBg) != 0)
            p.fillRect(QRectF(x0 + runStart * m_cellWidth, y, (end - runStart) * m_cellWidth,
                              m_cellHeight),
                       QColor::fromRgba(runBg));
    };
    for (int c = 0; c < width; ++c) {
        QRgb fg, bg;
        colorsOf(row.cells[c], &fg, &bg);
        // The test for column 0 starts the first run whatever its colour. The last run has no
        // change after it and is closed by the flush below the loop.
        if (c == 0 || bg != runBg) {
            flushBg(c);
            runStart = c;
            runBg = bg;
        }
    }
    flushBg(width);

    if (anySelected) {
        int s = -1;
        const int cols = m_model->cols();
        // Goes one step past the last column, where in is false, so a selection that reaches the
        // right edge is closed and drawn. It uses the screen's width, not the row's, so the
        // selection also shows past the end of a short row.
        for (int c = 0; c <= cols; ++c) {
            const bool in = c < cols && m_selection->contains(absLine, c);
            if (in && s < 0)
                s = c;
            if (!in && s >= 0) {
                p.fillRect(QRectF(x0 + s * m_cellWidth, y, (c - s) * m_cellWidth, m_cellHeight),
                           QColor::fromRgba(m_palette.selection));
                s = -1;
            }
        }
    }

    // Text: runs of plain ASCII in one style are drawn in one call; anything
    // else (wide, combining, symbols from fallback fonts) cell by cell.
    const qreal baseline = y + m_baseline;
    QString run;
    int runCol = 0;
    int runCells = 0; // cells the run covers: a wide character takes two
    QRgb runFg = 0;
    QRgb runUnderline = 0;
    uint16_t runStyle = 0;
    auto flushText = [&]() {
        if (run.isEmpty())
            return;
        // Blanks at the end need no text drawing. runCells still counts them, so an underline
        // covers them too.
        qsizetype n = run.size();
        while (n > 0 && run.at(n - 1) == QLatin1Char(' '))
            --n;
        // Concealed text is left out; its cells are still selected and copied.
        if (n > 0 && !TerminalDecorations::hides(runStyle)) {
            const int fontIndex = ((runStyle & TerminalAttr::Bold) ? 1 : 0) |
                                  ((runStyle & TerminalAttr::Italic) ? 2 : 0);
            p.setFont(m_fonts[fontIndex]);
            p.setPen(QColor::fromRgba(runFg));
            p.drawText(QPointF(x0 + runCol * m_cellWidth, baseline),
                       n == run.size() ? run : run.left(n));
        }
        m_decorations.paint(p, x0, y, runCol, runCells, runStyle, QColor::fromRgba(runFg),
                            QColor::fromRgba(runUnderline));
        // runCol and the styles keep their old values. Since runCells is now 0, the next column no
        // longer continues the run and a new one starts there.
        run.clear();
        runCells = 0;
    };
    // Lines and blocks are shapes that fill their cells, so frames join.
    const BoxDrawingPainter boxes(m_fonts[0].pixelSize());
    const uint16_t styleMask = TerminalDecorations::RunMask;
    // Asked for once per row. Without a highlighter the list is empty and the cells keep their own
    // colours.
    const QList<TerminalHighlighter::Span> spans =
        m_highlighter ? m_highlighter->spans(row) : QList<TerminalHighlighter::Span>();
    qsizetype spanIndex = 0;
    for (int c = 0; c < width; ++c) {
        const TerminalCell &cell = row.cells[c];
        if (cell.attrs & TerminalAttr::WideRight)
            continue;
        QRgb fg, bg;
        colorsOf(cell, &fg, &bg);
        // Comes before the highlight colour, which replaces the result where a span covers the
        // cell.
        fg = TerminalDecorations::textColor(cell.attrs, fg, bg);
        uint16_t style = cell.attrs & styleMask;
        // The spans are sorted and do not overlap, so one index moving forward is enough for the
        // whole row. endCol is excluded: a span from 2 to 5 is passed at column 5.
        while (spanIndex < spans.size() && spans[spanIndex].endCol <= c)
            ++spanIndex;
        if (spanIndex < spans.size() && spans[spanIndex].startCol <= c) {
            // The colour replaces the cell's, and bold changes the font alone: brightening was
            // decided earlier from the cell's own attributes.
            fg = spans[spanIndex].color;
            if (spans[spanIndex].bold)
                style |= TerminalAttr::Bold;
        }
        // The underline's own colour (SGR 58), else the text's.
        const QRgb underline = TerminalColor::isDefault(cell.underline)
                                   ? fg
                                   : m_palette.resolve(cell.underline, false);
        const char32_t ch = cell.ch == 0 ? U' ' : cell.ch;
        // Simple cells hold one character below 0x7f and nothing combined with it; an empty cell
        // counts as a blank.
        const bool simple = ch < 0x7f && (row.clusters.empty() || !row.clusterAt(c));
        if (!simple && BoxDrawingPainter::handles(ch) &&
            (row.clusters.empty() || !row.clusterAt(c))) {
            // The waiting run is drawn before the shape, and the shape adds nothing to it, so text
            // after it starts anew at its own column.
            flushText();
            const int cells = (cell.attrs & TerminalAttr::WideLeft) ? 2 : 1;
            if (!TerminalDecorations::hides(style))
                boxes.paint(p, ch,
                            QRectF(x0 + c * m_cellWidth, y, cells * m_cellWidth, m_cellHeight),
                            QColor::fromRgba(fg));
            m_decorations.paint(p, x0, y, c, cells, style, QColor::fromRgba(fg),
                                QColor::fromRgba(underline));
            continue;
        }
        // A run is only ever extended by the cell right after it, so text
        // after a wide character starts a new run at its own column.
        if (!simple || fg != runFg || style != runStyle || underline != runUnderline ||
            c != runCol + runCells) {
            flushText();
            runCol = c;
            runFg = fg;
            runUnderline = underline;
            runStyle = style;
        }
        if (simple) {
            run += QChar(char16_t(ch));
            ++runCells;
            continue;
        }
        // The waiting run was flushed just above, as a cell that is not simple always gets there,
        // so replacing the string loses nothing.
        run = QString::fromUcs4(&ch, 1);
        if (const std::u32string *rest = row.clusterAt(c))
            run += QString::fromUcs4(rest->data(), qsizetype(rest->size()));
        runCells = (cell.attrs & TerminalAttr::WideLeft) ? 2 : 1;
        // Drawn at once and by itself, so a glyph from another font whose width does not fit the
        // grid cannot shift the text after it.
        flushText();
    }
    flushText();
}

// The cursor's cell on the live screen, in widget coordinates. The scroll offset plays no part, so
// callers that draw it have to check for offset 0.
QRectF TerminalWidget::cursorRect() const
{
    if (!m_model)
        return {};
    const TerminalPoint pos = m_model->cursor();
    // A cursor column beyond the last one is shown on the last.
    const int col = std::clamp(pos.col, 0, m_model->cols() - 1);
    qreal w = m_cellWidth;
    const auto &cells = m_model->screenRow(std::clamp(pos.row, 0, m_model->rows() - 1)).cells;
    // On the left half of a wide character the cursor covers both cells.
    if (col < int(cells.size()) && (cells[col].attrs & TerminalAttr::WideLeft))
        w *= 2;
    return {m_padding.left() + col * m_cellWidth, m_padding.top() + pos.row * m_cellHeight, w,
            m_cellHeight};
}

// --- keyboard -----------------------------------------------------------------

bool TerminalWidget::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        // The terminal owns Ctrl and Alt combinations (Ctrl+C, Ctrl+W...) over
        // window shortcuts.
        // window shortcuts, except the few that switch and close tabs.
        auto *k = static_cast<QKeyEvent *>(e);
        // Accepting this event makes Qt deliver the key as an ordinary press instead of running a
        // shortcut. Window keys are left unaccepted, so their shortcuts still work.
        if ((k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !isWindowKey(k)) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        // QWidget::event would use Tab to move the focus, so it goes straight to keyPressEvent.
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && !isWindowKey(k)) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

// Tries the window's keys, then the terminal's own shortcuts, and gives what is left to the
// program. The order matters: TerminalKeyMap would turn Ctrl+Shift+C into the same code as Ctrl+C.
void TerminalWidget::keyPressEvent(QKeyEvent *e)
{
    // Runs before anything is decided, so the hook sees keys that are not sent to the program as
    // well.
    if (m_keyHook)
        m_keyHook(e);
    if (!m_model)
        return;
    if (isWindowKey(e)) {
        // An ignored event goes on to the parent widget.
        e->ignore();
        return;
    }
    // The keypad flag is dropped because the comparisons below are for an exact set of modifiers.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool ctrlShift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
    // With nothing selected, plain Ctrl+C fails this test and goes on to TerminalKeyMap, which
    // sends 0x03.
    if ((ctrlShift && e->key() == Qt::Key_C) ||
        (e->matches(QKeySequence::Copy) && m_selection->isActive())) {
        copySelection();
        // Ctrl+C copies only while something is selected: copying ends the
        // selection, so the next Ctrl+C interrupts again.
        if (!ctrlShift)
            clearSelection();
        e->accept();
        return;
    }
    if (ctrlShift && e->key() == Qt::Key_F) {
        openSearch();
        e->accept();
        return;
    }
    if ((ctrlShift && e->key() == Qt::Key_V) ||
        (mods == Qt::ShiftModifier && e->key() == Qt::Key_Insert)) {
        pasteClipboard();
        e->accept();
        return;
    }
    if (mods == Qt::ShiftModifier && (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown)) {
        // A page is one line less than the screen, so a line of context stays: 24 rows scroll by
        // 23.
        const int page = std::max(1, m_model->rows() - 1);
        setScrollOffset(m_scrollOffset + (e->key() == Qt::Key_PageUp ? page : -page));
        e->accept();
        return;
    }
    // Shift+Home and Shift+End: the oldest line of the scroll-back, and back
    // to the live screen. Without Shift the keys are the program's.
    if (mods == Qt::ShiftModifier && (e->key() == Qt::Key_Home || e->key() == Qt::Key_End) &&
        !m_model->altScreen()) {
        setScrollOffset(e->key() == Qt::Key_Home ? m_model->scrollbackCount() : 0);
        e->accept();
        return;
    }
    if (TerminalKeyMap::send(*m_model, e)) {
        // Opens the 100 ms in which onContentChanged treats output as the echo of this key and
        // paints it without delay.
        m_sinceKey.start();
        clearSelection();
        // Typing brings the view back to the live screen, where the result will show.
        setScrollOffset(0);
        e->accept();
        emit keySent(e);
        return;
    }
    e->ignore();
}

void TerminalWidget::keyReleaseEvent(QKeyEvent *e)
{
    if (m_keyHook)
        m_keyHook(e);
    e->accept();
}

void TerminalWidget::inputMethodEvent(QInputMethodEvent *e)
{
    // Text finished in an input method is treated like typed keys, with echo timing and a return
    // to the live screen, but is announced by textSent, as there is no key event to pass on.
    if (m_model && !e->commitString().isEmpty()) {
        m_sinceKey.start();
        clearSelection();
        m_model->sendText(e->commitString());
        setScrollOffset(0);
        emit textSent(e->commitString());
    }
    // Taken after the commit, because one event can finish a text and begin the next. An empty
    // string ends composing.
    m_preedit = e->preeditString();
    // Reaches to the right by the widget's whole width, since the composed text may have been
    // longer before this event and has to be erased.
    update(cursorRect().toAlignedRect().adjusted(-2, -2, width(), 2));
    e->accept();
}

QVariant TerminalWidget::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // Tells the input method where the cursor is, so that its candidate list can be placed
        // beside it.
        return cursorRect().toAlignedRect();
    case Qt::ImFont:
        return m_fonts[0];
    case Qt::ImCursorPosition:
        return int(m_preedit.size());
    case Qt::ImSurroundingText:
        return QString();
    case Qt::ImHints:
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void TerminalWidget::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    if (m_model)
        m_model->focusChanged(true);
    // Gaining or losing the focus switches the cursor between filled and outlined, so its cell is
    // repainted in both handlers.
    update(cursorRect().toAlignedRect().adjusted(-1, -1, 1, 1));
}

void TerminalWidget::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    if (m_model)
        m_model->focusChanged(false);
    update(cursorRect().toAlignedRect().adjusted(-1, -1, 1, 1));
    emit focusLost();
}

// --- clipboard ----------------------------------------------------------------

QString TerminalWidget::selectedText() const
{
    return m_model ? m_selection->text(*m_model) : QString();
}

// Returns false and leaves the clipboard as it was when there is nothing to copy.
bool TerminalWidget::copySelection()
{
    if (!m_selection->isActive())
        return false;
    const QString text = selectedText();
    if (text.isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(text);
    return true;
}

void TerminalWidget::clearSelection()
{
    if (!m_selection->isActive())
        return;
    m_selection->clear();
    m_fullRepaint = true;
    update();
}

// The combinations left to the window. event and keyPressEvent both ask here, so a key that is
// added is passed over by both.
bool TerminalWidget::isWindowKey(const QKeyEvent *e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    switch (e->key()) {
    case Qt::Key_Tab:
        return mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier);
    case Qt::Key_Backtab:
        // With Shift held, Qt may report Tab as Backtab, so Ctrl+Shift+Tab has to be recognised in
        // this form too.
        return mods & Qt::ControlModifier;
    case Qt::Key_W:
    case Qt::Key_D:
    case Qt::Key_E:
    case Qt::Key_Z:
        return mods == (Qt::ControlModifier | Qt::ShiftModifier);
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return mods == Qt::AltModifier;
    default:
        return false;
    }
}

void TerminalWidget::paste(const QString &text)
{
    if (!m_model || text.isEmpty())
        return;
    // Goes through the model's paste and not sendText, so the model can tell it from typing. The
    // view returns to the live screen, but unlike with a typed key the selection stays.
    m_model->paste(text);
    setScrollOffset(0);
    emit pasted(text);
}

void TerminalWidget::pasteClipboard()
{
    paste(QGuiApplication::clipboard()->text());
}

// --- mouse --------------------------------------------------------------------

bool TerminalWidget::sendsMouseToProgram(const QMouseEvent *e) const
{
    // Shift keeps selection available while a program has the mouse.
    return m_model && m_model->mouseMode() != TerminalMouseMode::None &&
           !(e->modifiers() & Qt::ShiftModifier);
}

// Reports the position before the button, so the press applies to the cell under the pointer.
// Taking off firstBufferLine turns the buffer line back into a view row. Needs a model.
void TerminalWidget::sendMouse(const QMouseEvent *e, int button, bool pressed)
{
    const TerminalPosition cell = cellAt(e->position());
    const TerminalModifier mod = mouseModifiers(e->modifiers());
    m_model->mouseMove(cell.line - firstBufferLine(), cell.col, mod);
    if (button)
        m_model->mouseButton(button, pressed, mod);
}

// Serves both single and double click events, because Qt sends the second press of a pair as a
// double click. Link, program, middle-click paste and selection are tried in that order.
void TerminalWidget::press(QMouseEvent *e)
{
    setFocus(Qt::MouseFocusReason);
    if (!m_model)
        return;
    // Ctrl+click opens a link, also where the program takes the mouse.
    if (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ControlModifier) &&
        openLinkAt(e->position())) {
        // Makes the matching release be swallowed too; otherwise the program would get a release
        // without a press. Also set when the link's scheme is not one that is opened.
        m_linkPressed = true;
        return;
    }
    if (sendsMouseToProgram(e)) {
        sendMouse(e, terminalButton(e->button()), true);
        return;
    }
    if (e->button() == Qt::MiddleButton) {
        const QClipboard *cb = QGuiApplication::clipboard();
        // Where the platform keeps a separate selection clipboard, as X11 does, the middle button
        // pastes from that one.
        paste(cb->supportsSelection() ? cb->text(QClipboard::Selection) : cb->text());
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const bool near = (e->position() - m_lastClickPos).manhattanLength() < 6;
    // Quick clicks close together count 1, 2, 3 and then 1 again, for characters, words and lines.
    // The time runs from the previous click, not from the first.
    if (m_lastClick.isValid() && m_lastClick.elapsed() < interval && near)
        m_clickCount = m_clickCount % 3 + 1;
    else
        m_clickCount = 1;
    m_lastClick.restart();
    m_lastClickPos = e->position();

    const TerminalSelection::Point at = selectionPoint(e->position());
    if (m_clickCount == 1 && (e->modifiers() & Qt::ShiftModifier) && m_selection->isActive()) {
        m_selection->extend(*m_model, at);
    } else {
        const auto mode = m_clickCount == 1   ? TerminalSelection::Mode::Character
                          : m_clickCount == 2 ? TerminalSelection::Mode::Word
                                              : TerminalSelection::Mode::Line;
        m_selection->start(*m_model, at, mode);
    }
    m_selecting = true;
    // Double and triple clicks select without any movement. They count as dragged so that the
    // release keeps the selection.
    m_dragged = m_clickCount > 1;
}

void TerminalWidget::mousePressEvent(QMouseEvent *e)
{
    press(e);
    e->accept();
}

void TerminalWidget::mouseDoubleClickEvent(QMouseEvent *e)
{
    press(e);
    e->accept();
}

void TerminalWidget::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_model)
        return;
    // Comes before the test for mouse modes, so links are also marked while a program takes the
    // mouse.
    updateHoveredLink(e->position(), e->modifiers());
    if (sendsMouseToProgram(e)) {
        const TerminalMouseMode mode = m_model->mouseMode();
        // Drag mode reports moves only with a button held, Move mode reports them all, and other
        // modes none.
        if (mode == TerminalMouseMode::Move || (mode == TerminalMouseMode::Drag && e->buttons()))
            sendMouse(e, 0, false);
        return;
    }
    if (!m_selecting || !(e->buttons() & Qt::LeftButton))
        return;
    // Dragging past the top or bottom edge scrolls history with the selection.
    if (e->position().y() < m_padding.top())
        setScrollOffset(m_scrollOffset + 1);
    else if (e->position().y() > height() - m_padding.bottom())
        setScrollOffset(m_scrollOffset - 1);
    m_dragged = true;
    // The position is worked out after the scroll above. cellAt clamps it to the edge row, so the
    // selection grows onto the line that has just come into view.
    m_selection->extend(*m_model, selectionPoint(e->position()));
}

void TerminalWidget::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_linkPressed && e->button() == Qt::LeftButton) {
        // The press opened a link; the program never saw it.
        m_linkPressed = false;
        return;
    }
    if (sendsMouseToProgram(e)) {
        sendMouse(e, terminalButton(e->button()), false);
        return;
    }
    if (!m_model)
        return;
    if (e->button() == Qt::RightButton) {
        emit secondaryClicked(e->position().toPoint(), e->globalPosition().toPoint());
        return;
    }
    if (e->button() != Qt::LeftButton || !m_selecting)
        return;
    m_selecting = false;
    if (!m_dragged) {
        m_selection->clear();
        return;
    }
    QClipboard *cb = QGuiApplication::clipboard();
    const QString text = selectedText();
    // The selection clipboard is set wherever the platform has one; the ordinary clipboard is
    // touched only if m_copyOnSelect is on.
    if (cb->supportsSelection())
        cb->setText(text, QClipboard::Selection);
    if (m_copyOnSelect && !text.isEmpty())
        cb->setText(text);
}

void TerminalWidget::wheelEvent(QWheelEvent *e)
{
    if (m_wheelHook)
        m_wheelHook(e);
    if (!m_model)
        return;
    // Qt counts 120 for a wheel notch, while touchpads send smaller steps. Steps of 50, 50 and 50
    // make one notch on the third and carry 30 over. Downward steps work the same with negative
    // numbers.
    m_wheelRemainder += e->angleDelta().y();
    const int notches = m_wheelRemainder / 120;
    m_wheelRemainder -= notches * 120;
    e->accept();
    if (notches == 0)
        return;
    // Shift takes the wheel away from the program, as it does for clicks.
    if (m_model->mouseMode() != TerminalMouseMode::None && !(e->modifiers() & Qt::ShiftModifier)) {
        const TerminalPosition cell = cellAt(e->position());
        const TerminalModifier mod = mouseModifiers(e->modifiers());
        m_model->mouseMove(cell.line - firstBufferLine(), cell.col, mod);
        // One press of button 4 (up) or 5 (down) for each notch, with no release.
        for (int i = 0; i < std::abs(notches); ++i)
            m_model->mouseButton(notches > 0 ? 4 : 5, true, mod);
        return;
    }
    if (m_model->altScreen()) {
        // Pagers and editors without mouse support still scroll by arrows.
        for (int i = 0; i < std::abs(notches) * kWheelLines; ++i)
            m_model->sendKey(notches > 0 ? TerminalKey::Up : TerminalKey::Down);
        return;
    }
    // Up is positive in both countings, so turning the wheel up shows older lines.
    setScrollOffset(m_scrollOffset + notches * kWheelLines);
}

void TerminalWidget::setHighlighter(TerminalHighlighter *highlighter)
{
    // Cuts the old highlighter's signals to this widget, so its rules no longer cause repaints
    // here. Null is allowed and turns highlighting off.
    if (m_highlighter)
        disconnect(m_highlighter, nullptr, this, nullptr);
    m_highlighter = highlighter;
    if (m_highlighter) {
        connect(m_highlighter, &TerminalHighlighter::rulesChanged, this, [this] {
            m_fullRepaint = true;
            update();
        });
    }
    m_fullRepaint = true;
    update();
}

// --- find ---------------------------------------------------------------------

void TerminalWidget::openSearch()
{
    if (!m_model)
        return;
    // The bar is made on first use and then kept, so its pattern and switches are still there when
    // it is opened again.
    if (!m_searchBar) {
        m_searchBar = new TerminalSearchBar(m_model, this);
        connect(m_searchBar, &TerminalSearchBar::matchesChanged, this, [this] {
            m_fullRepaint = true;
            update();
        });
        connect(m_searchBar, &TerminalSearchBar::currentMatchChanged, this,
                [this](const TerminalSearch::Match &match) { revealLine(match.line); });
        // Closing gives the focus back to the terminal, so the next key goes to the program.
        connect(m_searchBar, &TerminalSearchBar::closed, this,
                [this] { setFocus(Qt::OtherFocusReason); });
    }
    placeSearchBar();
    // Without a selection an empty string is passed, which leaves the earlier pattern in the
    // field.
    m_searchBar->open(m_selection->isActive() ? selectedText() : QString());
}

void TerminalWidget::placeSearchBar()
{
    if (!m_searchBar)
        return;
    // At least 360 pixels or the size hint, but 16 less than the widget if that is smaller: in a
    // terminal 300 wide the bar gets 284.
    const int w = std::min(width() - 16, std::max(360, m_searchBar->sizeHint().width()));
    m_searchBar->setGeometry(width() - w - m_padding.right(), 6, w,
                             m_searchBar->sizeHint().height());
}

void TerminalWidget::revealLine(qint64 absLine)
{
    if (!m_model)
        return;
    const int bufferLine = int(absLine - m_model->firstLineNumber());
    const int first = firstBufferLine();
    const int rows = m_model->rows();
    if (bufferLine >= first && bufferLine < first + rows)
        return;
    // Offset 0 shows buffer lines scrollbackCount() .. + rows - 1.
    setScrollOffset(m_model->scrollbackCount() - (bufferLine - rows / 3));
}

void TerminalWidget::paintSearchMatches(QPainter &p, int fromRow, int toRow)
{
    const TerminalSearch::Match *current = m_searchBar->currentMatch();
    // The absolute line of view row 0; adding the row gives the number that matches are stored
    // under.
    const qint64 top = m_model->firstLineNumber() + firstBufferLine();
    for (int r = fromRow; r <= toRow; ++r) {
        const qint64 line = top + r;
        for (const TerminalSearch::Match &match : m_searchBar->search().matchesOnLine(line)) {
            const QRectF box(m_padding.left() + match.col * m_cellWidth,
                             m_padding.top() + r * m_cellHeight, match.cells * m_cellWidth,
                             m_cellHeight);
            // Compared by value, because matchesOnLine returns copies.
            const bool isCurrent = current && *current == match;
            // Translucent, so the text under it stays readable in any theme.
            p.fillRect(box, isCurrent ? QColor(255, 150, 0, 150) : QColor(255, 214, 0, 80));
            if (isCurrent) {
                p.setPen(QColor(255, 170, 40));
                p.setBrush(Qt::NoBrush);
                p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        }
    }
}

// --- links --------------------------------------------------------------------

void TerminalWidget::updateHoveredLink(const QPointF &pos, Qt::KeyboardModifiers mods)
{
    const TerminalPosition cell = cellAt(pos);
    std::optional<TerminalLink> link = TerminalLinkFinder::at(*m_model, cell.line, cell.col);
    const qint64 line = m_model->firstLineNumber() + cell.line;
    // Moving within one link changes nothing, so the repaint and the tooltip are skipped.
    const bool same = link && m_hoverLink && line == m_hoverLine &&
                      link->startCol == m_hoverLink->startCol &&
                      link->target == m_hoverLink->target;
    // Set before the early return, as Ctrl may have been pressed or let go while the pointer
    // stayed on the same link.
    setCursor(link && (mods & Qt::ControlModifier) ? Qt::PointingHandCursor : Qt::IBeamCursor);
    if (same || (!link && !m_hoverLink))
        return;
    m_hoverLink = std::move(link);
    // Kept as an absolute line, so the underline stays with its text while output scrolls.
    m_hoverLine = m_hoverLink ? line : -1;
    m_fullRepaint = true;
    update();
    if (m_hoverLink) {
        // The target first, so a marked link cannot pass itself off as its text.
        QToolTip::showText(mapToGlobal(pos.toPoint()),
                           m_hoverLink->target + QStringLiteral("\nCtrl+click"), this);
    } else {
        QToolTip::hideText();
    }
}

// Returns true when there is a link under the pointer, whether or not it was opened; press then
// goes no further with the click.
bool TerminalWidget::openLinkAt(const QPointF &pos)
{
    const TerminalPosition cell = cellAt(pos);
    const std::optional<TerminalLink> link = TerminalLinkFinder::at(*m_model, cell.line, cell.col);
    if (!link)
        return false;
    // Strict parsing makes a malformed target an invalid URL, which openable turns down, where the
    // tolerant mode would try to repair it.
    const QUrl url(link->target, QUrl::StrictMode);
    if (!TerminalLinkFinder::openable(url))
        return true; // a link, but not one of ours to open: swallowed all the same
    // An opener that has been set takes the place of the desktop's own handling.
    if (m_linkOpener)
        m_linkOpener(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

void TerminalWidget::leaveEvent(QEvent *e)
{
    QWidget::leaveEvent(e);
    if (!m_hoverLink)
        return;
    m_hoverLink.reset();
    m_hoverLine = -1;
    m_fullRepaint = true;
    update();
}

void TerminalWidget::paintHoveredLink(QPainter &p)
{
    // Goes from absolute line to buffer line to view row. The link may have been scrolled out of
    // view since it was found, and then nothing is drawn.
    const int viewRow = int(m_hoverLine - m_model->firstLineNumber()) - firstBufferLine();
    if (viewRow < 0 || viewRow >= m_model->rows())
        return;
    // Lies 1.5 pixels above the bottom of the row, so the line stays inside it.
    const qreal y = m_padding.top() + (viewRow + 1) * m_cellHeight - 1.5;
    p.setPen(QPen(QColor::fromRgba(m_palette.foreground), 1));
    p.drawLine(QPointF(m_padding.left() + m_hoverLink->startCol * m_cellWidth, y),
               QPointF(m_padding.left() + m_hoverLink->endCol * m_cellWidth, y));
}
