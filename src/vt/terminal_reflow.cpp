#include "vt/terminal_reflow.h"

#include <algorithm>

namespace {

constexpr uint16_t kWide = TerminalAttr::WideLeft | TerminalAttr::WideRight;

// Shown as a blank: nothing was written there, or it was erased. A cell in
// the default colours is the same as no cell at all.
bool isBlank(const TerminalCell &cell)
{
    return cell.ch == 0 && !(cell.attrs & kWide);
}

// The cells a line needs: the trailing ones in default colours are dropped,
// and blanks in another colour (an erase with a background) only as far as
// they would spill past `width`, so that an erased line never grows rows.
int usedLength(const std::vector<TerminalCell> &cells, int length, int width)
{
    while (length > 0 && cells[size_t(length - 1)] == TerminalCell{})
        --length;
    while (length > width && isBlank(cells[size_t(length - 1)]))
        --length;
    return length;
}

} // namespace

TerminalReflow::TerminalReflow(int oldCols, int newCols)
    : m_oldCols(std::max(1, oldCols))
    , m_newCols(std::max(1, newCols))
{}

void TerminalReflow::track(Position *position)
{
    m_positions.push_back(position);
}

std::vector<TerminalRow> TerminalReflow::run(std::vector<TerminalRow> rows)
{
    std::stable_sort(m_positions.begin(), m_positions.end(),
                     [](const Position *a, const Position *b) { return a->row < b->row; });
    std::vector<TerminalRow> out;
    out.reserve(rows.size());
    const int count = int(rows.size());
    size_t nextPosition = 0;
    // Positions before the first row belong to it.
    int first = 0;
    while (first < count) {
        int last = first;
        while (last + 1 < count && rows[size_t(last)].wrapped)
            ++last;
        const bool tracked =
            nextPosition < m_positions.size() && m_positions[nextPosition]->row <= last;
        // Most lines are one row that fits: it moves over untouched.
        if (first == last && !tracked && fitsAsItIs(rows[size_t(first)])) {
            rows[size_t(first)].wrapped = false;
            out.push_back(std::move(rows[size_t(first)]));
        } else {
            reflowLine(rows, first, last, nextPosition, out);
        }
        first = last + 1;
    }
    // Positions past the last row (there should be none) stay on it.
    for (; nextPosition < m_positions.size(); ++nextPosition) {
        Position *p = m_positions[nextPosition];
        p->row = std::max(0, int(out.size()) - 1);
        p->col = std::min(p->col, m_newCols - 1);
        p->wrapPending = false;
    }
    return out;
}

bool TerminalReflow::fitsAsItIs(TerminalRow &row) const
{
    if (int(row.cells.size()) <= m_newCols)
        return true;
    const int length = usedLength(row.cells, int(row.cells.size()), m_newCols);
    if (length > m_newCols)
        return false;
    row.cells.resize(size_t(length));
    row.dropClustersIn(length, 1 << 30);
    return true;
}

void TerminalReflow::reflowLine(std::vector<TerminalRow> &rows, int first, int last,
                                size_t &nextPosition, std::vector<TerminalRow> &out)
{
    // The logical line's cells in one run.
    m_cells.clear();
    m_clusters.clear();
    m_rowStarts.clear();
    for (int r = first; r <= last; ++r) {
        TerminalRow &row = rows[size_t(r)];
        const int start = int(m_cells.size());
        m_rowStarts.push_back(start);
        const int width = std::min(int(row.cells.size()), m_oldCols);
        m_cells.insert(m_cells.end(), row.cells.begin(), row.cells.begin() + width);
        if (r < last) {
            // A wrapped row runs to the edge, blanks included...
            m_cells.resize(size_t(start + m_oldCols));
            // ...except the blank left where a wide character did not fit.
            const auto &next = rows[size_t(r + 1)].cells;
            if (isBlank(m_cells.back()) && !next.empty() &&
                (next.front().attrs & TerminalAttr::WideLeft))
                m_cells.pop_back();
        }
        for (auto &cluster : row.clusters) {
            if (cluster.first < width)
                m_clusters.emplace_back(start + cluster.first, std::move(cluster.second));
        }
        row = TerminalRow{};
    }
    const int length = usedLength(m_cells, int(m_cells.size()), m_newCols);

    // Laid out again: where each cell lands, as (row of this line, column).
    const size_t firstOut = out.size();
    m_placed.assign(size_t(length), {0, 0});
    TerminalRow current;
    current.cells.reserve(size_t(std::min(length, m_newCols)));
    int lineRow = 0;
    int col = 0;
    for (int p = 0; p < length;) {
        TerminalCell cell = m_cells[size_t(p)];
        int width = 1;
        if (cell.attrs & TerminalAttr::WideLeft) {
            if (p + 1 < length && (m_cells[size_t(p + 1)].attrs & TerminalAttr::WideRight))
                width = 2;
            else
                cell.attrs &= ~TerminalAttr::WideLeft; // its other half is gone
        }
        int consumed = width;
        if (width == 2 && m_newCols < 2) {
            // One column cannot hold it: the character alone, as the
            // terminal prints it at that width.
            cell.attrs &= ~TerminalAttr::WideLeft;
            width = 1;
        }
        if (col + width > m_newCols) {
            current.wrapped = true;
            out.push_back(std::move(current));
            current = TerminalRow{};
            current.cells.reserve(size_t(std::min(length - p, m_newCols)));
            ++lineRow;
            col = 0;
        }
        current.cells.push_back(cell);
        m_placed[size_t(p)] = {lineRow, col};
        if (width == 2)
            current.cells.push_back(m_cells[size_t(p + 1)]);
        if (consumed == 2)
            m_placed[size_t(p + 1)] = {lineRow, col + width - 1};
        col += width;
        p += consumed;
    }
    current.wrapped = false;
    out.push_back(std::move(current));

    for (auto &cluster : m_clusters) {
        if (cluster.first >= length)
            continue;
        const auto [r, c] = m_placed[size_t(cluster.first)];
        out[firstOut + size_t(r)].clusters.emplace_back(c, std::move(cluster.second));
    }

    for (; nextPosition < m_positions.size() && m_positions[nextPosition]->row <= last;
         ++nextPosition) {
        Position *p = m_positions[nextPosition];
        const int rowInLine = std::clamp(p->row - first, 0, last - first);
        const int offset =
            m_rowStarts[size_t(rowInLine)] + std::max(0, p->col) + (p->wrapPending ? 1 : 0);
        if (offset < length) {
            const auto [r, c] = m_placed[size_t(offset)];
            *p = {int(firstOut) + r, c, false};
            continue;
        }
        // Past the text: as far past the end of its last row, at most to the
        // edge; right at the edge it waits to wrap, as after printing there.
        const int wanted = col + (offset - length);
        p->row = int(firstOut) + lineRow;
        p->col = std::min(wanted, m_newCols - 1);
        p->wrapPending = wanted == m_newCols;
    }
}
