/*
 * Keeps the state of a terminal: bytes given to write() go through the parser, whose calls print,
 * move the cursor, erase and switch modes on the current one of two screens. Rows scrolled off the
 * top of the main screen go to the scroll-back, and changed rows are marked for the view to
 * collect. Answers and user input share one pending buffer, held back while a write runs. Both
 * screens share one cursor, pen and mode set; the grid and the saved cursor are per screen.
 * Resizing rebuilds both grids before the new size is stored.
 */
#include "vt/terminal_model.h"

#include "vt/terminal_char_width.h"
#include "vt/terminal_input_encoder.h"
#include "vt/terminal_reflow.h"
#include "vt/terminal_sgr.h"

#include <QUrl>
#include <algorithm>
#include <charconv>
#include <utility>

namespace {

// Used by wordAt to find a word's edges. Blank cells (0) end a word; a character above 0xffff does
// not fit one QChar, so it counts as part of a word without being classified, emoji included. The
// listed punctuation keeps paths, addresses and options such as --name=value in one piece.
bool isWordChar(char32_t ch)
{
    if (ch == 0)
        return false;
    if (ch > 0xffff)
        return true;
    const QChar c(static_cast<char16_t>(ch));
    if (c.isLetterOrNumber())
        return true;
    return QStringView(u"_-./~+@:%#=").contains(c);
}

// Turns one cell into text. The right half of a wide character adds nothing, so that character
// comes out once, and an empty cell comes out as a space so that what follows stays in place.
// Marks joined to the cell are kept apart in the row's clusters and follow the base character. col
// must be below cells.size(), which can be less than the screen's width.
void appendCell(QString &out, const TerminalRow &row, int col)
{
    const TerminalCell &cell = row.cells[col];
    if (cell.attrs & TerminalAttr::WideRight)
        return;
    if (cell.ch == 0) {
        out += QLatin1Char(' ');
        return;
    }
    const char32_t ch = cell.ch;
    out += QString::fromUcs4(&ch, 1);
    if (!row.clusters.empty()) {
        if (const std::u32string *rest = row.clusterAt(col))
            out += QString::fromUcs4(rest->data(), qsizetype(rest->size()));
    }
}

// Removes spaces the program printed as well as those standing for empty cells, since the two can
// no longer be told apart here.
void trimTrailingSpaces(QString &s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    s.truncate(n);
}

// Marks joined to one cell at most (a stream of them must not grow a row).
constexpr size_t kMaxClusterMarks = 6;

// What the terminal calls itself in answers (XTVERSION).
constexpr char kTerminalName[] = "Kestrun";

// The first number of an OSC ("0;title" -> 0, rest "title"); -1 if none.
int oscNumber(std::string_view data, std::string_view &rest)
{
    // Without a semicolon the whole string is the number and rest is empty. from_chars must use up
    // all of head, so "4x;..." gives -1 rather than 4.
    const size_t semi = data.find(';');
    const std::string_view head = data.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : data.substr(semi + 1);
    int n = -1;
    const auto [ptr, ec] = std::from_chars(head.data(), head.data() + head.size(), n);
    if (ec != std::errc{} || ptr != head.data() + head.size() || head.empty())
        return -1;
    return n;
}

// "rgb:rrrr/gggg/bbbb", as xterm reports a colour.
QByteArray rgbText(uint32_t rgb)
{
    // Multiplying by 0x101 repeats the byte, which stretches 8 bits to 16 with both ends kept:
    // 0xcd becomes cdcd and 0xff becomes ffff. Small values need the padding, as 0x05 gives 505
    // and must read 0505.
    auto channel = [](uint32_t v) {
        const uint32_t c = v & 0xff;
        return QByteArray::number(c * 0x101, 16).rightJustified(4, '0');
    };
    return "rgb:" + channel(rgb >> 16) + '/' + channel(rgb >> 8) + '/' + channel(rgb);
}

std::array<uint32_t, 256> xtermColorTable()
{
    std::array<uint32_t, 256> t{};
    static constexpr uint32_t kBasic[16] = {
        0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
        0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
    };
    for (int i = 0; i < 16; ++i)
        t[size_t(i)] = kBasic[i];
    auto level = [](int v) { return uint32_t(v == 0 ? 0 : 55 + v * 40); };
    // The 6x6x6 cube: 208 gives j = 192, so red is level 192 / 36 = 5, green 32 % 6 = 2 and blue
    // 0, which makes 0xff8700.
    for (int i = 16; i < 232; ++i) {
        const int j = i - 16;
        t[size_t(i)] = (level(j / 36) << 16) | (level((j / 6) % 6) << 8) | level(j % 6);
    }
    // Greys run from 0x080808 at 232 to 0xeeeeee at 255 in steps of 10.
    for (int i = 232; i < 256; ++i) {
        const uint32_t g = uint32_t(8 + (i - 232) * 10);
        t[size_t(i)] = (g << 16) | (g << 8) | g;
    }
    return t;
}

} // namespace

// Members are initialised in the order they are declared, not as listed, so m_cols and m_rows have
// to stay declared ahead of the grids, the tabs, m_bottom and m_damage, which are sized from them.
// Both are at least 1, which lets the rest of the code use m_cols - 1 and m_rows - 1 as valid
// positions.
TerminalModel::TerminalModel(int cols, int rows, int scrollbackLines, QObject *parent)
    : QObject(parent)
    , m_parser(this)
    , m_cols(std::max(1, cols))
    , m_rows(std::max(1, rows))
    , m_mainGrid(m_cols, m_rows)
    , m_altGrid(m_cols, m_rows)
    , m_screen(&m_mainGrid)
    , m_scrollback(scrollbackLines)
    , m_tabs(m_cols)
    , m_bottom(m_rows)
    , m_colorTable(xtermColorTable())
    , m_foreground(0xcccccc)
    , m_background(0x000000)
    , m_cursorColor(0xaeafad)
    , m_damage(size_t(m_rows), 0)
{}

TerminalModel::~TerminalModel() = default;

// These colours are what oscColorQuery answers with. The top byte is cut off, so values carrying
// alpha can be passed as they are. No row is marked as changed.
void TerminalModel::setColorTable(const std::array<uint32_t, 256> &table, uint32_t foreground,
                                  uint32_t background, uint32_t cursor)
{
    for (size_t i = 0; i < table.size(); ++i)
        m_colorTable[i] = table[i] & 0xffffff;
    m_foreground = foreground & 0xffffff;
    m_background = background & 0xffffff;
    m_cursorColor = cursor & 0xffffff;
}

// Answers, scrolledBack and contentChanged wait until all bytes are parsed, while signals such as
// bell and titleChanged are emitted in the middle of it. A call that arrives from such a slot is
// queued, so the parser is not entered twice; the outer call parses those bytes once the current
// ones are done. At the end answers go out first, then scrolledBack, then contentChanged.
void TerminalModel::write(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_inWrite) {
        m_queued += bytes;
        return;
    }
    const Cursor before = m_cursor;
    const bool visible = m_modes.cursorVisible;
    ++m_outputHold;
    m_inWrite = true;
    m_parser.feed(bytes.constData(), size_t(bytes.size()));
    // Feeding a queued piece may queue more, so the queue is emptied before each feed and looked
    // at again after it.
    while (!m_queued.isEmpty()) {
        const QByteArray more = std::exchange(m_queued, {});
        m_parser.feed(more.constData(), size_t(more.size()));
    }
    m_inWrite = false;
    --m_outputHold;
    // The cursor is drawn on its row: where it was and where it is now.
    if (before.row != m_cursor.row || before.col != m_cursor.col ||
        visible != m_modes.cursorVisible) {
        // A resize from a slot during the write may have left fewer rows than before.row.
        if (before.row < m_rows)
            damageRow(before.row);
        damageRow(m_cursor.row);
    }
    flushOutput();
    if (m_pushedThisWrite > 0) {
        // Reset before the signal: a slot may call write() again, and that call keeps a count of
        // its own.
        const int pushed = m_pushedThisWrite;
        m_pushedThisWrite = 0;
        emit scrolledBack(pushed);
    }
    if (m_damaged)
        emit contentChanged();
}

void TerminalModel::write(const QString &text)
{
    write(text.toUtf8());
}

// --- text -----------------------------------------------------------------

void TerminalModel::printAscii(const char *text, size_t count)
{
    // The fast path copies bytes straight into cells, which is right only while the charset shows
    // ASCII as itself. With a single shift pending the slow path is taken for the whole run:
    // translate uses up the shift on the first byte, and the others come out of GL.
    if (m_textFastPath && m_charsets.plainAscii()) {
        putRun(text, int(count));
        return;
    }
    for (size_t i = 0; i < count; ++i)
        putChar(m_charsets.translate(text[i]));
}

void TerminalModel::print(const char32_t *chars, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        putChar(chars[i]);
}

void TerminalModel::wrapIfPending()
{
    // The cursor stays on the last column after printing there, and the wrap happens here, when
    // the next character comes. So a line that exactly fills the width does not leave an empty one
    // below it. The row is marked as wrapped before index() moves on, since cursorRow() can be
    // another row afterwards; text() joins rows by that mark.
    if (!m_cursor.wrapPending)
        return;
    m_cursor.wrapPending = false;
    if (!m_modes.autowrap)
        return;
    cursorRow().wrapped = true;
    m_cursor.col = 0;
    index();
}

// Makes room for new cells [c0, c1) in `row`: the row grows to hold them,
// and a wide character losing one of its halves loses the other too.
void TerminalModel::prepareCells(TerminalRow &row, int c0, int c1)
{
    // Expects 0 <= c0 < c1 <= m_cols. Writing 10 cells from column 0 of an empty 80-column row
    // reserves 42 and asks for a width of 11. Growing can move the cells in memory, so callers
    // take their pointers into row.cells after this call.
    if (int(row.cells.size()) < c1 + 1) {
        // Room for the rest of a line being written comes in one step, but
        // the row holds only the cells written (and the one after, looked at
        // below): blanks it does not hold cost nothing when it is kept.
        if (int(row.cells.capacity()) < c1 + 1)
            row.cells.reserve(size_t(std::min(m_cols, c1 + 32)));
        row.ensureWidth(std::min(m_cols, c1 + 1));
    }
    auto &cells = row.cells;
    // Only the halves outside [c0, c1) are mended; those inside are about to be overwritten. This
    // has to run before the new cells are written, as it reads the old attributes.
    if (c0 > 0 && (cells[size_t(c0)].attrs & TerminalAttr::WideRight)) {
        cells[size_t(c0 - 1)].ch = 0;
        cells[size_t(c0 - 1)].attrs &= ~TerminalAttr::WideLeft;
    }
    if ((cells[size_t(c1 - 1)].attrs & TerminalAttr::WideLeft) && c1 < m_cols) {
        cells[size_t(c1)].ch = 0;
        cells[size_t(c1)].attrs &= ~TerminalAttr::WideRight;
    }
    if (!row.clusters.empty())
        row.dropClustersIn(c0, c1);
}

// Printable ASCII in the plain character set: as many cells as fit on the
// line are written in one loop with the pen.
void TerminalModel::putRun(const char *text, int count)
{
    while (count > 0) {
        wrapIfPending();
        const int col = m_cursor.col;
        const int space = m_cols - col;
        int n = std::min(count, space);
        // Room is made for exactly the n cells written below, after the wrap has settled which row
        // and column they go to.
        if (m_modes.insert)
            insertCells(n);
        TerminalRow &row = cursorRow();
        if (!m_modes.autowrap && count > space) {
            // Without autowrap what does not fit lands on the last column,
            // each character over the one before: the last one stays.
            prepareCells(row, col, m_cols);
            // With 3 columns left and "abcdef", 'a' and 'b' are stored and the last column gets
            // 'f' directly; the characters in between are not written at all.
            TerminalCell cell = m_pen;
            TerminalCell *out = row.cells.data() + col;
            for (int i = 0; i < n - 1; ++i) {
                cell.ch = char32_t(uint8_t(text[i]));
                out[i] = cell;
            }
            cell.ch = char32_t(uint8_t(text[count - 1]));
            row.cells[size_t(m_cols - 1)] = cell;
            m_lastChar = cell.ch;
            m_cursor.col = m_cols - 1;
            damageRow(m_cursor.row);
            return;
        }
        prepareCells(row, col, col + n);
        TerminalCell cell = m_pen;
        TerminalCell *out = row.cells.data() + col;
        for (int i = 0; i < n; ++i) {
            cell.ch = char32_t(uint8_t(text[i]));
            out[i] = cell;
        }
        m_lastChar = cell.ch;
        damageRow(m_cursor.row);
        text += n;
        count -= n;
        // A full line leaves the cursor on the last column with the wrap pending, and the next
        // round of the loop carries it out. 100 characters from column 0 of an 80-column line are
        // written as 80 and then 20.
        if (col + n >= m_cols) {
            m_cursor.col = m_cols - 1;
            m_cursor.wrapPending = m_modes.autowrap;
        } else {
            m_cursor.col = col + n;
        }
    }
}

void TerminalModel::putChar(char32_t ch)
{
    // There are no combining marks below 0x300, so Latin text is spared the lookup. On a
    // one-column screen a wide character is stored as a single cell, since two would not fit.
    const int width = ch < 0x300 ? 1 : terminalCharWidth(ch);
    if (width == 0) {
        joinMark(ch);
        return;
    }
    if (width == 2 && m_cols >= 2) {
        putWide(ch, 2);
        return;
    }
    wrapIfPending();
    if (m_modes.insert)
        insertCells(1);
    const int col = m_cursor.col;
    TerminalRow &row = cursorRow();
    prepareCells(row, col, col + 1);
    TerminalCell &cell = row.cells[size_t(col)];
    cell = m_pen;
    cell.ch = ch;
    m_lastChar = ch;
    damageRow(m_cursor.row);
    if (col + 1 >= m_cols)
        m_cursor.wrapPending = m_modes.autowrap;
    else
        m_cursor.col = col + 1;
}

// Stores a wide character as two cells: the left one holds the character, the right one holds 0
// and the WideRight mark, which tells it from a blank. Needs m_cols >= 2, which putChar has
// checked. On 80 columns at column 79, 79 + 2 is over 80, so the row is marked as wrapped and the
// character goes to column 0 of the next; the last cell is left as it was.
void TerminalModel::putWide(char32_t ch, int width)
{
    wrapIfPending();
    if (m_cursor.col + width > m_cols) {
        // A wide character does not fit in the last column: it goes to the
        // next line whole (or, without autowrap, stays on this one).
        if (m_modes.autowrap) {
            cursorRow().wrapped = true;
            m_cursor.col = 0;
            index();
        } else {
            m_cursor.col = m_cols - width;
        }
    }
    if (m_modes.insert)
        insertCells(width);
    const int col = m_cursor.col;
    TerminalRow &row = cursorRow();
    prepareCells(row, col, col + 2);
    TerminalCell &left = row.cells[size_t(col)];
    left = m_pen;
    left.ch = ch;
    left.attrs |= TerminalAttr::WideLeft;
    TerminalCell &right = row.cells[size_t(col + 1)];
    right = m_pen;
    right.ch = 0;
    right.attrs |= TerminalAttr::WideRight;
    m_lastChar = ch;
    damageRow(m_cursor.row);
    if (col + 2 >= m_cols) {
        m_cursor.col = m_cols - 1;
        m_cursor.wrapPending = m_modes.autowrap;
    } else {
        m_cursor.col = col + 2;
    }
}

// A combining mark (or another character of no width) joins the character
// before the cursor; with none there, it is dropped.
void TerminalModel::joinMark(char32_t mark)
{
    // With a wrap pending the cursor still stands on the character just printed; otherwise that
    // one is a column to the left.
    int col = m_cursor.wrapPending ? m_cursor.col : m_cursor.col - 1;
    if (col < 0)
        return;
    TerminalRow &row = cursorRow();
    if (col >= int(row.cells.size()))
        return;
    // After a wide character the cell to the left is its right half; marks are kept under the left
    // half's column, where appendCell looks for them.
    if ((row.cells[size_t(col)].attrs & TerminalAttr::WideRight) && col > 0)
        --col;
    if (row.cells[size_t(col)].ch == 0)
        return;
    // A cell has one cluster entry, holding the marks without the base character. Once it has
    // kMaxClusterMarks of them, further marks are dropped.
    for (auto &c : row.clusters) {
        if (c.first == col) {
            if (c.second.size() < kMaxClusterMarks)
                c.second.push_back(mark);
            damageRow(m_cursor.row);
            return;
        }
    }
    row.clusters.emplace_back(col, std::u32string(1, mark));
    damageRow(m_cursor.row);
}

// m_lastChar is what was stored in a cell, already translated by the charset, so it goes to putRun
// or putChar and not through printAscii, which would translate it again. A count above cols *
// rows, 1920 on 80x24, would only scroll more of the same and is cut. With nothing printed since a
// hard reset there is nothing to repeat.
void TerminalModel::repeatLast(int count)
{
    if (m_lastChar == 0)
        return;
    // Bounded by what one screen can show.
    count = std::min(count, m_cols * m_rows);
    const char32_t ch = m_lastChar;
    if (ch >= 0x20 && ch < 0x7f && m_textFastPath) {
        char buf[256];
        std::fill(std::begin(buf), std::end(buf), char(ch));
        while (count > 0) {
            const int n = std::min(count, int(sizeof buf));
            putRun(buf, n);
            count -= n;
        }
        return;
    }
    for (int i = 0; i < count; ++i)
        putChar(ch);
}

// --- cursor and scrolling ----------------------------------------------------

void TerminalModel::index()
{
    // Moves down one row, scrolling the region when the cursor is on its last row. Below the
    // region the cursor stops at the screen's last row and nothing scrolls. The column is left
    // alone, and so is a pending wrap, which callers clear first.
    if (m_cursor.row == m_bottom - 1)
        scrollUp(m_top, m_bottom, 1);
    else if (m_cursor.row < m_rows - 1)
        ++m_cursor.row;
}

void TerminalModel::lineFeed()
{
    m_cursor.wrapPending = false;
    index();
    if (m_modes.newline)
        m_cursor.col = 0;
}

// The mirror of index(): on the region's first row it scrolls the region down instead of moving.
// Rows pushed out at the bottom are lost, and nothing comes back from the scroll-back.
void TerminalModel::reverseIndex()
{
    m_cursor.wrapPending = false;
    if (m_cursor.row == m_top)
        scrollDown(m_top, m_bottom, 1);
    else if (m_cursor.row > 0)
        --m_cursor.row;
}

// Takes zero-based positions and clamps them rather than rejecting them. In origin mode the row
// counts from the region's top and cannot leave the region: with the region on rows 4 to 9, row 2
// is screen row 6 and row 20 ends at 9. The column is limited by the screen alone.
void TerminalModel::setCursor(int row, int col)
{
    if (m_modes.origin)
        m_cursor.row = std::clamp(m_top + row, m_top, m_bottom - 1);
    else
        m_cursor.row = std::clamp(row, 0, m_rows - 1);
    m_cursor.col = std::clamp(col, 0, m_cols - 1);
    m_cursor.wrapPending = false;
}

void TerminalModel::setCol(int col)
{
    m_cursor.col = std::clamp(col, 0, m_cols - 1);
    m_cursor.wrapPending = false;
}

// Up and down stop at the scroll region's edge when they start inside it.
void TerminalModel::moveCursorRelative(int rows, int cols)
{
    // With the region on rows 5 to 10, going up 10 from row 7 stops at 5, while from row 3, above
    // the region, it stops at 0. Going down from row 3 also stops at row 10, since only a start
    // below the region may run to the last row.
    int row = m_cursor.row + rows;
    if (rows < 0)
        row = std::max(row, m_cursor.row >= m_top ? m_top : 0);
    else if (rows > 0)
        row = std::min(row, m_cursor.row < m_bottom ? m_bottom - 1 : m_rows - 1);
    m_cursor.row = std::clamp(row, 0, m_rows - 1);
    m_cursor.col = std::clamp(m_cursor.col + cols, 0, m_cols - 1);
    m_cursor.wrapPending = false;
}

// The grid limits n to the height by itself, so the same limit is applied again here to count the
// rows really pushed. m_linesPushed is the running total, while m_pushedThisWrite is added up so
// that write() can report a flood of output with one signal.
void TerminalModel::scrollUp(int top, int bottom, int n)
{
    if (n <= 0 || top >= bottom)
        return;
    // Lines leaving the top of the main screen are kept; an application on
    // the alternate screen, or a region below the top, keeps nothing.
    TerminalScrollback *keep = (!m_altScreen && top == 0) ? &m_scrollback : nullptr;
    m_screen->scrollUp(top, bottom, n, blankCell(), keep);
    if (keep) {
        const int pushed = std::min(n, bottom - top);
        m_linesPushed += pushed;
        m_pushedThisWrite += pushed;
        // The screen is full of output now: no blank rows to give back.
        m_reflowBlanksTaken = 0;
    }
    damageRows(top, bottom);
}

void TerminalModel::scrollDown(int top, int bottom, int n)
{
    if (n <= 0 || top >= bottom)
        return;
    m_screen->scrollDown(top, bottom, n, blankCell());
    damageRows(top, bottom);
}

// --- erasing, inserting, deleting --------------------------------------------

void TerminalModel::eraseCells(int r, int c0, int c1)
{
    // Blanks cells [c0, c1) of row r with the pen's colours; the range is clipped, and an empty
    // one changes nothing. A wide character cut at either end loses its other half too, which must
    // be seen to before the cells are overwritten, while the attributes still tell the halves
    // apart.
    c0 = std::max(0, c0);
    c1 = std::min(m_cols, c1);
    if (c0 >= c1)
        return;
    const TerminalCell blank = blankCell();
    TerminalRow &row = m_screen->row(r);
    auto &cells = row.cells;
    const int width = int(cells.size());
    if (c0 > 0 && c0 < width && (cells[size_t(c0)].attrs & TerminalAttr::WideRight)) {
        cells[size_t(c0 - 1)].ch = 0;
        cells[size_t(c0 - 1)].attrs &= ~TerminalAttr::WideLeft;
    }
    if (c1 < width && (cells[size_t(c1)].attrs & TerminalAttr::WideRight)) {
        cells[size_t(c1)].ch = 0;
        cells[size_t(c1)].attrs &= ~TerminalAttr::WideRight;
    }
    row.dropClustersIn(c0, c1);
    // With the last column gone the line no longer runs on into the next row
    // (a shell erasing the rest of a line it redraws shorter).
    if (c1 == m_cols)
        row.wrapped = false;
    damageRow(r);
    if (TerminalColor::isDefault(blank.bg) && c1 >= width) {
        // Erasing to the end in default colours just shortens the row.
        if (c0 < width)
            cells.resize(size_t(c0));
        return;
    }
    // Either the blanks have a colour and must be stored, or there are cells from c1 on to keep;
    // both need real cells up to c1.
    row.ensureWidth(c1);
    std::fill(cells.begin() + c0, cells.begin() + c1, blank);
}

void TerminalModel::eraseRows(int r0, int r1)
{
    for (int r = std::max(0, r0); r < std::min(m_rows, r1); ++r)
        eraseCells(r, 0, m_cols);
}

// Shifts the cells from the cursor on to the right by n and blanks the gap; the cursor does not
// move. n is cut to what is left of the line, so on 80 columns at column 78 at most 2 cells are
// inserted. In insert mode the printing code calls this just before it writes.
void TerminalModel::insertCells(int n)
{
    const int col = m_cursor.col;
    n = std::min(n, m_cols - col);
    if (n <= 0)
        return;
    TerminalRow &row = cursorRow();
    auto &cells = row.cells;
    const int width = int(cells.size());
    if (col < width) {
        // The cursor is inside a wide character: both halves become blanks, or the insertion would
        // pull them apart.
        if (col > 0 && (cells[size_t(col)].attrs & TerminalAttr::WideRight)) {
            cells[size_t(col - 1)].ch = 0;
            cells[size_t(col - 1)].attrs &= ~TerminalAttr::WideLeft;
            cells[size_t(col)].attrs &= ~TerminalAttr::WideRight;
        }
        // At column 2 with n 3 a row of 10 cells grows to 13. The copy then runs from the right,
        // so that no cell is overwritten before it has been moved: 12 takes 9, and so on down to 5
        // taking 2.
        const int newWidth = std::min(m_cols, width + n);
        cells.resize(size_t(newWidth));
        // Shift right; what passes the right edge is lost.
        for (int c = newWidth - 1; c >= col + n; --c)
            cells[size_t(c)] = cells[size_t(c - n)];
        // A left half that ended up on the last column has lost its right half.
        if (cells[size_t(newWidth - 1)].attrs & TerminalAttr::WideLeft && newWidth == m_cols) {
            cells[size_t(newWidth - 1)].ch = 0;
            cells[size_t(newWidth - 1)].attrs &= ~TerminalAttr::WideLeft;
        }
        const TerminalCell blank = blankCell();
        std::fill(cells.begin() + col, cells.begin() + col + n, blank);
        if (!row.clusters.empty()) {
            for (auto &c : row.clusters) {
                if (c.first >= col)
                    c.first += n;
            }
            // Marks have moved with their characters, and those pushed past the edge go.
            row.dropClustersIn(m_cols, 1 << 30);
        }
    } else if (!TerminalColor::isDefault(m_pen.bg)) {
        // Past the stored cells there is nothing to shift. A coloured gap still has to be stored,
        // while a default one is blank without any cells.
        row.ensureWidth(col + n);
        std::fill(cells.begin() + col, cells.begin() + col + n, blankCell());
    }
    damageRow(m_cursor.row);
}

// Removes n cells at the cursor and closes the gap from the right. In default colours the row
// simply gets shorter. With a coloured background it is first padded to the full width and
// afterwards refilled to it, so that the blanks coming in at the right have the pen's colour.
void TerminalModel::deleteCells(int n)
{
    const int col = m_cursor.col;
    n = std::min(n, m_cols - col);
    if (n <= 0)
        return;
    TerminalRow &row = cursorRow();
    auto &cells = row.cells;
    const TerminalCell blank = blankCell();
    if (!TerminalColor::isDefault(blank.bg))
        row.ensureWidth(m_cols);
    const int width = int(cells.size());
    if (col < width) {
        if (col > 0 && (cells[size_t(col)].attrs & TerminalAttr::WideRight)) {
            cells[size_t(col - 1)].ch = 0;
            cells[size_t(col - 1)].attrs &= ~TerminalAttr::WideLeft;
        }
        const int end = std::min(width, col + n);
        // The cell after the gap may be the right half of a character whose left half is deleted;
        // it stays as a plain blank.
        if (end < width && (cells[size_t(end)].attrs & TerminalAttr::WideRight)) {
            cells[size_t(end)].ch = 0;
            cells[size_t(end)].attrs &= ~TerminalAttr::WideRight;
        }
        // Marks of deleted cells go first, then the rest shift with their cells: deleting 3 cells
        // at column 2 moves marks from column 7 to 4.
        row.dropClustersIn(col, end);
        for (auto &c : row.clusters) {
            if (c.first >= end)
                c.first -= end - col;
        }
        cells.erase(cells.begin() + col, cells.begin() + end);
        if (!TerminalColor::isDefault(blank.bg))
            cells.resize(size_t(m_cols), blank);
    }
    damageRow(m_cursor.row);
}

// Works on the rows from the cursor to the region's bottom, and only when the cursor is inside the
// region. Rows pushed past the bottom are lost. The cursor goes to the first column, which clears
// a pending wrap as well.
void TerminalModel::insertLines(int n)
{
    if (m_cursor.row < m_top || m_cursor.row >= m_bottom)
        return;
    m_screen->scrollDown(m_cursor.row, m_bottom, n, blankCell());
    damageRows(m_cursor.row, m_bottom);
    setCol(0);
}

// Calls the grid directly: the model's own scrollUp would put the rows into the scroll-back when
// the cursor is on row 0 of the main screen.
void TerminalModel::deleteLines(int n)
{
    if (m_cursor.row < m_top || m_cursor.row >= m_bottom)
        return;
    // Deleted lines are gone, not scrolled into the history.
    m_screen->scrollUp(m_cursor.row, m_bottom, n, blankCell(), nullptr);
    damageRows(m_cursor.row, m_bottom);
    setCol(0);
}

// Modes 0, 1 and 2 erase from the cursor on, up to and including the cursor, and the whole screen.
// The cursor does not move, and the erased text is not kept in the scroll-back. The cursor's own
// row is erased in part, which is why it is handled apart from the whole rows.
void TerminalModel::eraseDisplay(int mode)
{
    switch (mode) {
    case 0:
        eraseCells(m_cursor.row, m_cursor.col, m_cols);
        eraseRows(m_cursor.row + 1, m_rows);
        break;
    case 1:
        eraseRows(0, m_cursor.row);
        eraseCells(m_cursor.row, 0, m_cursor.col + 1);
        break;
    case 2:
        eraseRows(0, m_rows);
        break;
    case 3:
        // The saved lines ("clear" sends it): the screen stays.
        if (m_scrollback.count() > 0) {
            m_scrollback.clear();
            emit scrollbackCleared();
            damageAll();
        }
        break;
    default:
        break;
    }
}

// The signal and the redraw come only when setCapacity returns more than 0; asking for the
// capacity already in force returns before that.
void TerminalModel::setScrollbackCapacity(int lines)
{
    lines = std::clamp(lines, 0, MaxScrollback);
    if (lines == m_scrollback.capacity())
        return;
    if (m_scrollback.setCapacity(lines) > 0) {
        emit scrollbackCleared();
        damageAll();
    }
}

void TerminalModel::eraseLine(int mode)
{
    switch (mode) {
    case 0:
        eraseCells(m_cursor.row, m_cursor.col, m_cols);
        break;
    case 1:
        eraseCells(m_cursor.row, 0, m_cursor.col + 1);
        break;
    case 2:
        eraseCells(m_cursor.row, 0, m_cols);
        break;
    default:
        break;
    }
}

// --- controls and sequences ----------------------------------------------------

void TerminalModel::execute(uint8_t control)
{
    // Vertical tab and form feed act as a line feed. 0x0e and 0x0f choose G1 or G0 for the bytes
    // that follow, without changing which sets are designated there.
    switch (control) {
    case 0x07:
        emit bell();
        break;
    case 0x08:
        // From a pending wrap too, one column left of the last.
        m_cursor.wrapPending = false;
        if (m_cursor.col > 0)
            --m_cursor.col;
        break;
    case 0x09:
        m_cursor.col = m_tabs.next(m_cursor.col);
        m_cursor.wrapPending = false;
        break;
    case 0x0a:
    case 0x0b:
    case 0x0c:
        lineFeed();
        break;
    case 0x0d:
        carriageReturn();
        break;
    case 0x0e:
        m_charsets.lockShift(1);
        break;
    case 0x0f:
        m_charsets.lockShift(0);
        break;
    default:
        // ENQ among them: no answerback is ever sent.
        break;
    }
}

// With one intermediate byte the sequence selects a charset or the alignment test; with none the
// final byte is the command. The rest is dropped, so that a sequence with unknown intermediates is
// not taken for the plain command that shares its final byte.
void TerminalModel::escDispatch(const VtSequence &seq)
{
    if (seq.intermediateCount == 1) {
        const char i = seq.intermediates[0];
        switch (i) {
        case '(':
        case ')':
        case '*':
        case '+':
            // The four bytes follow each other in ASCII, so '(' gives slot 0 and '+' slot 3.
            m_charsets.designate(i - '(', seq.final);
            return;
        case '-':
        case '.':
        case '/':
            // These designate 96-character sets, none of which is known here, so slots 1 to 3 are
            // set to ASCII whatever the final byte says.
            m_charsets.designate(i - ',', 'B');
            return;
        case '#':
            if (seq.final == '8') {
                // DECALN: the screen filled with E (alignment test).
                TerminalCell cell;
                cell.ch = U'E';
                for (int r = 0; r < m_rows; ++r) {
                    TerminalRow &row = m_screen->row(r);
                    row.clusters.clear();
                    row.wrapped = false;
                    row.cells.assign(size_t(m_cols), cell);
                }
                // The region is reset before setCursor, which in origin mode counts from m_top.
                m_top = 0;
                m_bottom = m_rows;
                setCursor(0, 0);
                damageAll();
            }
            return;
        default:
            return;
        }
    }
    if (!seq.noIntermediates())
        return;
    switch (seq.final) {
    case '7':
        saveCursor();
        break;
    case '8':
        restoreCursor();
        break;
    case 'c':
        hardReset();
        break;
    case 'D':
        m_cursor.wrapPending = false;
        index();
        break;
    case 'E':
        m_cursor.wrapPending = false;
        index();
        m_cursor.col = 0;
        break;
    case 'H':
        m_tabs.set(m_cursor.col);
        break;
    case 'M':
        reverseIndex();
        break;
    case 'N':
        m_charsets.singleShift(2);
        break;
    case 'O':
        m_charsets.singleShift(3);
        break;
    case 'n':
        m_charsets.lockShift(2);
        break;
    case 'o':
        m_charsets.lockShift(3);
        break;
    case '=':
        m_modes.appKeypad = true;
        break;
    case '>':
        m_modes.appKeypad = false;
        break;
    case 'Z':
        // The same answer as for CSI c, so that both questions describe one terminal.
        reply(QByteArrayLiteral("\x1b[?62;22c"));
        break;
    default:
        break;
    }
}

// Sorts by private marker first, then by intermediate byte, then by final byte, so that CSI > c is
// not mixed up with CSI c. What matches nothing is dropped. Positions count from 1 in the
// sequences and from 0 in the model, hence the - 1 on the way in and the + 1 in answers.
void TerminalModel::csiDispatch(const VtSequence &seq)
{
    const char inter = seq.intermediate();
    if (seq.intermediateCount > 1)
        return;
    if (seq.marker == '?') {
        if (inter == 0 && (seq.final == 'h' || seq.final == 'l')) {
            // Every mode of a combined sequence, not just the first.
            const bool on = seq.final == 'h';
            for (int i = 0; i < seq.count; ++i) {
                if (!seq.sub[i] && seq.values[i] != VtSequence::Default)
                    setPrivateMode(seq.values[i], on);
            }
        } else if (inter == '$' && seq.final == 'p') {
            const int mode = seq.param(0, 0);
            // The answer repeats the number asked for and adds modeState's 1, 2 or 0.
            reply("\x1b[?" + QByteArray::number(mode) + ';' +
                  QByteArray::number(modeState(mode, true)) + "$y");
        } else if (inter == 0 && seq.final == 'n' && seq.param(0, 0) == 6) {
            // Reported the way setCursor takes it: in origin mode with m_top 5, screen row 7 is
            // reported as 3.
            const int row = m_cursor.row + 1 - (m_modes.origin ? m_top : 0);
            reply("\x1b[?" + QByteArray::number(row) + ';' + QByteArray::number(m_cursor.col + 1) +
                  'R');
        } else if (inter == 0 && seq.final == 'J') {
            eraseDisplay(seq.param(0, 0));
        } else if (inter == 0 && seq.final == 'K') {
            eraseLine(seq.param(0, 0));
        }
        return;
    }
    if (seq.marker == '>') {
        if (inter == 0 && seq.final == 'c' && seq.param(0, 0) == 0)
            reply(QByteArrayLiteral("\x1b[>1;10;0c"));
        else if (inter == 0 && seq.final == 'q' && seq.param(0, 0) == 0)
            reply(QByteArray("\x1bP>|") + kTerminalName + "\x1b\\");
        return;
    }
    if (seq.marker != 0)
        return;

    if (inter == ' ') {
        if (seq.final == 'q') {
            const int style = seq.param(0, 0);
            if (style > 6)
                return;
            // 0, 1 and 2 are a block, 3 and 4 an underline, 5 and 6 a bar; 0 and the odd numbers
            // blink.
            m_modes.cursorBlink = style == 0 || style % 2 == 1;
            m_modes.cursorShape = style <= 2   ? TerminalCursorShape::Block
                                  : style <= 4 ? TerminalCursorShape::Underline
                                               : TerminalCursorShape::Bar;
            damageRow(m_cursor.row);
        }
        return;
    }
    if (inter == '!') {
        if (seq.final == 'p')
            softReset();
        return;
    }
    if (inter == '$') {
        if (seq.final == 'p') {
            const int mode = seq.param(0, 0);
            reply("\x1b[" + QByteArray::number(mode) + ';' +
                  QByteArray::number(modeState(mode, false)) + "$y");
        }
        return;
    }
    if (inter != 0)
        return;

    switch (seq.final) {
    case '@':
        insertCells(seq.count1(0));
        break;
    case 'A':
        moveCursorRelative(-seq.count1(0), 0);
        break;
    case 'B':
    case 'e':
        moveCursorRelative(seq.count1(0), 0);
        break;
    case 'C':
    case 'a':
        moveCursorRelative(0, seq.count1(0));
        break;
    case 'D':
        moveCursorRelative(0, -seq.count1(0));
        break;
    case 'E':
        moveCursorRelative(seq.count1(0), 0);
        m_cursor.col = 0;
        break;
    case 'F':
        moveCursorRelative(-seq.count1(0), 0);
        m_cursor.col = 0;
        break;
    case 'G':
    case '`':
        setCol(seq.count1(0) - 1);
        break;
    case 'H':
    case 'f':
        setCursor(seq.count1(0) - 1, seq.count1(1) - 1);
        break;
    case 'I':
        // A line has no more stops than columns, so the count is cut to m_cols and a huge
        // parameter does not keep the loop busy.
        for (int i = 0, n = std::min(seq.count1(0), m_cols); i < n; ++i)
            m_cursor.col = m_tabs.next(m_cursor.col);
        m_cursor.wrapPending = false;
        break;
    case 'J':
        eraseDisplay(seq.param(0, 0));
        break;
    case 'K':
        eraseLine(seq.param(0, 0));
        break;
    case 'L':
        insertLines(seq.count1(0));
        break;
    case 'M':
        deleteLines(seq.count1(0));
        break;
    case 'P':
        deleteCells(seq.count1(0));
        break;
    case 'S':
        scrollUp(m_top, m_bottom, seq.count1(0));
        break;
    case 'T':
        // With more parameters it is mouse highlight tracking: not offered.
        if (seq.count <= 1)
            scrollDown(m_top, m_bottom, seq.count1(0));
        break;
    case 'X': {
        const int n = seq.count1(0);
        // n is cut before the addition, so that a huge parameter cannot overflow the sum;
        // eraseCells clips the rest at the line's end.
        eraseCells(m_cursor.row, m_cursor.col, m_cursor.col + std::min(n, m_cols));
        m_cursor.wrapPending = false;
        break;
    }
    case 'Z':
        for (int i = 0, n = std::min(seq.count1(0), m_cols); i < n; ++i)
            m_cursor.col = m_tabs.previous(m_cursor.col);
        m_cursor.wrapPending = false;
        break;
    case 'b':
        repeatLast(seq.count1(0));
        break;
    case 'c':
        if (seq.param(0, 0) == 0)
            reply(QByteArrayLiteral("\x1b[?62;22c"));
        break;
    case 'd': {
        const int row = seq.count1(0) - 1;
        const int col = m_cursor.col;
        // Goes through setCursor so that origin mode applies to the row; the column is passed back
        // in unchanged.
        setCursor(row, col);
        break;
    }
    case 'g':
        if (seq.param(0, 0) == 0)
            m_tabs.clear(m_cursor.col);
        else if (seq.param(0, 0) == 3)
            m_tabs.clearAll();
        break;
    case 'h':
    case 'l':
        setMode(seq, seq.final == 'h');
        break;
    case 'm':
        // Only the pen changes: cells already written keep the look they were given.
        TerminalSgr::apply(seq, m_pen);
        break;
    case 'n':
        if (seq.param(0, 0) == 5) {
            reply(QByteArrayLiteral("\x1b[0n"));
        } else if (seq.param(0, 0) == 6) {
            const int row = m_cursor.row + 1 - (m_modes.origin ? m_top : 0);
            reply("\x1b[" + QByteArray::number(row) + ';' + QByteArray::number(m_cursor.col + 1) +
                  'R');
        }
        break;
    case 'r': {
        // CSI 5;10r gives top 4 and bottom 10, that is rows 4 to 9, as bottom is exclusive. A
        // bottom of zero means the last row. A region needs at least two rows; a smaller or
        // reversed one is ignored and the cursor stays put, while an accepted one sends the cursor
        // home.
        const int top = seq.count1(0) - 1;
        const int bottom =
            std::min(seq.param(1, m_rows) == 0 ? m_rows : seq.param(1, m_rows), m_rows);
        if (top < bottom - 1) {
            m_top = top;
            m_bottom = bottom;
            setCursor(0, 0);
        }
        break;
    }
    case 's':
        saveCursor();
        break;
    case 'u':
        restoreCursor();
        break;
    case 't':
        // Window operations: none is obeyed and none answered (a title
        // report would let the program type what it chose).
        break;
    default:
        break;
    }
}

void TerminalModel::setMode(const VtSequence &seq, bool on)
{
    // One sequence can carry several modes; sub-parameters are passed over.
    for (int i = 0; i < seq.count; ++i) {
        if (seq.sub[i])
            continue;
        switch (seq.values[i]) {
        case 4:
            m_modes.insert = on;
            break;
        case 20:
            m_modes.newline = on;
            break;
        default:
            break;
        }
    }
}

// Emits only when the mode really changes. The held buttons are forgotten, so that a button
// pressed under the old mode does not turn later motion into a drag report.
void TerminalModel::setMouseMode(TerminalMouseMode mode)
{
    if (m_modes.mouse == mode)
        return;
    m_modes.mouse = mode;
    m_mouseButtons = 0;
    emit mouseModeChanged(int(mode));
}

void TerminalModel::setPrivateMode(int mode, bool on)
{
    using Enc = TerminalModes::MouseEncoding;
    // Switching an encoding off counts only if it is the one in use: with 1006 on, resetting 1005
    // leaves SGR in place.
    auto encoding = [&](Enc e) {
        if (on)
            m_modes.mouseEncoding = e;
        else if (m_modes.mouseEncoding == e)
            m_modes.mouseEncoding = Enc::X10;
    };
    switch (mode) {
    case 1:
        m_modes.appCursor = on;
        break;
    case 5:
        if (m_modes.reverseVideo != on) {
            m_modes.reverseVideo = on;
            damageAll();
        }
        break;
    case 6:
        m_modes.origin = on;
        // Home depends on the mode just stored: row m_top with it on, row 0 with it off.
        setCursor(0, 0);
        break;
    case 7:
        m_modes.autowrap = on;
        if (!on)
            m_cursor.wrapPending = false;
        break;
    case 12:
        m_modes.cursorBlink = on;
        break;
    case 25:
        m_modes.cursorVisible = on;
        damageRow(m_cursor.row);
        break;
    case 47:
        // 47 switches without touching what the alternate screen holds, 1047 erases that screen
        // when leaving it, and 1049 erases it on entering and saves the cursor too.
        switchScreen(on, false);
        break;
    case 1047:
        if (on) {
            switchScreen(true, false);
        } else {
            // Checked first, as eraseRows works on the current screen and would otherwise wipe the
            // main one.
            if (m_altScreen)
                eraseRows(0, m_rows);
            switchScreen(false, false);
        }
        break;
    case 1048:
        if (on)
            saveCursor();
        else
            restoreCursor();
        break;
    case 1049:
        if (on) {
            if (!m_altScreen) {
                // saveCursor picks its slot by m_altScreen, so it must run before the switch to
                // reach the main screen's slot; on the way back the switch comes first for the
                // same reason. A repeated 1049 does neither, so it does not overwrite the cursor
                // saved by the first.
                saveCursor();
                switchScreen(true, true);
            }
        } else if (m_altScreen) {
            switchScreen(false, false);
            restoreCursor();
        }
        break;
    case 9:
    case 1000:
        // Resetting any of the mouse mode numbers turns reporting off, whichever of them is in
        // force.
        setMouseMode(on ? TerminalMouseMode::Click : TerminalMouseMode::None);
        break;
    case 1002:
        setMouseMode(on ? TerminalMouseMode::Drag : TerminalMouseMode::None);
        break;
    case 1003:
        setMouseMode(on ? TerminalMouseMode::Move : TerminalMouseMode::None);
        break;
    case 1004:
        m_modes.focusEvents = on;
        break;
    case 1005:
        encoding(Enc::Utf8);
        break;
    case 1006:
        encoding(Enc::Sgr);
        break;
    case 1015:
        encoding(Enc::Urxvt);
        break;
    case 2004:
        m_modes.bracketedPaste = on;
        break;
    case 2026:
        // The clock starts at the first request only, so repeating the request does not extend the
        // hold.
        if (on && !m_modes.synchronized)
            m_syncSince.start();
        if (!on && m_modes.synchronized)
            damageAll(); // the held frame is due now
        m_modes.synchronized = on;
        break;
    case 66:
        m_modes.appKeypad = on;
        break;
    default:
        break;
    }
}

// DECRQM: 1 set, 2 reset, 0 a mode not known here.
int TerminalModel::modeState(int mode, bool dec) const
{
    auto state = [](bool on) { return on ? 1 : 2; };
    if (!dec) {
        switch (mode) {
        case 4:
            return state(m_modes.insert);
        case 20:
            return state(m_modes.newline);
        default:
            return 0;
        }
    }
    using Enc = TerminalModes::MouseEncoding;
    // Reads the same fields setPrivateMode sets, so the two lists have to be kept in step. The
    // three screen numbers share one answer. A mouse mode counts as set only while it is the very
    // one in force: after 1003 is set, a question about 1000 is answered with 2.
    switch (mode) {
    case 1:
        return state(m_modes.appCursor);
    case 5:
        return state(m_modes.reverseVideo);
    case 6:
        return state(m_modes.origin);
    case 7:
        return state(m_modes.autowrap);
    case 12:
        return state(m_modes.cursorBlink);
    case 25:
        return state(m_modes.cursorVisible);
    case 47:
    case 1047:
    case 1049:
        return state(m_altScreen);
    case 66:
        return state(m_modes.appKeypad);
    case 9:
    case 1000:
        return state(m_modes.mouse == TerminalMouseMode::Click);
    case 1002:
        return state(m_modes.mouse == TerminalMouseMode::Drag);
    case 1003:
        return state(m_modes.mouse == TerminalMouseMode::Move);
    case 1004:
        return state(m_modes.focusEvents);
    case 1005:
        return state(m_modes.mouseEncoding == Enc::Utf8);
    case 1006:
        return state(m_modes.mouseEncoding == Enc::Sgr);
    case 1015:
        return state(m_modes.mouseEncoding == Enc::Urxvt);
    case 2004:
        return state(m_modes.bracketedPaste);
    case 2026:
        return state(m_modes.synchronized);
    default:
        return 0;
    }
}

// Changes which grid the screen functions work on. Cursor, pen and modes carry over untouched, so
// callers save and restore the cursor when they want that. The signal comes last, when m_screen
// already points to the new grid. Asked for the screen already shown, it does no more than the
// optional erase and emits nothing.
void TerminalModel::switchScreen(bool alt, bool clearAlt)
{
    if (alt == m_altScreen) {
        if (alt && clearAlt)
            eraseRows(0, m_rows);
        return;
    }
    m_altScreen = alt;
    m_screen = alt ? &m_altGrid : &m_mainGrid;
    if (alt && clearAlt)
        m_altGrid.clear(blankCell());
    damageAll();
    emit altScreenChanged(alt);
}

// There is one slot per screen, so a program saving its cursor on the alternate screen leaves the
// main screen's alone. Pen, charsets and origin mode are part of what is saved; the other modes
// are not.
void TerminalModel::saveCursor()
{
    SavedCursor &s = m_saved[m_altScreen ? 1 : 0];
    s.cursor = m_cursor;
    s.pen = m_pen;
    s.charsets = m_charsets;
    s.origin = m_modes.origin;
}

void TerminalModel::restoreCursor()
{
    const SavedCursor &s = m_saved[m_altScreen ? 1 : 0];
    m_pen = s.pen;
    // The hyperlink follows OSC 8 and not the saved cursor, so the pen takes the current one.
    m_pen.link = m_link;
    m_charsets = s.charsets;
    m_modes.origin = s.origin;
    // The screen may have shrunk since.
    m_cursor.row = std::clamp(s.cursor.row, 0, m_rows - 1);
    m_cursor.col = std::clamp(s.cursor.col, 0, m_cols - 1);
    // A wrap can be pending only on the last column; on a screen made wider since, the saved
    // column is no longer the last.
    m_cursor.wrapPending = s.cursor.wrapPending && m_cursor.col == m_cols - 1;
}

// Resets the modes listed and leaves the text, the cursor's position, the mouse mode and the title
// alone. m_link is cleared along with the pen, or the next restoreCursor would put the link back.
// The saved cursors of both screens are dropped.
void TerminalModel::softReset()
{
    m_modes.cursorVisible = true;
    m_modes.insert = false;
    m_modes.origin = false;
    m_modes.autowrap = true;
    m_modes.appCursor = false;
    m_modes.appKeypad = false;
    m_top = 0;
    m_bottom = m_rows;
    m_charsets.reset();
    m_link = 0;
    m_pen = TerminalCell{};
    m_saved[0] = SavedCursor{};
    m_saved[1] = SavedCursor{};
    m_cursor.wrapPending = false;
    damageRow(m_cursor.row);
}

// Leaves the alternate screen first, so that the switch is announced and the rest runs on the main
// one. The scroll-back is kept. The cursor is set home at the end, since softReset does not move
// it.
void TerminalModel::hardReset()
{
    if (m_altScreen)
        switchScreen(false, false);
    const TerminalMouseMode mouse = m_modes.mouse;
    m_modes = TerminalModes{};
    // Putting the old value back first makes setMouseMode see a change, so that it emits
    // mouseModeChanged and forgets the held buttons; replacing m_modes alone tells nobody.
    if (mouse != TerminalMouseMode::None) {
        m_modes.mouse = mouse;
        setMouseMode(TerminalMouseMode::None);
    }
    softReset();
    m_tabs.reset();
    m_lastChar = 0;
    m_mainGrid.clear(TerminalCell{});
    m_altGrid.clear(TerminalCell{});
    m_cursor = Cursor{};
    damageAll();
}

// --- strings -----------------------------------------------------------------

void TerminalModel::oscDispatch(std::string_view data, bool bel)
{
    std::string_view rest;
    // The leading number chooses the handler, and a string without a usable one is dropped. A
    // title longer than MaxTitle bytes is ignored whole and not cut, so it cannot end inside a
    // UTF-8 character.
    switch (oscNumber(data, rest)) {
    case 0:
    case 2:
        if (rest.size() <= size_t(MaxTitle))
            setTitle(QString::fromUtf8(rest.data(), qsizetype(rest.size())));
        break;
    case 4:
        oscColorQuery(4, rest, bel);
        break;
    case 7:
        osc7(rest);
        break;
    case 8:
        osc8(rest);
        break;
    case 10:
    case 11:
    case 12:
        // rest was filled by the switch already, and parsing again gives the same slice, so the
        // order in which the arguments are evaluated does not matter.
        oscColorQuery(oscNumber(data, rest), rest, bel);
        break;
    case 52:
        osc52(rest);
        break;
    default:
        break;
    }
}

// The comparison comes after the controls are removed, so a title that differs from the current
// one only in those emits nothing.
void TerminalModel::setTitle(const QString &given)
{
    QString title = given;
    // Shown in a tab: no controls (C1 as UTF-8 among them).
    title.removeIf(
        [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f); });
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged(title);
}

// Colour queries are answered from our own table; setting colours is not
// offered. The answer ends as the question did.
void TerminalModel::oscColorQuery(int which, std::string_view rest, bool bel)
{
    const QByteArray end = bel ? QByteArrayLiteral("\x07") : QByteArrayLiteral("\x1b\\");
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The <= lets a trailing semicolon give an empty last part. The limit keeps one long string
    // from growing the list without end; 512 parts are 256 pairs, one for each colour.
    while (start <= rest.size()) {
        const size_t semi = rest.find(';', start);
        const size_t stop = semi == std::string_view::npos ? rest.size() : semi;
        parts.push_back(rest.substr(start, stop - start));
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
        if (parts.size() > 512)
            break;
    }
    if (which == 4) {
        // Parts come in pairs of index and question mark: "1;?;7;?" gets two answers. A pair with
        // a colour in place of the question mark is passed over, as is an index outside 0 to 255,
        // which is checked before the table is read.
        for (size_t i = 0; i + 1 < parts.size(); i += 2) {
            if (parts[i + 1] != "?")
                continue;
            int index = -1;
            const auto [ptr, ec] =
                std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), index);
            if (ec != std::errc{} || ptr != parts[i].data() + parts[i].size() || index < 0 ||
                index > 255)
                continue;
            reply("\x1b]4;" + QByteArray::number(index) + ';' +
                  rgbText(m_colorTable[size_t(index)]) + end);
        }
        return;
    }
    // OSC 10;?;? asks for 10 and 11, and so on.
    for (size_t i = 0; i < parts.size() && which + int(i) <= 12; ++i) {
        if (parts[i] != "?")
            continue;
        const int n = which + int(i);
        const uint32_t rgb = n == 10 ? m_foreground : n == 11 ? m_background : m_cursorColor;
        reply("\x1b]" + QByteArray::number(n) + ';' + rgbText(rgb) + end);
    }
}

// OSC 7 ; file://host/path: where the shell is, for the file browser.
void TerminalModel::osc7(std::string_view data)
{
    // The host part is not looked at. path() undoes percent-encoding, so "a%20b" arrives as "a b".
    // A shell may send this at each prompt, and an unchanged path is not announced again.
    const QUrl url = QUrl::fromEncoded(QByteArray(data.data(), qsizetype(data.size())));
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return;
    const QString path = url.path();
    if (path.isEmpty() || path == m_currentDirectory)
        return;
    m_currentDirectory = path;
    emit currentDirectoryChanged(path);
}

// OSC 8 ; params ; URI: the text printed until the next OSC 8 links there.
void TerminalModel::osc8(std::string_view data)
{
    const size_t semi = data.find(';');
    if (semi == std::string_view::npos)
        return;
    const std::string_view params = data.substr(0, semi);
    const std::string_view uri = data.substr(semi + 1);
    // An empty URI ends the link. One that is too long ends it as well, so that the text after it
    // does not go on under the link before.
    if (uri.empty() || uri.size() > 2048) {
        m_link = 0;
        m_pen.link = 0;
        return;
    }
    // Cells of one link with an id join across lines and redraws.
    QString key = QString::fromUtf8(uri.data(), qsizetype(uri.size()));
    // Parameters are separated by colons: "id=a:x=1" gives "a". The id goes into the key behind a
    // null character, so the same URI with another id is another link.
    const size_t id = params.find("id=");
    if (id != std::string_view::npos) {
        std::string_view value = params.substr(id + 3);
        value = value.substr(0, value.find(':'));
        key += QChar(0) + QString::fromUtf8(value.data(), qsizetype(value.size()));
    }
    auto it = m_linkIds.constFind(key);
    if (it != m_linkIds.constEnd()) {
        m_link = it.value();
    } else if (int(m_links.size()) < MaxLinks) {
        m_links.push_back(QString::fromUtf8(uri.data(), qsizetype(uri.size())));
        // Taken after the push, so ids start at 1 and 0 stays free to mean no link. Entries stay
        // in the list, as cells written earlier refer to them by number. Once MaxLinks is reached,
        // new links print as plain text while known ones are still found.
        m_link = uint16_t(m_links.size());
        m_linkIds.insert(key, m_link);
    } else {
        m_link = 0;
    }
    m_pen.link = m_link;
}

// Id n is entry n - 1; 0 and ids beyond the list give an empty string.
QString TerminalModel::hyperlink(uint16_t id) const
{
    if (id == 0 || id > m_links.size())
        return {};
    return m_links[id - 1];
}

// OSC 52 ; targets ; base64: a request to set the clipboard. A read ("?")
// is never answered: the clipboard is the user's, not the server's.
void TerminalModel::osc52(std::string_view data)
{
    // The targets before the semicolon are not looked at. Decoding is strict: one bad base64
    // character drops the whole request, so no half-decoded text is offered. The model does not
    // touch the clipboard itself, it only emits the request.
    const size_t semi = data.find(';');
    if (semi == std::string_view::npos)
        return;
    const std::string_view payload = data.substr(semi + 1);
    if (payload.empty() || payload == "?")
        return;
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(payload.data(), qsizetype(payload.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return;
    emit clipboardWriteRequested(QString::fromUtf8(*decoded));
}

void TerminalModel::dcsDispatch(const VtSequence &seq, std::string_view data)
{
    // DECRQSS: the answer is built from our state; what was asked for is
    // never echoed.
    if (seq.marker != 0 || seq.intermediate() != '$' || seq.final != 'q' || seq.count > 0)
        return;
    QByteArray body;
    if (data == "m") {
        body = TerminalSgr::describe(m_pen) + 'm';
    } else if (data == "r") {
        // m_bottom is exclusive and counts from 0, which equals the inclusive number counted from
        // 1: rows 4 to 9 read 5;10r.
        body = QByteArray::number(m_top + 1) + ';' + QByteArray::number(m_bottom) + 'r';
    } else if (data == " q") {
        // The steady form of each shape is the number after the blinking one, matching how CSI q
        // reads them.
        int style = m_modes.cursorShape == TerminalCursorShape::Block       ? 1
                    : m_modes.cursorShape == TerminalCursorShape::Underline ? 3
                                                                            : 5;
        if (!m_modes.cursorBlink)
            ++style;
        body = QByteArray::number(style) + " q";
    } else {
        // The 0 says that the request is not known; the 1 in the other answer says that a setting
        // follows.
        reply(QByteArrayLiteral("\x1bP0$r\x1b\\"));
        return;
    }
    reply("\x1bP1$r" + body + "\x1b\\");
}

// Answers made during a write wait for its end, because m_outputHold is above 0 until then, and
// leave in one piece with any input sent meanwhile.
void TerminalModel::reply(const QByteArray &bytes)
{
    m_pendingOutput += bytes;
    flushOutput();
}

// True while a program holds its frame with mode 2026. The time limit keeps a program that does
// not end its update from freezing the view: after SyncHoldMs this is false although the mode is
// still set.
bool TerminalModel::frameHeld() const
{
    return m_modes.synchronized && m_syncSince.isValid() && m_syncSince.elapsed() < SyncHoldMs;
}

int TerminalModel::frameHoldRemainingMs() const
{
    if (!frameHeld())
        return 0;
    // The clock is read again here and may have passed the limit since frameHeld(), so the result
    // is kept at 1 or more; 0 is left to mean that nothing is held.
    return int(std::max<qint64>(1, SyncHoldMs - m_syncSince.elapsed()));
}

// --- size ----------------------------------------------------------------------

void TerminalModel::resize(int cols, int rows, int pixelWidth, int pixelHeight)
{
    cols = std::max(1, cols);
    rows = std::max(1, rows);
    if (cols != m_cols || rows != m_rows) {
        // Noted before resizeScreens, which stores the new width in m_cols. Cursor, region and
        // saved cursors are then brought within the new size, so they have to come after it. The
        // handler at the end is called even when the cell counts are unchanged, since the pixel
        // size may differ.
        const bool reflowed = cols != m_cols;
        resizeScreens(rows, cols);
        m_tabs.resize(cols);
        // As xterm does, a resize resets the scroll region.
        m_top = 0;
        m_bottom = m_rows;
        // A cursor the main screen's text carried along may wait to wrap at
        // the new edge, as it would after printing up to it.
        const bool pending = reflowed && !m_altScreen && m_modes.autowrap && m_cursor.wrapPending &&
                             m_cursor.col == m_cols - 1;
        m_cursor.row = std::clamp(m_cursor.row, 0, m_rows - 1);
        m_cursor.col = std::clamp(m_cursor.col, 0, m_cols - 1);
        m_cursor.wrapPending = pending;
        for (SavedCursor &s : m_saved) {
            s.cursor.row = std::clamp(s.cursor.row, 0, m_rows - 1);
            s.cursor.col = std::clamp(s.cursor.col, 0, m_cols - 1);
        }
        emit sizeChanged(m_cols, m_rows);
        emit contentChanged();
    }
    if (m_resizeHandler)
        m_resizeHandler(m_cols, m_rows, pixelWidth, pixelHeight);
}

namespace {

// Only the characters count, so a row of coloured blanks is blank too, and so is one without any
// cells. A row that wraps is not, because the next row continues it.
bool blankRow(const TerminalRow &row)
{
    return !row.wrapped && std::all_of(row.cells.begin(), row.cells.end(),
                                       [](const TerminalCell &c) { return c.ch == 0; });
}

} // namespace

void TerminalModel::resizeScreens(int rows, int cols)
{
    // Both helpers read the old m_rows and m_cols, so these change only after the grids are
    // rebuilt. The alternate screen is cut or filled at the bottom and cut at the right edge,
    // without any wrapping.
    if (cols != m_cols)
        reflowMainScreen(rows, cols);
    else
        resizeMainScreen(rows);

    std::vector<TerminalRow> alt = m_altGrid.takeRows();
    alt.resize(size_t(rows));
    m_altGrid.setRows(std::move(alt), cols);

    m_rows = rows;
    m_cols = cols;
    // The flags get the new height here, with each row marked, before anything can mark a row
    // beyond the old height.
    m_damage.assign(size_t(m_rows), 1);
    m_damaged = true;
}

// Only the height changes, so no line is wrapped anew. From 24 to 20 rows with the cursor on row
// 22 and row 23 blank, the blank row goes, 3 rows move into the scroll-back, and the cursor ends
// on row 19, still on its own text.
void TerminalModel::resizeMainScreen(int rows)
{
    const int oldRows = m_rows;
    std::vector<TerminalRow> main = m_mainGrid.takeRows();
    // The main screen's cursor: the live one, or the one saved when the
    // alternate screen was entered.
    Cursor &mainCursor = m_altScreen ? m_saved[0].cursor : m_cursor;
    const int cursorRow = std::clamp(mainCursor.row, 0, oldRows - 1);
    int delta = 0;
    if (rows < oldRows) {
        int remove = oldRows - rows;
        // Blank lines below the cursor go first, as in other terminals; then
        // text above the cursor leaves at the top, into the scroll-back, but
        // never the cursor's own line; what still does not fit is text below
        // the cursor, cut at the bottom.
        while (remove > 0 && int(main.size()) - 1 > cursorRow) {
            const auto &last = main.back();
            const bool blank = std::all_of(last.cells.begin(), last.cells.end(),
                                           [](const TerminalCell &c) { return c.ch == 0; });
            if (!blank)
                break;
            main.pop_back();
            --remove;
        }
        const int leaving = std::min(remove, cursorRow);
        for (int i = 0; i < leaving; ++i) {
            m_scrollback.push(main.front());
            main.erase(main.begin());
            ++m_linesPushed;
        }
        delta = -leaving;
    } else if (rows > oldRows) {
        const int add = rows - oldRows;
        int pulled = 0;
        while (pulled < add && m_scrollback.count() > 0) {
            main.insert(main.begin(), m_scrollback.popNewest());
            // The total follows the lines in both directions: one taken back from the scroll-back
            // no longer counts as pushed.
            --m_linesPushed;
            ++pulled;
        }
        // The cursor moves down with the rows put in above it. With 6 rows to add and 4 saved
        // lines it moves by 4, and the other 2 become blank rows at the bottom.
        delta = pulled;
    }
    main.resize(size_t(rows));
    m_mainGrid.setRows(std::move(main), m_cols);
    mainCursor.row = std::clamp(mainCursor.row + delta, 0, rows - 1);
}

// The width changed: the scroll-back and the main screen are one run of
// lines, re-wrapped at the new width, and the screen is then the part of it
// that holds the cursor. The alternate screen is left to its program, which
// redraws it.
void TerminalModel::reflowMainScreen(int rows, int cols)
{
    const int oldRows = m_rows;
    std::vector<TerminalRow> main = m_mainGrid.takeRows();
    Cursor &mainCursor = m_altScreen ? m_saved[0].cursor : m_cursor;
    const int cursorRow = std::clamp(mainCursor.row, 0, oldRows - 1);
    // A screen that still had room below the cursor keeps its text at the
    // top when the text needs fewer rows; a full one takes the rows back
    // from the scroll-back, keeping the cursor near the bottom.
    const bool roomBelow = cursorRow < int(main.size()) - 1 && blankRow(main.back());

    // Taken while the scroll-back still holds its lines; the pushed total is rebuilt from it at
    // the end.
    const qint64 first = firstLineNumber();
    std::vector<TerminalRow> buffer = m_scrollback.takeAll();
    const int history = int(buffer.size());
    buffer.insert(buffer.end(), std::make_move_iterator(main.begin()),
                  std::make_move_iterator(main.end()));
    main.clear();

    TerminalReflow reflow(m_cols, cols);
    // Positions count rows from the oldest saved line, so screen row r is history + r. The reflow
    // gets pointers to them, and after run() they are read as the new positions; taking off
    // screenTop turns them back into screen rows.
    TerminalReflow::Position cursor{history + cursorRow, mainCursor.col, mainCursor.wrapPending};
    TerminalReflow::Position top{history, 0, false};
    // A cursor saved on the main screen (DECSC) stays on its character too.
    TerminalReflow::Position saved{history + std::clamp(m_saved[0].cursor.row, 0, oldRows - 1),
                                   m_saved[0].cursor.col, m_saved[0].cursor.wrapPending};
    reflow.track(&cursor);
    reflow.track(&top);
    // On the alternate screen mainCursor is m_saved[0].cursor itself, which is tracked as cursor
    // already.
    if (!m_altScreen)
        reflow.track(&saved);
    buffer = reflow.run(std::move(buffer));

    int screenTop = top.row;
    int have = int(buffer.size()) - screenTop;
    if (have > rows) {
        // As when the screen gets shorter: blank rows below the cursor go
        // first, then rows above it leave into the scroll-back.
        while (have > rows && int(buffer.size()) - 1 > cursor.row && blankRow(buffer.back())) {
            buffer.pop_back();
            --have;
            ++m_reflowBlanksTaken;
        }
        // With 30 rows for a screen of 24 and 2 blank ones below the cursor, those 2 go and 4
        // leave at the top, though no more than lie above the cursor. What is still too much is
        // cut at the bottom by main.resize.
        const int up = std::min(have - rows, cursor.row - screenTop);
        screenTop += up;
        have -= up;
    } else if (have < rows) {
        // Blank rows an earlier narrowing took come back before history
        // does, so that narrowing and widening again gives the same screen.
        const int given = std::min(rows - have, m_reflowBlanksTaken);
        // The blanks given back are left out of what is taken from history, and main.resize adds
        // them at the bottom. With 20 rows for a screen of 24 and 1 blank remembered, 3 rows come
        // from history.
        m_reflowBlanksTaken -= given;
        if (!roomBelow) {
            const int down = std::min(rows - have - given, screenTop);
            screenTop -= down;
            have += down;
        }
    }
    main.assign(std::make_move_iterator(buffer.begin() + screenTop),
                std::make_move_iterator(buffer.end()));
    buffer.resize(size_t(screenTop));
    // The total is set so that taking the saved lines off it gives the first line's old number
    // plus the lines dropped.
    const int dropped = m_scrollback.assign(std::move(buffer));
    m_linesPushed = first + dropped + m_scrollback.count();

    main.resize(size_t(rows));
    m_mainGrid.setRows(std::move(main), cols);
    mainCursor.row = std::clamp(cursor.row - screenTop, 0, rows - 1);
    mainCursor.col = cursor.col;
    mainCursor.wrapPending = cursor.wrapPending;
    if (!m_altScreen) {
        m_saved[0].cursor.row = std::clamp(saved.row - screenTop, 0, rows - 1);
        m_saved[0].cursor.col = saved.col;
        m_saved[0].cursor.wrapPending = saved.wrapPending;
    }
}

// Clears text and history but leaves modes, pen and scroll region as the program set them. The
// signals are emitted here, as this can run outside write(), which would otherwise announce the
// change.
void TerminalModel::clearAndHome()
{
    // Whatever sequence was being read is abandoned with the old screen
    // (unless this runs from a slot inside the parser: it finishes first).
    if (!m_inWrite)
        m_parser.reset();
    m_scrollback.clear();
    eraseRows(0, m_rows);
    m_cursor = Cursor{};
    damageAll();
    emit scrollbackCleared();
    emit contentChanged();
}

// --- input -------------------------------------------------------------------

void TerminalModel::sendInput(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Goes into the same buffer as the answers, so the two leave in the order they were made.
    m_pendingOutput += bytes;
    flushOutput();
}

void TerminalModel::sendText(const QString &text)
{
    sendInput(text.toUtf8());
}

// Encoded with the modes as they are at this moment; a key without a sequence gives an empty
// array, which sendInput drops.
void TerminalModel::sendKey(TerminalKey key, TerminalModifier mod)
{
    sendInput(TerminalInputEncoder::key(key, mod, m_modes));
}

void TerminalModel::sendChar(uint32_t codepoint, TerminalModifier mod)
{
    sendInput(TerminalInputEncoder::character(char32_t(codepoint), mod));
}

void TerminalModel::paste(const QString &text)
{
    if (text.isEmpty())
        return;
    QString body = text;
    // Pasted line ends arrive as Enter presses, as with typing.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    // Done after the pairs: if it came first, "a\r\nb" would become "a\r\rb", two Enter presses
    // for one line end.
    body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // Pasted text must not be able to end the bracket early and have the rest
    // run as typed commands. One removal can join the pieces around it into a
    // new marker, so remove until none is left.
    qsizetype before;
    do {
        before = body.size();
        body.remove(QStringLiteral("\x1b[200~"));
        body.remove(QStringLiteral("\x1b[201~"));
    } while (body.size() != before);
    // And it carries text only: a control inside it would act as a key the
    // user never pressed (Ctrl+C, Ctrl+D, Ctrl+Z, an escape). Tab and Enter
    // stay. Removing controls removes every escape, so no marker can form.
    body.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t' && u != u'\r') || (u >= 0x7f && u <= 0x9f);
    });
    // Nothing may be left once the controls are gone, and an empty pair of brackets is not sent.
    if (body.isEmpty())
        return;
    if (m_modes.bracketedPaste)
        sendInput("\x1b[200~" + body.toUtf8() + "\x1b[201~");
    else
        sendInput(body.toUtf8());
}

// Remembers the cell under the mouse even while reporting is off, since mouseButton reports a
// press at the last position seen here. Movement within one cell is not reported. When several
// buttons are down, the lowest number stands for them.
void TerminalModel::mouseMove(int row, int col, TerminalModifier mod)
{
    row = std::clamp(row, 0, m_rows - 1);
    col = std::clamp(col, 0, m_cols - 1);
    if (row == m_mouseRow && col == m_mouseCol)
        return;
    m_mouseRow = row;
    m_mouseCol = col;
    int held = 0;
    for (int b = 1; b <= 3; ++b) {
        if (m_mouseButtons & (1 << b)) {
            held = b;
            break;
        }
    }
    sendInput(TerminalInputEncoder::mouse(held, false, true, row, col, mod, m_modes));
}

// Wheel steps, 4 and 5, are not held buttons and leave no bit behind. For the others bit n stands
// for button n, and it is kept up to date whatever the encoder then sends, so that mouseMove can
// report a drag.
void TerminalModel::mouseButton(int button, bool pressed, TerminalModifier mod)
{
    // Programs that never asked for the mouse get nothing.
    if (m_modes.mouse == TerminalMouseMode::None || button < 1 || button > 5)
        return;
    if (button <= 3) {
        if (pressed)
            m_mouseButtons |= 1 << button;
        else
            m_mouseButtons &= ~(1 << button);
    }
    sendInput(
        TerminalInputEncoder::mouse(button, pressed, false, m_mouseRow, m_mouseCol, mod, m_modes));
}

void TerminalModel::focusChanged(bool in)
{
    if (m_modes.focusEvents)
        sendInput(in ? QByteArrayLiteral("\x1b[I") : QByteArrayLiteral("\x1b[O"));
}

// The buffer is emptied before the handler runs, so a handler that sends more input fills a new
// one and nothing goes out twice. Without a handler the bytes are discarded.
void TerminalModel::flushOutput()
{
    if (m_outputHold > 0 || m_pendingOutput.isEmpty())
        return;
    const QByteArray out = std::exchange(m_pendingOutput, {});
    if (m_outputHandler)
        m_outputHandler(out);
}

// --- reading -------------------------------------------------------------------

const TerminalRow &TerminalModel::line(int bufferLine) const
{
    // Buffer lines count from the oldest saved line, with the rows of the current screen after
    // them; the scroll-back comes first on the alternate screen too. The index is not checked
    // here, so callers keep it within 0 and lineCount() - 1.
    const int sb = m_scrollback.count();
    if (bufferLine < sb)
        return m_scrollback.at(bufferLine);
    return m_screen->row(bufferLine - sb);
}

QString TerminalModel::lineText(int bufferLine) const
{
    if (bufferLine < 0 || bufferLine >= lineCount())
        return {};
    const TerminalRow &row = line(bufferLine);
    QString out;
    out.reserve(qsizetype(row.cells.size()));
    for (int c = 0; c < int(row.cells.size()); ++c)
        appendCell(out, row, c);
    trimTrailingSpaces(out);
    return out;
}

QStringList TerminalModel::lines() const
{
    QStringList out;
    out.reserve(lineCount());
    for (int i = 0; i < lineCount(); ++i)
        out << lineText(i);
    return out;
}

// Both ends are inclusive and may come in either order. Columns beyond a row's stored cells are
// cut to them. Starting on the right half of a wide character takes in the whole character.
QString TerminalModel::text(TerminalPosition from, TerminalPosition to) const
{
    if (to < from)
        std::swap(from, to);
    from.line = std::max(0, from.line);
    to.line = std::min(lineCount() - 1, to.line);
    QString out;
    // A row the terminal wrapped goes on in the next one: no line end
    // between them, and its blanks up to the edge are text.
    bool continues = false;
    for (int l = from.line; l <= to.line; ++l) {
        const TerminalRow &row = line(l);
        const int width = int(row.cells.size());
        int c0 = l == from.line ? std::clamp(from.col, 0, width) : 0;
        const int c1 = l == to.line ? std::min(to.col, width - 1) : width - 1;
        if (c0 > 0 && c0 < width && (row.cells[c0].attrs & TerminalAttr::WideRight))
            --c0;
        QString piece;
        for (int c = c0; c <= c1; ++c)
            appendCell(piece, row, c);
        const bool wraps = row.wrapped && l < to.line;
        // A row that ends its line with "foo  " gives "foo", while one wrapped after "foo " keeps
        // the space, as it stands between two words.
        if (!wraps) {
            trimTrailingSpaces(piece);
        } else if (width > 0 && c1 == width - 1 && row.cells[width - 1].ch == 0 &&
                   !(row.cells[width - 1].attrs & TerminalAttr::WideRight)) {
            // The blank a wide character left when it did not fit.
            const auto &next = line(l + 1).cells;
            // The wide character at the start of the next row shows that this blank was never
            // printed.
            if (!next.empty() && (next.front().attrs & TerminalAttr::WideLeft) && !piece.isEmpty())
                piece.chop(1);
        }
        if (l != from.line && !continues)
            out += QLatin1Char('\n');
        out += piece;
        continues = wraps;
    }
    return out;
}

// Empty rows below the last one with text are left out. The end column is just a number meant to
// lie past the row's end; text() cuts it to the row.
QString TerminalModel::allText() const
{
    int last = lineCount() - 1;
    while (last > 0 && lineText(last).isEmpty())
        --last;
    return text({0, 0}, {last, 1 << 20});
}

// Returns inclusive columns, or {col, col} where there is no cell. On "cd /tmp" column 4 gives {3,
// 6}, and a run of blanks is taken as one piece. Both halves of a wide character read as the same
// character, so the range does not stop between them. The search stays within the row and does not
// follow a wrap.
std::pair<int, int> TerminalModel::wordAt(int bufferLine, int col) const
{
    if (bufferLine < 0 || bufferLine >= lineCount())
        return {col, col};
    const auto &cells = line(bufferLine).cells;
    const int width = int(cells.size());
    if (col < 0 || col >= width)
        return {col, col};
    if (col > 0 && (cells[col].attrs & TerminalAttr::WideRight))
        --col;
    auto charAt = [&](int c) {
        if (cells[c].attrs & TerminalAttr::WideRight)
            return cells[c - 1].ch;
        return cells[c].ch;
    };
    const bool word = isWordChar(charAt(col));
    auto same = [&](int c) {
        return isWordChar(charAt(c)) == word && (word || charAt(c) == 0 || charAt(c) == U' ');
    };
    int start = col;
    int end = col;
    while (start > 0 && same(start - 1))
        --start;
    while (end + 1 < width && same(end + 1))
        ++end;
    return {start, end};
}

// Hands over the flags and leaves a cleared set of the screen's height, so changes made after this
// are reported the next time.
std::vector<uint8_t> TerminalModel::takeDamage()
{
    std::vector<uint8_t> out(m_rows, 0);
    out.swap(m_damage);
    m_damaged = false;
    return out;
}

// Clips to the screen, so callers may pass ranges that run over it; m_damage has to hold m_rows
// entries by then.
void TerminalModel::damageRows(int from, int to)
{
    from = std::max(0, from);
    to = std::min(m_rows, to);
    if (from >= to)
        return;
    std::fill(m_damage.begin() + from, m_damage.begin() + to, uint8_t(1));
    m_damaged = true;
}

void TerminalModel::damageAll()
{
    damageRows(0, m_rows);
}

// Erased cells take the pen's colours, so a coloured background spreads over what is erased. The
// pen's attributes and link are left out, or blanks would carry them too.
TerminalCell TerminalModel::blankCell() const
{
    TerminalCell blank;
    blank.fg = m_pen.fg;
    blank.bg = m_pen.bg;
    return blank;
}
