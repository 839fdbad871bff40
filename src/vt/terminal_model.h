#pragma once

#include "vt/sequence_bounds.h"
#include "vt/terminal_cell.h"
#include "vt/terminal_charset_tracker.h"
#include "vt/terminal_grid.h"
#include "vt/terminal_scrollback.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>
#include <vterm.h>

// A position in the whole buffer: line 0 is the oldest scroll-back line, the
// screen follows the scroll-back.
struct TerminalPosition
{
    int line = 0;
    int col = 0;
    auto operator<=>(const TerminalPosition &) const = default;
};

// The terminal emulator model: libvterm's parser and state machine (modes,
// cursor, pen, scroll regions, key and mouse encoding) over our own screen
// grids and scroll-back. Runs without any widget; a view reads rows and the
// damage flags and paints.
class TerminalModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(bool altScreen READ altScreen NOTIFY altScreenChanged)
    Q_PROPERTY(int mouseMode READ mouseMode NOTIFY mouseModeChanged)

public:
    using OutputHandler = std::function<void(const QByteArray &)>;
    using ResizeHandler = std::function<void(int cols, int rows, int pixelWidth, int pixelHeight)>;

    static constexpr int DefaultCols = 80;
    static constexpr int DefaultRows = 24;
    static constexpr int DefaultScrollback = 1000;

    explicit TerminalModel(int cols = DefaultCols, int rows = DefaultRows,
                           int scrollbackLines = DefaultScrollback, QObject *parent = nullptr);
    ~TerminalModel() override;

    // Output from the program: parsed at once, malformed UTF-8 shows U+FFFD.
    // Sequences are bounded first (SequenceBounds), so nothing a program
    // sends can take libvterm past what it holds.
    void write(const QByteArray &bytes);
    void write(const QString &text);

    // Receives everything the terminal sends back: typed keys, pastes, mouse
    // reports and answers to the program's queries.
    // Runs of printable ASCII are written straight into the row while
    // libvterm's cursor is moved along (on unless switched off); without it
    // every byte takes libvterm's glyph-by-glyph path, which the tests use
    // as the reference the fast path must match. Set before the first write.
    void setTextFastPath(bool on) { m_textFastPath = on; }

    void setOutputHandler(OutputHandler handler) { m_outputHandler = std::move(handler); }
    void setResizeHandler(ResizeHandler handler) { m_resizeHandler = std::move(handler); }

    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    void resize(int cols, int rows, int pixelWidth = 0, int pixelHeight = 0);

    // Empties screen and scroll-back and puts the cursor at row 0, column 0.
    void clearAndHome();

    // Input from the user.
    void sendText(const QString &text);
    void sendKey(VTermKey key, VTermModifier mod = VTERM_MOD_NONE);
    void sendChar(uint32_t codepoint, VTermModifier mod = VTERM_MOD_NONE);
    // Bracketed exactly when the program switched bracketed paste on. Text
    // only: controls other than tab and line ends are removed.
    void paste(const QString &text);
    void mouseMove(int row, int col, VTermModifier mod);
    void mouseButton(int button, bool pressed, VTermModifier mod);
    void focusChanged(bool in);

    // The screen. Row 0 is the top of the visible screen.
    const TerminalRow &screenRow(int row) const { return m_screen->row(row); }
    int scrollbackCount() const { return m_scrollback.count(); }
    int scrollbackCapacity() const { return m_scrollback.capacity(); }
    // Buffer lines: scroll-back then screen.
    int lineCount() const { return scrollbackCount() + m_rows; }
    const TerminalRow &line(int bufferLine) const;
    // Absolute number of buffer line 0; grows as lines fall out of the
    // scroll-back, so a selection kept in absolute numbers stays on its text.
    qint64 firstLineNumber() const { return m_linesPushed - m_scrollback.count(); }

    QString lineText(int bufferLine) const;
    QStringList lines() const;
    // Text from `from` to `to` inclusive, rows joined with "\n".
    QString text(TerminalPosition from, TerminalPosition to) const;
    QString allText() const;
    // The run of word characters around a position (for double click).
    std::pair<int, int> wordAt(int bufferLine, int col) const;

    VTermPos cursor() const { return m_cursor; }
    bool cursorVisible() const { return m_cursorVisible; }
    bool cursorBlink() const { return m_cursorBlink; }
    int cursorShape() const { return m_cursorShape; }
    bool reverseVideo() const { return m_reverseVideo; }
    QString title() const { return m_title; }
    bool altScreen() const { return m_altScreen; }
    int mouseMode() const { return m_mouseMode; }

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

private:
    static int onPutGlyph(VTermGlyphInfo *info, VTermPos pos, void *user);
    static int onMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void *user);
    static int onScrollRect(VTermRect rect, int downward, int rightward, void *user);
    static int onMoveRect(VTermRect dest, VTermRect src, void *user);
    static int onErase(VTermRect rect, int selective, void *user);
    static int onInitPen(void *user);
    static int onSetPenAttr(VTermAttr attr, VTermValue *val, void *user);
    static int onSetTermProp(VTermProp prop, VTermValue *val, void *user);
    static int onBell(void *user);
    static int onResize(int rows, int cols, VTermPos *delta, void *user);
    static int onSetLineInfo(int row, const VTermLineInfo *newinfo, const VTermLineInfo *oldinfo,
                             void *user);
    static void onOutput(const char *s, size_t len, void *user);

    void feed(const char *data, size_t len);
    void passToParser(const char *data, size_t len);
    const char *skipNonText(const char *p, const char *end);
    void catchUpCursor();
    const char *putTextRun(const char *run, const char *runEnd, const char *end);
    bool probeText(const char *byte);
    void putAscii(VTermPos pos, const char *text, int count);
    void putGlyph(const VTermGlyphInfo &info, VTermPos pos);
    void eraseRect(const VTermRect &rect);
    void moveRect(VTermRect dest, VTermRect src);
    VTermRect clipped(const VTermRect &rect) const;
    void resizeScreens(int rows, int cols, VTermPos *delta);
    void damageRows(int from, int to);
    void damageAll();
    TerminalCell blankCell() const;
    uint32_t packColor(const VTermColor &color) const;
    void flushOutput();

    VTerm *m_vt = nullptr;
    VTermState *m_state = nullptr;
    int m_cols;
    int m_rows;
    TerminalGrid m_mainGrid;
    TerminalGrid m_altGrid;
    TerminalGrid *m_screen;
    TerminalScrollback m_scrollback;
    qint64 m_linesPushed = 0;
    int m_pushedThisWrite = 0;

    TerminalCell m_pen;
    VTermPos m_cursor{0, 0};
    bool m_cursorVisible = true;
    bool m_cursorBlink = true;
    int m_cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
    bool m_reverseVideo = false;
    bool m_altScreen = false;
    int m_mouseMode = VTERM_PROP_MOUSE_NONE;
    QString m_title;

    std::vector<uint8_t> m_damage;
    bool m_damaged = false;

    // The text fast path. Whether libvterm's parser is known to be in its
    // ground state with insert mode off (learnt from one character that went
    // through it and was put where and as expected), kept while only SGR
    // sequences, line ends and text follow; how far those were read.
    bool m_textFastPath = true;
    enum class Lex
    {
        Text,
        Escape,
        EscapeIntermediate,
        Csi,
        String,
        StringEscape
    };
    Lex m_lexState = Lex::Text;
    SequenceBounds m_bounds;
    QByteArray m_bounded;
    bool m_groundKnown = false;
    int m_groundScan = 0;
    // Cells the fast path wrote that libvterm's cursor has not moved over yet.
    int m_cursorLag = 0;
    TerminalCharsetTracker m_charsets;
    quint64 m_glyphEvents = 0;
    quint64 m_shapeEvents = 0;
    struct
    {
        uint32_t ch = 0;
        uint32_t next = 0;
        int width = 0;
        VTermPos pos{0, 0};
    } m_lastGlyph;

    OutputHandler m_outputHandler;
    ResizeHandler m_resizeHandler;
    // Key and paste output is gathered and handed over once per user action.
    QByteArray m_pendingOutput;
    int m_outputHold = 0;
};
