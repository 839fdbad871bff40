#include "vt/terminal_scrollback.h"

#include <algorithm>

TerminalScrollback::TerminalScrollback(int capacity)
    : m_capacity(std::max(0, capacity))
{}

// Until the ring is full its head stays at slot 0, so the slots in use are
// the first m_count of m_lines; only a full ring turns.
void TerminalScrollback::push(TerminalRow &row)
{
    if (m_capacity == 0) {
        row.cells.clear();
        row.clusters.clear();
        row.wrapped = false;
        return;
    }
    if (m_count < m_capacity) {
        const int target = slot(m_count);
        if (target < int(m_lines.size())) {
            std::swap(m_lines[size_t(target)], row);
        } else {
            m_lines.push_back(std::move(row));
            row = TerminalRow{};
        }
        ++m_count;
        return;
    }
    std::swap(m_lines[size_t(m_head)], row);
    m_head = (m_head + 1) % m_capacity;
}

int TerminalScrollback::setCapacity(int capacity)
{
    capacity = std::max(0, capacity);
    const int kept = std::min(m_count, capacity);
    const int dropped = m_count - kept;
    std::vector<TerminalRow> lines;
    lines.reserve(size_t(kept));
    for (int i = dropped; i < m_count; ++i)
        lines.push_back(std::move(m_lines[size_t(slot(i))]));
    m_lines = std::move(lines);
    m_capacity = capacity;
    m_head = 0;
    m_count = kept;
    return dropped;
}

std::vector<TerminalRow> TerminalScrollback::takeAll()
{
    std::vector<TerminalRow> lines;
    lines.reserve(size_t(m_count));
    for (int i = 0; i < m_count; ++i)
        lines.push_back(std::move(m_lines[size_t(slot(i))]));
    m_lines.clear();
    m_head = 0;
    m_count = 0;
    return lines;
}

int TerminalScrollback::assign(std::vector<TerminalRow> lines)
{
    const int dropped = std::max(0, int(lines.size()) - m_capacity);
    if (dropped > 0)
        lines.erase(lines.begin(), lines.begin() + dropped);
    m_lines = std::move(lines);
    m_head = 0;
    m_count = int(m_lines.size());
    return dropped;
}

TerminalRow TerminalScrollback::popNewest()
{
    if (m_count == 0)
        return {};
    --m_count;
    return std::move(m_lines[slot(m_count)]);
}

void TerminalScrollback::clear()
{
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_head = 0;
    m_count = 0;
}
