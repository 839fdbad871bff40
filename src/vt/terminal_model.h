#pragma once

#include "vt/terminal_cell.h"
#include "vt/terminal_charsets.h"
#include "vt/terminal_grid.h"
#include "vt/terminal_input_types.h"
#include "vt/terminal_modes.h"
#include "vt/terminal_scrollback.h"
#include "vt/terminal_tab_stops.h"
#include "vt/vt_handler.h"
#include "vt/vt_parser.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

// A position in the whole buffer: line 0 is the oldest scroll-back line, the
// screen follows the scroll-back.
struct TerminalPosition
{
    int line = 0;
    int col = 0;
    auto operator<=>(const TerminalPosition &) const = default;
};

// The terminal emulator: our own parser (VtParser) feeding the state kept
// here (cursor, modes, scroll region, tab stops, character sets, pen), which
// executes straight into the screen grids and the scroll-back. Runs without
// any widget; a view reads rows and the damage flags and paints.
//
// Answers to the program's queries are fixed formats built from this state
// only: nothing the program sent is ever echoed back (no title report, no
// status-string echo, no answerback), so output cannot type for the user.
class TerminalModel : public QObject, private VtHandler
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(bool altScreen READ altScreen NOTIFY altScreenChanged)
    Q_PROPERTY(QString currentDirectory READ currentDirectory NOTIFY currentDirectoryChanged)

public:
    using OutputHandler = std::function<void(const QByteArray &)>;
    using ResizeHandler = std::function<void(int cols, int rows, int pixelWidth, int pixelHeight)>;

    static constexpr int DefaultCols = 80;
    static constexpr int DefaultRows = 24;
    static constexpr int DefaultScrollback = 10000;
    static constexpr int MaxScrollback = 100000;
    // Synchronized output holds frames at most this long.
    static constexpr int SyncHoldMs = 150;
    static constexpr int MaxTitle = 4096;
    static constexpr int MaxLinks = 1024;

    explicit TerminalModel(int cols = DefaultCols, int rows = DefaultRows,
                           int scrollbackLines = DefaultScrollback, QObject *parent = nullptr);
    ~TerminalModel() override;

    // Output from the program: parsed at once, malformed UTF-8 shows U+FFFD.
    // A sequence or character cut off by the end of a read is resumed by the
    // next.
    void write(const QByteArray &bytes);
    void write(const QString &text);

    // Runs of printable ASCII are written into the row in one go (on unless
    // switched off); without it every character takes the one-by-one path,
    // which the tests use as the reference the run path must match.
    void setTextFastPath(bool on) { m_textFastPath = on; }

    // Receives everything the terminal sends back: typed keys, pastes, mouse
    // reports and answers to the program's queries.
    void setOutputHandler(OutputHandler handler) { m_outputHandler = std::move(handler); }
    void setResizeHandler(ResizeHandler handler) { m_resizeHandler = std::move(handler); }

    // The colours reported to programs that ask (OSC 4/10/11/12), as RGB.
    void setColorTable(const std::array<uint32_t, 256> &table, uint32_t foreground,
                       uint32_t background, uint32_t cursor);

    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    void resize(int cols, int rows, int pixelWidth = 0, int pixelHeight = 0);

    // Empties screen and scroll-back and puts the cursor at row 0, column 0.
    void clearAndHome();

    // Input from the user.
    void sendText(const QString &text);
    void sendKey(TerminalKey key, TerminalModifier mod = TerminalModNone);
    void sendChar(uint32_t codepoint, TerminalModifier mod = TerminalModNone);
    // Bracketed exactly when the program switched bracketed paste on. Text
    // only: controls other than tab and line ends are removed.
    void paste(const QString &text);
    // The pointer is over this screen cell (motion is reported when the
    // mode asks for it).
    void mouseMove(int row, int col, TerminalModifier mod);
    // `button` 1..3, 4/5 for the wheel; at the last position mouseMove gave.
    void mouseButton(int button, bool pressed, TerminalModifier mod);
    void focusChanged(bool in);

    // The screen. Row 0 is the top of the visible screen.
    const TerminalRow &screenRow(int row) const { return m_screen->row(row); }
    int scrollbackCount() const { return m_scrollback.count(); }
    int scrollbackCapacity() const { return m_scrollback.capacity(); }
    // The scroll-back length (0 to MaxScrollback lines); shrinking keeps the
    // newest lines.
    void setScrollbackCapacity(int lines);
    // Buffer lines: scroll-back then screen.
    int lineCount() const { return scrollbackCount() + m_rows; }
    const TerminalRow &line(int bufferLine) const;
    // Absolute number of buffer line 0; grows as lines fall out of the
    // scroll-back, so a selection kept in absolute numbers stays on its text.
    qint64 firstLineNumber() const { return m_linesPushed - m_scrollback.count(); }

    QString lineText(int bufferLine) const;
    QStringList lines() const;
    // Text from `from` to `to` inclusive, rows joined with "\n" except where the
    // terminal wrapped a line (its rows join into one).
    QString text(TerminalPosition from, TerminalPosition to) const;
    QString allText() const;
    // The run of word characters around a position (for double click).
    std::pair<int, int> wordAt(int bufferLine, int col) const;

    TerminalPoint cursor() const { return {m_cursor.row, m_cursor.col}; }
    bool cursorVisible() const { return m_modes.cursorVisible; }
    bool cursorBlink() const { return m_modes.cursorBlink; }
    TerminalCursorShape cursorShape() const { return m_modes.cursorShape; }
    bool reverseVideo() const { return m_modes.reverseVideo; }
    QString title() const { return m_title; }
    bool altScreen() const { return m_altScreen; }
    TerminalMouseMode mouseMode() const { return m_modes.mouse; }
    const TerminalModes &modes() const { return m_modes; }
    // The folder the shell last reported (OSC 7), as a local path.
    QString currentDirectory() const { return m_currentDirectory; }
    // The target of a cell's hyperlink (TerminalCell::link), or empty.
    QString hyperlink(uint16_t id) const;
    // The program asked to hold frames (synchronized output) and the hold
    // has not run past SyncHoldMs: a view paints nothing new until then.
    bool frameHeld() const;
    // How long the current hold may still last.
    int frameHoldRemainingMs() const;

    // Rows changed since the last takeDamage(), by screen row.
    bool hasDamage() const { return m_damaged; }
    std::vector<uint8_t> takeDamage();

signals:
    // Emitted once per write() that changed anything on screen.
    void contentChanged();
    void titleChanged(const QString &title);
    void altScreenChanged(bool on);
    void mouseModeChanged(int mode);
    void bell();
    void sizeChanged(int cols, int rows);
    // Lines were added to the scroll-back (a view that shows history keeps
    // its place by this many lines).
    void scrolledBack(int lines);
    // The scroll-back was emptied (ESC [ 3 J).
    void scrollbackCleared();
    void currentDirectoryChanged(const QString &path);
    // The program asks to put text on the clipboard (OSC 52). Whoever shows
    // the terminal decides whether to allow it; reading is never offered.
    void clipboardWriteRequested(const QString &text);

private:
    struct Cursor
    {
        int row = 0;
        int col = 0;
        // At the last column with autowrap on: the next character wraps.
        bool wrapPending = false;
    };
    struct SavedCursor
    {
        Cursor cursor;
        TerminalCell pen;
        TerminalCharsets charsets;
        bool origin = false;
        bool autowrap = true;
    };

    // VtHandler
    void printAscii(const char *text, size_t count) override;
    void print(const char32_t *chars, size_t count) override;
    void execute(uint8_t control) override;
    void escDispatch(const VtSequence &seq) override;
    void csiDispatch(const VtSequence &seq) override;
    void oscDispatch(std::string_view data, bool bel) override;
    void dcsDispatch(const VtSequence &seq, std::string_view data) override;

    void putRun(const char *text, int count);
    void putChar(char32_t ch);
    void putWide(char32_t ch, int width);
    void joinMark(char32_t mark);
    void repeatLast(int count);
    void wrapIfPending();
    void lineFeed();
    void reverseIndex();
    void carriageReturn() { setCol(0); }
    void index();
    void setCursor(int row, int col);
    void setCol(int col);
    void moveCursorRelative(int rows, int cols);
    void scrollUp(int top, int bottom, int n);
    void scrollDown(int top, int bottom, int n);
    void eraseCells(int row, int c0, int c1);
    void eraseRows(int r0, int r1);
    void insertCells(int n);
    void deleteCells(int n);
    void insertLines(int n);
    void deleteLines(int n);
    void eraseDisplay(int mode);
    void eraseLine(int mode);
    void setMode(const VtSequence &seq, bool on);
    void setPrivateMode(int mode, bool on);
    int modeState(int mode, bool dec) const;
    void switchScreen(bool alt, bool clearAlt);
    void saveCursor();
    void restoreCursor();
    void softReset();
    void hardReset();
    void setTitle(const QString &title);
    void oscColorQuery(int which, std::string_view rest, bool bel);
    void osc8(std::string_view data);
    void osc7(std::string_view data);
    void osc52(std::string_view data);
    void setMouseMode(TerminalMouseMode mode);
    void reply(const QByteArray &bytes);
    void resizeScreens(int rows, int cols);
    void resizeMainScreen(int rows);
    void reflowMainScreen(int rows, int cols);
    void damageRows(int from, int to);
    void damageAll();
    void damageRow(int row)
    {
        m_damage[size_t(row)] = 1;
        m_damaged = true;
    }
    TerminalCell blankCell() const;
    TerminalRow &cursorRow() { return m_screen->row(m_cursor.row); }
    void prepareCells(TerminalRow &row, int c0, int c1);
    void flushOutput();
    void sendInput(const QByteArray &bytes);

    VtParser m_parser;
    int m_cols;
    int m_rows;
    TerminalGrid m_mainGrid;
    TerminalGrid m_altGrid;
    TerminalGrid *m_screen;
    TerminalScrollback m_scrollback;
    qint64 m_linesPushed = 0;
    // Blank rows below the cursor that reflowing to a narrower width
    // dropped, given back before history rows when it gets wider again
    // (until output scrolls the screen).
    int m_reflowBlanksTaken = 0;
    int m_pushedThisWrite = 0;

    TerminalCell m_pen;
    Cursor m_cursor;
    SavedCursor m_saved[2];
    TerminalModes m_modes;
    TerminalCharsets m_charsets;
    TerminalTabStops m_tabs;
    int m_top = 0;
    int m_bottom; // exclusive
    bool m_altScreen = false;
    QString m_title;
    QString m_currentDirectory;
    // The last character printed, for REP (0: none).
    char32_t m_lastChar = 0;
    bool m_textFastPath = true;

    uint16_t m_link = 0;
    std::vector<QString> m_links;
    QHash<QString, uint16_t> m_linkIds;

    std::array<uint32_t, 256> m_colorTable{};
    uint32_t m_foreground = 0;
    uint32_t m_background = 0;
    uint32_t m_cursorColor = 0;

    QElapsedTimer m_syncSince;

    // The pointer as mouseMove last gave it, and the buttons held.
    int m_mouseRow = 0;
    int m_mouseCol = 0;
    int m_mouseButtons = 0;

    std::vector<uint8_t> m_damage;
    bool m_damaged = false;

    OutputHandler m_outputHandler;
    ResizeHandler m_resizeHandler;
    // Key and paste output is gathered and handed over once per user action,
    // answers once per write.
    QByteArray m_pendingOutput;
    int m_outputHold = 0;
    // Output written from a slot while the parser is busy waits here, so the
    // parser never runs inside itself.
    bool m_inWrite = false;
    QByteArray m_queued;
};
