#include "vt/terminal_model.h"

#include <algorithm>
#include <utility>

namespace {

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

void trimTrailingSpaces(QString &s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    s.truncate(n);
}

} // namespace

TerminalModel::TerminalModel(int cols, int rows, int scrollbackLines, QObject *parent)
    : QObject(parent)
    , m_cols(std::max(1, cols))
    , m_rows(std::max(1, rows))
    , m_mainGrid(m_cols, m_rows)
    , m_altGrid(m_cols, m_rows)
    , m_screen(&m_mainGrid)
    , m_scrollback(scrollbackLines)
    , m_damage(m_rows, 0)
{
    static const VTermStateCallbacks callbacks = [] {
        VTermStateCallbacks c{};
        c.putglyph = &TerminalModel::onPutGlyph;
        c.movecursor = &TerminalModel::onMoveCursor;
        c.scrollrect = &TerminalModel::onScrollRect;
        c.moverect = &TerminalModel::onMoveRect;
        c.erase = &TerminalModel::onErase;
        c.initpen = &TerminalModel::onInitPen;
        c.setpenattr = &TerminalModel::onSetPenAttr;
        c.settermprop = &TerminalModel::onSetTermProp;
        c.bell = &TerminalModel::onBell;
        c.resize = &TerminalModel::onResize;
        c.setlineinfo = &TerminalModel::onSetLineInfo;
        return c;
    }();

    m_vt = vterm_new(m_rows, m_cols);
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, &TerminalModel::onOutput, this);
    m_state = vterm_obtain_state(m_vt);
    vterm_state_set_callbacks(m_state, &callbacks, this);
    vterm_state_reset(m_state, 1);
    m_bounds.setRepeatLimit(m_cols * m_rows);
    m_damaged = false;
}

TerminalModel::~TerminalModel()
{
    vterm_free(m_vt);
}

void TerminalModel::write(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // libvterm sees only what it holds safely; a sequence or UTF-8 character
    // cut off at the end of a read waits in the filter for its rest.
    // The buffer is taken while in use, so a write from inside a handler gets
    // its own.
    QByteArray bounded = std::exchange(m_bounded, {});
    bounded.resize(0);
    m_bounds.filter(bytes.constData(), bytes.size(), bounded);
    ++m_outputHold;
    if (!bounded.isEmpty())
        feed(bounded.constData(), size_t(bounded.size()));
    --m_outputHold;
    m_bounded = std::move(bounded);
    flushOutput();
    if (m_pushedThisWrite > 0) {
        const int pushed = m_pushedThisWrite;
        m_pushedThisWrite = 0;
        emit scrolledBack(pushed);
    }
    if (m_damaged)
        emit contentChanged();
}

namespace {

// Shorter runs gain nothing over the cursor movement that follows them.
constexpr qsizetype kMinRun = 4;
constexpr int kMinCells = 3;

bool printableAscii(char c)
{
    return c >= 0x20 && c < 0x7f;
}

} // namespace

void TerminalModel::feed(const char *data, size_t len)
{
    if (!m_textFastPath) {
        vterm_input_write(m_vt, data, len);
        return;
    }
    const char *const end = data + len;
    const char *pending = data;
    const char *p = skipNonText(data, end);
    while (p < end) {
        const char *runEnd = p;
        while (runEnd < end && printableAscii(*runEnd))
            ++runEnd;
        if (runEnd - p >= kMinRun) {
            passToParser(pending, size_t(p - pending));
            pending = putTextRun(p, runEnd, end);
        }
        p = skipNonText(runEnd, end);
    }
    passToParser(pending, size_t(end - pending));
    catchUpCursor();
}

// Past controls and escape sequences, so the printable bytes inside a sequence
// (CSI parameters, a title, a device control string) are not taken for text.
// A sequence cut off by the end of a read is resumed on the next. Only a guess
// at where text starts: whether libvterm is in its ground state there is
// checked separately.
const char *TerminalModel::skipNonText(const char *p, const char *end)
{
    while (p < end) {
        const char c = *p;
        switch (m_lexState) {
        case Lex::Text:
            if (printableAscii(c))
                return p;
            if (c == 0x1b)
                m_lexState = Lex::Escape;
            break;
        case Lex::Escape:
            if (c == '[')
                m_lexState = Lex::Csi;
            else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X')
                m_lexState = Lex::String;
            else if (c >= 0x20 && c <= 0x2f)
                m_lexState = Lex::EscapeIntermediate;
            else if (c != 0x1b)
                m_lexState = Lex::Text;
            break;
        case Lex::EscapeIntermediate:
            if (c == 0x1b)
                m_lexState = Lex::Escape;
            else if (c >= 0x30 && c <= 0x7e)
                m_lexState = Lex::Text;
            break;
        case Lex::Csi:
            if (c == 0x1b)
                m_lexState = Lex::Escape;
            else if (c >= 0x40 && c <= 0x7e)
                m_lexState = Lex::Text;
            else if (c == 0x18 || c == 0x1a)
                m_lexState = Lex::Text;
            break;
        case Lex::String:
            if (c == 0x07 || c == 0x18 || c == 0x1a)
                m_lexState = Lex::Text;
            else if (c == 0x1b)
                m_lexState = Lex::StringEscape;
            break;
        case Lex::StringEscape:
            if (c == '\\') {
                m_lexState = Lex::Text;
                break;
            }
            // Any other byte ends the string and starts an escape sequence.
            m_lexState = Lex::Escape;
            continue;
        }
        ++p;
    }
    return end;
}

void TerminalModel::passToParser(const char *data, size_t len)
{
    if (len == 0)
        return;
    // Text, CR, LF and complete SGR sequences leave the parser in its ground
    // state and insert mode as it was; anything else makes it unknown.
    const bool wasKnown = m_groundKnown && m_groundScan == 0;
    bool onlySgr = wasKnown;
    for (size_t i = 0; m_groundKnown && i < len; ++i) {
        const char c = data[i];
        switch (m_groundScan) {
        case 0:
            if (c == 0x1b) {
                m_groundScan = 1;
                break;
            }
            onlySgr = false;
            if (!printableAscii(c) && c != '\r' && c != '\n')
                m_groundKnown = false;
            break;
        case 1:
            if (c == '[')
                m_groundScan = 2;
            else
                m_groundKnown = false;
            break;
        default:
            if (c == 'm')
                m_groundScan = 0;
            else if (!((c >= '0' && c <= '9') || c == ';' || c == ':'))
                m_groundKnown = false;
            break;
        }
    }
    const bool sgrOnly = onlySgr && m_groundKnown && m_groundScan == 0;
    // Such a segment cannot change the character sets either.
    if (!(wasKnown && m_groundKnown && m_groundScan == 0 && m_charsets.inGround()))
        m_charsets.feed(data, len);
    // Colour changes do not need libvterm's cursor; anything else does.
    if (!sgrOnly)
        catchUpCursor();
    vterm_input_write(m_vt, data, len);
}

// Moves libvterm's cursor over the cells the fast path wrote since it last
// did (CSI n C); called only where libvterm's parser is in its ground state.
void TerminalModel::catchUpCursor()
{
    if (m_cursorLag == 0)
        return;
    char move[16] = {'\x1b', '['};
    char digits[8];
    int nd = 0;
    for (int v = m_cursorLag; v > 0; v /= 10)
        digits[nd++] = char('0' + v % 10);
    int n = 2;
    while (nd > 0)
        move[n++] = digits[--nd];
    move[n++] = 'C';
    m_cursorLag = 0;
    vterm_input_write(m_vt, move, size_t(n));
}

// Hands one character to libvterm and checks it was put as itself, one cell
// wide, at the cursor, with nothing else happening (no insert-mode shift, no
// wrap) and the cursor one cell further: then the parser is in its ground
// state and the next characters may take the fast path.
bool TerminalModel::probeText(const char *byte)
{
    catchUpCursor();
    VTermPos before;
    vterm_state_get_cursorpos(m_state, &before);
    const quint64 glyphs = m_glyphEvents;
    const quint64 shapes = m_shapeEvents;
    m_charsets.feed(byte, 1);
    vterm_input_write(m_vt, byte, 1);
    VTermPos after;
    vterm_state_get_cursorpos(m_state, &after);
    m_groundKnown = m_glyphEvents == glyphs + 1 && m_shapeEvents == shapes &&
                    m_lastGlyph.ch == uint32_t(static_cast<unsigned char>(*byte)) &&
                    m_lastGlyph.next == 0 && m_lastGlyph.width == 1 &&
                    m_lastGlyph.pos.row == before.row && m_lastGlyph.pos.col == before.col &&
                    after.row == before.row && after.col == before.col + 1;
    m_groundScan = 0;
    return m_groundKnown;
}

// Returns the first byte of the run not yet handled; it and the rest go to
// libvterm with the bytes that follow.
const char *TerminalModel::putTextRun(const char *run, const char *runEnd, const char *end)
{
    if (!m_charsets.plainAscii())
        return run;
    if (!m_groundKnown || m_groundScan != 0) {
        if (!probeText(run))
            return run + 1;
        ++run;
    }
    VTermPos pos;
    vterm_state_get_cursorpos(m_state, &pos);
    pos.col += m_cursorLag;
    // Only where libvterm's cursor is on the screen (it is, but the cells
    // written here are trusted to it).
    if (pos.row < 0 || pos.row >= m_rows || pos.col < 0 || pos.col >= m_cols)
        return run;
    const VTermLineInfo *info = vterm_state_get_lineinfo(m_state, pos.row);
    if (info && (info->doublewidth || info->doubleheight))
        return run;
    qsizetype count = runEnd - run;
    // The last character goes through libvterm: a combining mark after it
    // (in this write or the next) joins the glyph libvterm last put.
    if (runEnd == end || static_cast<unsigned char>(*runEnd) >= 0x80)
        --count;
    // The last column stays with libvterm too, which knows about autowrap
    // and the pending wrap there.
    count = std::min<qsizetype>(count, m_cols - 1 - pos.col);
    if (count < kMinCells)
        return run;
    putAscii(pos, run, int(count));
    // libvterm's cursor catches up when something other than colour changes
    // comes next, so words in different colours cost one move per line.
    m_cursorLag += int(count);
    return run + count;
}

void TerminalModel::putAscii(VTermPos pos, const char *text, int count)
{
    TerminalRow &row = m_screen->row(pos.row);
    const int c0 = pos.col;
    const int c1 = pos.col + count;
    if (int(row.cells.size()) < c1 + 1)
        row.ensureWidth(std::min(m_cols, c1 + 32));
    auto &cells = row.cells;
    // A wide character with one half overwritten loses the other half, as
    // when libvterm puts the glyphs one by one.
    if (c0 > 0 && (cells[c0].attrs & TerminalAttr::WideRight)) {
        cells[c0 - 1].ch = 0;
        cells[c0 - 1].attrs &= ~TerminalAttr::WideLeft;
    }
    if ((cells[c1 - 1].attrs & TerminalAttr::WideLeft) && c1 < m_cols) {
        cells[c1].ch = 0;
        cells[c1].attrs &= ~TerminalAttr::WideRight;
    }
    TerminalCell cell = m_pen;
    TerminalCell *out = cells.data() + c0;
    for (int i = 0; i < count; ++i) {
        cell.ch = char32_t(static_cast<unsigned char>(text[i]));
        out[i] = cell;
    }
    if (!row.clusters.empty())
        row.dropClustersIn(c0, c1);
    m_damage[pos.row] = 1;
    m_damaged = true;
}

void TerminalModel::write(const QString &text)
{
    write(text.toUtf8());
}

void TerminalModel::resize(int cols, int rows, int pixelWidth, int pixelHeight)
{
    cols = std::max(1, cols);
    rows = std::max(1, rows);
    if (cols != m_cols || rows != m_rows) {
        // What is written to libvterm here must not land inside a string.
        QByteArray cancel;
        m_bounds.cancelString(cancel);
        if (!cancel.isEmpty()) {
            vterm_input_write(m_vt, cancel.constData(), size_t(cancel.size()));
            m_lexState = Lex::Text;
        }
        vterm_set_size(m_vt, rows, cols);
        m_bounds.setRepeatLimit(m_cols * m_rows);
        // libvterm keeps the scroll region it had, which may now end below
        // the screen (its next scroll then moves a negative number of
        // lines); as xterm does, a resize resets it. The cursor stays.
        VTermPos cursor;
        vterm_state_get_cursorpos(m_state, &cursor);
        QByteArray reset = QByteArrayLiteral("\x1b[r\x1b[");
        reset +=
            QByteArray::number(cursor.row + 1) + ';' + QByteArray::number(cursor.col + 1) + 'H';
        vterm_input_write(m_vt, reset.constData(), size_t(reset.size()));
        emit sizeChanged(m_cols, m_rows);
        emit contentChanged();
    }
    if (m_resizeHandler)
        m_resizeHandler(m_cols, m_rows, pixelWidth, pixelHeight);
}

void TerminalModel::clearAndHome()
{
    m_scrollback.clear();
    // Through the state machine, so its cursor and ours agree.
    write(QByteArrayLiteral("\x1b[H\x1b[2J"));
    damageAll();
    emit contentChanged();
}

void TerminalModel::sendText(const QString &text)
{
    if (text.isEmpty())
        return;
    m_pendingOutput += text.toUtf8();
    flushOutput();
}

void TerminalModel::sendKey(VTermKey key, VTermModifier mod)
{
    ++m_outputHold;
    vterm_keyboard_key(m_vt, key, mod);
    --m_outputHold;
    flushOutput();
}

void TerminalModel::sendChar(uint32_t codepoint, VTermModifier mod)
{
    ++m_outputHold;
    vterm_keyboard_unichar(m_vt, codepoint, mod);
    --m_outputHold;
    flushOutput();
}

void TerminalModel::paste(const QString &text)
{
    if (text.isEmpty())
        return;
    QString body = text;
    // Pasted line ends arrive as Enter presses, as with typing.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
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
    if (body.isEmpty())
        return;
    ++m_outputHold;
    vterm_keyboard_start_paste(m_vt);
    m_pendingOutput += body.toUtf8();
    vterm_keyboard_end_paste(m_vt);
    --m_outputHold;
    flushOutput();
}

void TerminalModel::mouseMove(int row, int col, VTermModifier mod)
{
    // libvterm reports the mouse even to programs that never asked for it.
    if (m_mouseMode == VTERM_PROP_MOUSE_NONE)
        return;
    ++m_outputHold;
    vterm_mouse_move(m_vt, row, col, mod);
    --m_outputHold;
    flushOutput();
}

void TerminalModel::mouseButton(int button, bool pressed, VTermModifier mod)
{
    if (m_mouseMode == VTERM_PROP_MOUSE_NONE)
        return;
    ++m_outputHold;
    vterm_mouse_button(m_vt, button, pressed, mod);
    --m_outputHold;
    flushOutput();
}

void TerminalModel::focusChanged(bool in)
{
    ++m_outputHold;
    if (in)
        vterm_state_focus_in(m_state);
    else
        vterm_state_focus_out(m_state);
    --m_outputHold;
    flushOutput();
}

void TerminalModel::flushOutput()
{
    if (m_outputHold > 0 || m_pendingOutput.isEmpty())
        return;
    const QByteArray out = std::exchange(m_pendingOutput, {});
    if (m_outputHandler)
        m_outputHandler(out);
}

const TerminalRow &TerminalModel::line(int bufferLine) const
{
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

QString TerminalModel::text(TerminalPosition from, TerminalPosition to) const
{
    if (to < from)
        std::swap(from, to);
    from.line = std::max(0, from.line);
    to.line = std::min(lineCount() - 1, to.line);
    QString out;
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
        trimTrailingSpaces(piece);
        if (l != from.line)
            out += QLatin1Char('\n');
        out += piece;
    }
    return out;
}

QString TerminalModel::allText() const
{
    int last = lineCount() - 1;
    while (last > 0 && lineText(last).isEmpty())
        --last;
    return text({0, 0}, {last, 1 << 20});
}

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

std::vector<uint8_t> TerminalModel::takeDamage()
{
    std::vector<uint8_t> out(m_rows, 0);
    out.swap(m_damage);
    m_damaged = false;
    return out;
}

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

TerminalCell TerminalModel::blankCell() const
{
    TerminalCell blank;
    blank.fg = m_pen.fg;
    blank.bg = m_pen.bg;
    return blank;
}

uint32_t TerminalModel::packColor(const VTermColor &color) const
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
        return TerminalColor::Default;
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalColor::indexed(color.indexed.idx);
    return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

void TerminalModel::putGlyph(const VTermGlyphInfo &info, VTermPos pos)
{
    if (pos.row < 0 || pos.row >= m_rows || pos.col < 0 || pos.col >= m_cols)
        return;
    TerminalRow &row = m_screen->row(pos.row);
    // Grown in steps so a line written glyph by glyph is not resized per glyph.
    if (int(row.cells.size()) < pos.col + 3)
        row.ensureWidth(std::min(m_cols, pos.col + 32));
    auto &cells = row.cells;
    TerminalCell &cell = cells[pos.col];

    // Overwriting one half of a wide character leaves the other half blank.
    if ((cell.attrs & TerminalAttr::WideRight) && pos.col > 0) {
        cells[pos.col - 1].ch = 0;
        cells[pos.col - 1].attrs &= ~TerminalAttr::WideLeft;
    }
    if ((cell.attrs & TerminalAttr::WideLeft) && info.width == 1 && pos.col + 1 < m_cols) {
        cells[pos.col + 1].ch = 0;
        cells[pos.col + 1].attrs &= ~TerminalAttr::WideRight;
    }

    cell.ch = info.chars[0];
    cell.fg = m_pen.fg;
    cell.bg = m_pen.bg;
    cell.attrs = m_pen.attrs;
    if (!row.clusters.empty())
        row.dropClustersIn(pos.col, pos.col + 1);
    if (info.chars[0] != 0 && info.chars[1] != 0) {
        std::u32string rest;
        for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && info.chars[i] != 0; ++i)
            rest.push_back(char32_t(info.chars[i]));
        row.clusters.emplace_back(pos.col, std::move(rest));
    }
    if (info.width == 2) {
        cell.attrs |= TerminalAttr::WideLeft;
        if (pos.col + 1 < m_cols) {
            TerminalCell &right = cells[pos.col + 1];
            if ((right.attrs & TerminalAttr::WideLeft) && pos.col + 2 < m_cols) {
                cells[pos.col + 2].ch = 0;
                cells[pos.col + 2].attrs &= ~TerminalAttr::WideRight;
            }
            right = m_pen;
            right.ch = 0;
            right.attrs = m_pen.attrs | TerminalAttr::WideRight;
        }
    }
    m_damage[pos.row] = 1;
    m_damaged = true;
}

void TerminalModel::eraseRect(const VTermRect &rect)
{
    const TerminalCell blank = blankCell();
    const bool defaultBlank = TerminalColor::isDefault(blank.bg);
    const int c0 = std::max(0, rect.start_col);
    const int c1 = std::min(m_cols, rect.end_col);
    for (int r = std::max(0, rect.start_row); r < std::min(m_rows, rect.end_row); ++r) {
        TerminalRow &row = m_screen->row(r);
        auto &cells = row.cells;
        if (c0 >= c1)
            continue;
        const int width = int(cells.size());
        if (c0 > 0 && c0 < width && (cells[c0].attrs & TerminalAttr::WideRight)) {
            cells[c0 - 1].ch = 0;
            cells[c0 - 1].attrs &= ~TerminalAttr::WideLeft;
        }
        if (c1 < width && (cells[c1].attrs & TerminalAttr::WideRight)) {
            cells[c1].ch = 0;
            cells[c1].attrs &= ~TerminalAttr::WideRight;
        }
        row.dropClustersIn(c0, c1);
        if (defaultBlank && c1 >= width) {
            // Erasing to the end in default colours just shortens the row.
            if (c0 < width)
                cells.resize(size_t(c0));
            continue;
        }
        row.ensureWidth(c1);
        std::fill(cells.begin() + c0, cells.begin() + c1, blank);
    }
    damageRows(rect.start_row, rect.end_row);
}

VTermRect TerminalModel::clipped(const VTermRect &rect) const
{
    VTermRect out;
    out.start_row = std::clamp(rect.start_row, 0, m_rows);
    out.end_row = std::clamp(rect.end_row, out.start_row, m_rows);
    out.start_col = std::clamp(rect.start_col, 0, m_cols);
    out.end_col = std::clamp(rect.end_col, out.start_col, m_cols);
    return out;
}

void TerminalModel::moveRect(VTermRect dest, VTermRect src)
{
    // Only the part that lies on the screen both where it comes from and
    // where it goes is moved (libvterm's rectangles follow its cursor, which
    // output can push to odd places).
    const int dr = dest.start_row - src.start_row;
    const int dc = dest.start_col - src.start_col;
    const int sr0 = std::max({src.start_row, 0, -dr});
    const int sr1 = std::min({src.end_row, dest.end_row - dr, m_rows, m_rows - dr});
    const int sc0 = std::max({src.start_col, 0, -dc});
    const int sc1 = std::min({src.end_col, dest.end_col - dc, m_cols, m_cols - dc});
    if (sr0 >= sr1 || sc0 >= sc1)
        return;
    src = VTermRect{sr0, sr1, sc0, sc1};
    dest = VTermRect{sr0 + dr, sr1 + dr, sc0 + dc, sc1 + dc};
    const int height = sr1 - sr0;
    const int width = sc1 - sc0;
    auto copyRow = [&](int i) {
        TerminalRow &from = m_screen->row(src.start_row + i);
        TerminalRow &to = m_screen->row(dest.start_row + i);
        from.ensureWidth(src.end_col);
        to.ensureWidth(dest.end_col);
        std::vector<std::pair<int, std::u32string>> moved;
        for (const auto &c : from.clusters) {
            if (c.first >= src.start_col && c.first < src.end_col)
                moved.emplace_back(c.first - src.start_col + dest.start_col, c.second);
        }
        auto sBegin = from.cells.begin() + src.start_col;
        auto dBegin = to.cells.begin() + dest.start_col;
        if (&from == &to && dest.start_col > src.start_col)
            std::copy_backward(sBegin, sBegin + width, dBegin + width);
        else
            std::copy(sBegin, sBegin + width, dBegin);
        to.dropClustersIn(dest.start_col, dest.end_col);
        for (auto &c : moved)
            to.clusters.push_back(std::move(c));
    };
    if (dest.start_row <= src.start_row) {
        for (int i = 0; i < height; ++i)
            copyRow(i);
    } else {
        for (int i = height - 1; i >= 0; --i)
            copyRow(i);
    }
    damageRows(dest.start_row, dest.end_row);
}

void TerminalModel::resizeScreens(int rows, int cols, VTermPos *delta)
{
    const int oldRows = m_rows;
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    std::vector<TerminalRow> main = m_mainGrid.takeRows();
    if (rows < oldRows) {
        int remove = oldRows - rows;
        // Blank lines below the cursor go first, as in other terminals; then
        // text above the cursor leaves at the top, into the scroll-back, but
        // never the cursor's own line; what still does not fit is text below
        // the cursor, cut at the bottom.
        const int cursorRow = m_altScreen ? oldRows - 1 : std::clamp(cursor.row, 0, oldRows - 1);
        while (remove > 0 && int(main.size()) - 1 > cursorRow) {
            const auto &last = main.back();
            const bool blank = std::all_of(last.cells.begin(), last.cells.end(),
                                           [](const TerminalCell &c) { return c.ch == 0; });
            if (!blank)
                break;
            main.pop_back();
            --remove;
        }
        const int leaving = std::min(remove, m_altScreen ? remove : cursorRow);
        for (int i = 0; i < leaving; ++i) {
            m_scrollback.push(main.front());
            main.erase(main.begin());
            ++m_linesPushed;
        }
        if (!m_altScreen)
            delta->row -= leaving;
    } else if (rows > oldRows) {
        int add = rows - oldRows;
        int pulled = 0;
        while (pulled < add && m_scrollback.count() > 0) {
            main.insert(main.begin(), m_scrollback.popNewest());
            --m_linesPushed;
            ++pulled;
        }
        if (!m_altScreen)
            delta->row += pulled;
        main.resize(rows);
    }
    main.resize(rows);
    m_mainGrid.setRows(std::move(main), cols);

    std::vector<TerminalRow> alt = m_altGrid.takeRows();
    alt.resize(rows);
    m_altGrid.setRows(std::move(alt), cols);

    m_rows = rows;
    m_cols = cols;
    m_damage.assign(m_rows, 1);
    m_damaged = true;
    // Whatever libvterm makes of the rest, its cursor ends up on the screen.
    delta->row = std::clamp(cursor.row + delta->row, 0, rows - 1) - cursor.row;
    delta->col = std::clamp(cursor.col + delta->col, 0, cols - 1) - cursor.col;
}

// --- libvterm callbacks -------------------------------------------------------

int TerminalModel::onPutGlyph(VTermGlyphInfo *info, VTermPos pos, void *user)
{
    auto *self = static_cast<TerminalModel *>(user);
    ++self->m_glyphEvents;
    self->m_lastGlyph.ch = info->chars[0];
    self->m_lastGlyph.next = info->chars[0] != 0 ? info->chars[1] : 0;
    self->m_lastGlyph.width = info->width;
    self->m_lastGlyph.pos = pos;
    self->putGlyph(*info, pos);
    return 1;
}

int TerminalModel::onMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void *user)
{
    auto *self = static_cast<TerminalModel *>(user);
    // A view indexes rows and cells by it.
    self->m_cursor.row = std::clamp(pos.row, 0, self->m_rows - 1);
    self->m_cursor.col = std::clamp(pos.col, 0, self->m_cols - 1);
    self->m_cursorVisible = visible;
    if (oldpos.row >= 0 && oldpos.row < self->m_rows)
        self->m_damage[oldpos.row] = 1;
    if (pos.row >= 0 && pos.row < self->m_rows)
        self->m_damage[pos.row] = 1;
    self->m_damaged = true;
    return 1;
}

int TerminalModel::onScrollRect(VTermRect given, int downward, int rightward, void *user)
{
    auto *self = static_cast<TerminalModel *>(user);
    ++self->m_shapeEvents;
    const VTermRect rect = self->clipped(given);
    if (rect.start_row >= rect.end_row || rect.start_col >= rect.end_col)
        return 1;
    // Sideways scrolls (insert and delete character) and partial-width
    // regions go through libvterm's moverect/erase fallback.
    if (rightward != 0 || rect.start_col != 0 || rect.end_col != self->m_cols)
        return 0;
    const TerminalCell blank = self->blankCell();
    if (downward > 0) {
        TerminalScrollback *keep =
            (!self->m_altScreen && rect.start_row == 0) ? &self->m_scrollback : nullptr;
        self->m_screen->scrollUp(rect.start_row, rect.end_row, downward, blank, keep);
        if (keep) {
            const int pushed = std::min(downward, rect.end_row - rect.start_row);
            self->m_linesPushed += pushed;
            self->m_pushedThisWrite += pushed;
        }
    } else if (downward < 0) {
        self->m_screen->scrollDown(rect.start_row, rect.end_row, -downward, blank);
    }
    self->damageRows(rect.start_row, rect.end_row);
    return 1;
}

int TerminalModel::onMoveRect(VTermRect dest, VTermRect src, void *user)
{
    ++static_cast<TerminalModel *>(user)->m_shapeEvents;
    static_cast<TerminalModel *>(user)->moveRect(dest, src);
    return 1;
}

int TerminalModel::onErase(VTermRect rect, int selective, void *user)
{
    Q_UNUSED(selective);
    ++static_cast<TerminalModel *>(user)->m_shapeEvents;
    static_cast<TerminalModel *>(user)->eraseRect(rect);
    return 1;
}

int TerminalModel::onInitPen(void *user)
{
    auto *self = static_cast<TerminalModel *>(user);
    self->m_pen = TerminalCell{};
    return 1;
}

int TerminalModel::onSetPenAttr(VTermAttr attr, VTermValue *val, void *user)
{
    auto *self = static_cast<TerminalModel *>(user);
    auto setFlag = [&](uint16_t flag, bool on) {
        if (on)
            self->m_pen.attrs |= flag;
        else
            self->m_pen.attrs &= ~flag;
    };
    switch (attr) {
    case VTERM_ATTR_BOLD:
        setFlag(TerminalAttr::Bold, val->boolean);
        break;
    case VTERM_ATTR_UNDERLINE:
        setFlag(TerminalAttr::Underline, val->number == 1 || val->number == 3);
        setFlag(TerminalAttr::DoubleUnderline, val->number == 2);
        break;
    case VTERM_ATTR_ITALIC:
        setFlag(TerminalAttr::Italic, val->boolean);
        break;
    case VTERM_ATTR_BLINK:
        setFlag(TerminalAttr::Blink, val->boolean);
        break;
    case VTERM_ATTR_REVERSE:
        setFlag(TerminalAttr::Reverse, val->boolean);
        break;
    case VTERM_ATTR_STRIKE:
        setFlag(TerminalAttr::Strike, val->boolean);
        break;
    case VTERM_ATTR_FOREGROUND:
        self->m_pen.fg = self->packColor(val->color);
        break;
    case VTERM_ATTR_BACKGROUND:
        self->m_pen.bg = self->packColor(val->color);
        break;
    default:
        return 0;
    }
    return 1;
}

int TerminalModel::onSetTermProp(VTermProp prop, VTermValue *val, void *user)
{
    auto *self = static_cast<TerminalModel *>(user);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        self->m_cursorVisible = val->boolean;
        self->m_damage[std::clamp(self->m_cursor.row, 0, self->m_rows - 1)] = 1;
        self->m_damaged = true;
        break;
    case VTERM_PROP_CURSORBLINK:
        self->m_cursorBlink = val->boolean;
        break;
    case VTERM_PROP_CURSORSHAPE:
        self->m_cursorShape = val->number;
        break;
    case VTERM_PROP_ALTSCREEN: {
        const bool on = val->boolean;
        if (on == self->m_altScreen)
            break;
        self->m_altScreen = on;
        if (on)
            self->m_altGrid.clear(self->blankCell());
        self->m_screen = on ? &self->m_altGrid : &self->m_mainGrid;
        self->damageAll();
        emit self->altScreenChanged(on);
        break;
    }
    case VTERM_PROP_TITLE: {
        const QString title = QString::fromUtf8(val->string ? val->string : "");
        if (title != self->m_title) {
            self->m_title = title;
            emit self->titleChanged(title);
        }
        break;
    }
    case VTERM_PROP_REVERSE:
        self->m_reverseVideo = val->boolean;
        self->damageAll();
        break;
    case VTERM_PROP_MOUSE:
        if (val->number != self->m_mouseMode) {
            self->m_mouseMode = val->number;
            emit self->mouseModeChanged(self->m_mouseMode);
        }
        break;
    default:
        return 0;
    }
    return 1;
}

int TerminalModel::onBell(void *user)
{
    emit static_cast<TerminalModel *>(user)->bell();
    return 1;
}

int TerminalModel::onResize(int rows, int cols, VTermPos *delta, void *user)
{
    static_cast<TerminalModel *>(user)->resizeScreens(rows, cols, delta);
    return 1;
}

int TerminalModel::onSetLineInfo(int, const VTermLineInfo *, const VTermLineInfo *, void *)
{
    // Double-width and double-height lines are drawn as ordinary lines.
    return 1;
}

void TerminalModel::onOutput(const char *s, size_t len, void *user)
{
    auto *self = static_cast<TerminalModel *>(user);
    self->m_pendingOutput.append(s, qsizetype(len));
    self->flushOutput();
}
