#pragma once

#include "core/terminal_style.h"
#include "ui/terminal/terminal_appearance.h"
#include "ui/terminal/terminal_decorations.h"
#include "ui/terminal/terminal_link_finder.h"
#include "ui/terminal/terminal_palette.h"
#include "vt/terminal_selection.h"

#include <QElapsedTimer>
#include <QFont>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class TerminalModel;
class QScrollBar;
class TerminalHighlighter;
class TerminalSearchBar;

// Shows a terminal model and turns keys, input-method text, mouse and wheel
// into terminal input. Painting is coalesced: output marks rows dirty, and at
// most one frame per display refresh repaints them, so parsing is never held
// up by drawing and a flood of output never blocks keys or the window.
class TerminalWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int scrollOffset READ scrollOffset WRITE setScrollOffset NOTIFY scrollOffsetChanged)

public:
    using KeyHook = std::function<void(QKeyEvent *)>;
    using WheelHook = std::function<void(QWheelEvent *)>;

    explicit TerminalWidget(TerminalModel *model, QWidget *parent = nullptr);
    ~TerminalWidget() override;

    TerminalModel *model() const { return m_model; }
    TerminalSelection *selection() const { return m_selection; }

    void setTerminalStyle(const TerminalStyle &style);
    TerminalStyle terminalStyle() const { return m_style; }
    void setTerminalPalette(const TerminalPalette &palette);
    TerminalPalette terminalPalette() const { return m_palette; }
    // The cursor's shape when the program asks for none, and whether it blinks.
    void setCursorStyle(TerminalAppearance::CursorShape shape, bool blinks);
    void setPadding(const QMargins &padding);
    QMargins padding() const { return m_padding; }
    // The one opaque colour the window shows beneath the terminal where its
    // theme leaves the ground clear; invalid (the default) while something
    // else, such as a background picture, shows through there. With an
    // opaque ground of its own or a known underlay, the terminal paints every
    // pixel itself, so Qt need not paint the page beneath it for each frame.
    void setUnderlay(const QColor &color);
    QColor underlay() const { return m_underlay; }

    // Sees every key press and release before the terminal handles it; the
    // terminal handles it afterwards whatever the hook does.
    void setKeyEventHook(KeyHook hook) { m_keyHook = std::move(hook); }
    // Sees every wheel event first (font zoom lives there); the terminal
    // scrolls afterwards.
    void setWheelEventHook(WheelHook hook) { m_wheelHook = std::move(hook); }

    QSizeF cellSize() const { return {m_cellWidth, m_cellHeight}; }
    // Lines scrolled back into history; 0 shows the live screen.
    int scrollOffset() const { return m_scrollOffset; }
    void setScrollOffset(int lines);

    // A finished selection goes to the clipboard as well as to PRIMARY.
    void setCopyOnSelect(bool on) { m_copyOnSelect = on; }
    bool copyOnSelect() const { return m_copyOnSelect; }

    // Copies the selection to the clipboard; false when nothing is selected.
    bool copySelection();
    void clearSelection();
    QString selectedText() const;
    void paste(const QString &text);
    void pasteClipboard();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Keys the window keeps even while a terminal has the focus: Ctrl+Tab and
    // Ctrl+Shift+Tab switch tabs, Ctrl+Shift+W closes a pane, Ctrl+Shift+D and
    // Ctrl+Shift+E split one, Ctrl+Shift+Z zooms it, Alt+arrows move between
    // panes.
    static bool isWindowKey(const QKeyEvent *e);

    // Colours text by highlighting rules as it is drawn (none: as printed).
    void setHighlighter(TerminalHighlighter *highlighter);

    using LinkOpener = std::function<void(const QUrl &)>;
    // Opens a Ctrl+clicked link; the desktop's opener unless set.
    void setLinkOpener(LinkOpener opener) { m_linkOpener = std::move(opener); }
    // The link under the pointer, underlined while it is there.
    std::optional<TerminalLink> hoveredLink() const { return m_hoverLink; }

    // Opens the find bar (Ctrl+Shift+F), with the selection as its text.
    void openSearch();
    // The thin scroll bar at the right edge: shown while the view scrolls or
    // is scrolled back, hidden a moment after it returns to the live screen.
    QScrollBar *scrollBar() const { return m_scrollBar; }

    // The find bar, once it was opened.
    TerminalSearchBar *searchBar() const { return m_searchBar; }

    // The cell under a point in widget coordinates, as a buffer line and column.
    TerminalPosition cellAt(const QPointF &pos) const;

signals:
    void secondaryClicked(const QPoint &pos, const QPoint &globalPos);
    void scrollOffsetChanged(int lines);
    // A frame was painted (benchmarks and tests wait for it).
    void framePainted();
    // The keyboard focus left the terminal: keys released from now on are not
    // seen here.
    void focusLost();
    // What the user gave this terminal's program, told after it went in: a
    // key as the key map sent it, committed input-method text, and a paste.
    // Whoever types into several terminals at once repeats it into each
    // model, so that every program gets it in its own modes (cursor keys,
    // bracketed paste).
    void keySent(const QKeyEvent *event);
    void textSent(const QString &text);
    void pasted(const QString &text);

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    void reportPalette();
    void onContentChanged();
    void onScrolledBack(int lines);
    void flushFrame();
    void paintDamage();
    void updateFonts();
    void updateGridSize();
    // Takes the theme, cursor and bell of TerminalAppearance.
    void applyAppearance();
    void updateOpacity();
    void press(QMouseEvent *e);
    bool sendsMouseToProgram(const QMouseEvent *e) const;
    void sendMouse(const QMouseEvent *e, int button, bool pressed);
    TerminalSelection::Point selectionPoint(const QPointF &pos) const;
    QRectF cursorRect() const;
    void paintRow(QPainter &p, int viewRow);
    void paintSearchMatches(QPainter &p, int fromRow, int toRow);
    void paintHoveredLink(QPainter &p);
    void updateHoveredLink(const QPointF &pos, Qt::KeyboardModifiers mods);
    bool openLinkAt(const QPointF &pos);
    void placeSearchBar();
    void showScrollBar();
    void syncScrollBar();
    // Scrolls so that an absolute line is in view, a third from the top.
    void revealLine(qint64 absLine);
    int firstBufferLine() const;

    QPointer<TerminalModel> m_model;
    TerminalSelection *m_selection;
    TerminalStyle m_style;
    TerminalPalette m_palette = TerminalPalette::standard();
    TerminalAppearance::CursorShape m_cursorShape = TerminalAppearance::CursorShape::Block;
    TerminalAppearance::Bell m_bell = TerminalAppearance::Bell::Visual;
    QTimer m_blinkTimer;
    bool m_blinkHidden = false;
    QMargins m_padding{8, 15, 30, 30};
    QColor m_underlay;
    KeyHook m_keyHook;
    WheelHook m_wheelHook;

    QFont m_fonts[4]; // regular, bold, italic, bold italic
    qreal m_cellWidth = 8;
    qreal m_cellHeight = 16;
    qreal m_baseline = 12;
    TerminalDecorations m_decorations;
    int m_scrollOffset = 0;
    QString m_preedit;

    // Frame pacing.
    QTimer m_idleTimer;     // re-armed by each batch of output
    QTimer m_deadlineTimer; // a steady trickle still gets a frame
    QTimer m_frameTimer;    // waits out the rest of the refresh interval
    QElapsedTimer m_sinceFrame;
    QElapsedTimer m_sinceKey; // the last key sent to the program
    int m_frameInterval = 16;
    qint64 m_lastPaintNs = 0;
    bool m_framePending = false;
    bool m_flooding = false;
    bool m_fullRepaint = true;

    // Mouse selection.
    int m_clickCount = 0;
    QElapsedTimer m_lastClick;
    QPointF m_lastClickPos;
    bool m_selecting = false;
    bool m_dragged = false;
    int m_wheelRemainder = 0;

    TerminalSearchBar *m_searchBar = nullptr;
    QPointer<TerminalHighlighter> m_highlighter;
    std::optional<TerminalLink> m_hoverLink;
    qint64 m_hoverLine = -1; // absolute line of m_hoverLink
    bool m_linkPressed = false;
    bool m_copyOnSelect = false;
    QScrollBar *m_scrollBar = nullptr;
    QTimer m_scrollBarTimer; // hides the bar once scrolling stopped
    LinkOpener m_linkOpener;

    QTimer m_bellTimer;
    bool m_bellFlash = false;
};
