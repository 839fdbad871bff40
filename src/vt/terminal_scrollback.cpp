#include "vt/terminal_scrollback.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// A packed line, in native byte order:
//   header: uint32 cells (the row's size), uint32 stored (cells up to the
//           last one that is not a default blank; the rest are blanks),
//           uint8 text width (1, 4, or 0: cells copied whole), uint8 unused,
//           uint16 style runs
//   text:   `stored` characters of the text width; with width 4 the two top
//           bits carry the halves of a wide character
//   runs:   uint32 first column, uint32 fg, bg, underline, uint16 attributes
//           (without the wide halves), uint16 link
//   clusters: uint16 count, then per cluster uint32 column, uint16 length and
//           the code points as uint32
namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kRunBytes = 20;
constexpr uint16_t kWideMask = TerminalAttr::WideLeft | TerminalAttr::WideRight;
constexpr uint32_t kWideLeftBit = 1u << 30;
constexpr uint32_t kWideRightBit = 1u << 31;

// Everything but the character and the wide halves, as two words: runs are
// found by comparing these (a flood packs every line it scrolls away).
struct StyleKey
{
    uint64_t colors; // fg, bg
    uint64_t rest;   // underline, attributes, link

    bool operator==(const StyleKey &) const = default;
};
static_assert(sizeof(TerminalCell) == 20 && offsetof(TerminalCell, fg) == 4 &&
              offsetof(TerminalCell, underline) == 12 && offsetof(TerminalCell, attrs) == 16);
// A field added to the row must be packed and unpacked below too.
// (The binding names every field: one more or fewer does not compile.)
[[maybe_unused]] void rowFieldsArePacked(const TerminalRow &row)
{
    [[maybe_unused]] const auto &[cells, clusters, wrapped] = row;
}
// Flags of a packed line (the header's fourth byte).
constexpr uint8_t kWrappedFlag = 1;
constexpr uint64_t kRestMask = ~(uint64_t(kWideMask) << 32);

StyleKey styleKey(const TerminalCell &cell)
{
    StyleKey key;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&cell);
    std::memcpy(&key.colors, bytes + 4, 8);
    std::memcpy(&key.rest, bytes + 12, 8);
    key.rest &= kRestMask;
    return key;
}

bool isDefaultBlank(const TerminalCell &cell)
{
    uint64_t a, b;
    uint32_t c;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&cell);
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, bytes + 8, 8);
    std::memcpy(&c, bytes + 16, 4);
    return (a | b | c) == 0;
}

template<typename T> void put(uint8_t *&p, T value)
{
    std::memcpy(p, &value, sizeof value);
    p += sizeof value;
}

template<typename T> T get(const uint8_t *&p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

} // namespace

TerminalScrollback::TerminalScrollback(int capacity)
    : m_capacity(std::max(0, capacity))
{}

void TerminalScrollback::pack(const TerminalRow &row, std::vector<uint8_t> &out)
{
    const TerminalCell *cells = row.cells.data();
    const uint32_t size = uint32_t(row.cells.size());
    uint32_t stored = size;
    while (stored > 0 && isDefaultBlank(cells[stored - 1]))
        --stored;
    // One pass finds how wide the characters are and how many runs of one
    // style the line has.
    uint32_t chBits = 0;
    uint16_t wide = 0;
    uint32_t runs = 0;
    StyleKey last{~uint64_t(0), ~uint64_t(0)};
    for (uint32_t c = 0; c < stored; ++c) {
        chBits |= cells[c].ch;
        wide |= cells[c].attrs;
        const StyleKey key = styleKey(cells[c]);
        runs += key != last;
        last = key;
    }
    wide &= kWideMask;
    uint8_t width = chBits < 0x100 && wide == 0 ? 1 : 4;
    // Characters that would not leave room for the wide bits (nothing the
    // parser makes), or more runs than the header counts: the cells as they are.
    if (chBits >= kWideLeftBit || runs > 0xffff) {
        width = 0;
        runs = 0;
    }
    size_t total = kHeaderBytes + (width == 0 ? stored * sizeof(TerminalCell) : stored * width) +
                   runs * kRunBytes + 2;
    for (const auto &cluster : row.clusters)
        total += 6 + 4 * std::min<size_t>(cluster.second.size(), 0xffff);

    out.resize(total);
    // A buffer kept from a much longer line gives its memory back.
    if (out.capacity() > 2 * total + 64)
        out.shrink_to_fit();
    uint8_t *p = out.data();
    put<uint32_t>(p, size);
    put<uint32_t>(p, stored);
    put<uint8_t>(p, width);
    put<uint8_t>(p, row.wrapped ? kWrappedFlag : 0);
    put<uint16_t>(p, uint16_t(runs));
    if (width == 0) {
        std::memcpy(p, cells, stored * sizeof(TerminalCell));
        p += stored * sizeof(TerminalCell);
    } else {
        uint8_t *text = p;
        uint8_t *run = p + size_t(stored) * width;
        last = StyleKey{~uint64_t(0), ~uint64_t(0)};
        for (uint32_t c = 0; c < stored; ++c) {
            const TerminalCell &cell = cells[c];
            if (width == 1) {
                text[c] = uint8_t(cell.ch);
            } else {
                uint32_t v = cell.ch;
                if (cell.attrs & TerminalAttr::WideLeft)
                    v |= kWideLeftBit;
                if (cell.attrs & TerminalAttr::WideRight)
                    v |= kWideRightBit;
                std::memcpy(text + size_t(c) * 4, &v, 4);
            }
            const StyleKey key = styleKey(cell);
            if (key != last) {
                last = key;
                put<uint32_t>(run, c);
                put<uint32_t>(run, cell.fg);
                put<uint32_t>(run, cell.bg);
                put<uint32_t>(run, cell.underline);
                put<uint16_t>(run, uint16_t(cell.attrs & ~kWideMask));
                put<uint16_t>(run, cell.link);
            }
        }
        p = run;
    }
    put<uint16_t>(p, uint16_t(std::min<size_t>(row.clusters.size(), 0xffff)));
    size_t written = 0;
    for (const auto &cluster : row.clusters) {
        if (written++ == 0xffff)
            break;
        const uint16_t len = uint16_t(std::min<size_t>(cluster.second.size(), 0xffff));
        put<uint32_t>(p, uint32_t(cluster.first));
        put<uint16_t>(p, len);
        std::memcpy(p, cluster.second.data(), size_t(len) * 4);
        p += size_t(len) * 4;
    }
    out.resize(size_t(p - out.data()));
}

void TerminalScrollback::unpack(const std::vector<uint8_t> &bytes, TerminalRow &row)
{
    const uint8_t *p = bytes.data();
    const uint32_t size = get<uint32_t>(p);
    const uint32_t stored = get<uint32_t>(p);
    const uint8_t width = get<uint8_t>(p);
    row.wrapped = get<uint8_t>(p) & kWrappedFlag;
    const uint16_t runs = get<uint16_t>(p);
    row.cells.clear();
    row.cells.resize(size);
    row.clusters.clear();
    TerminalCell *cells = row.cells.data();
    if (width == 0) {
        std::memcpy(cells, p, stored * sizeof(TerminalCell));
        p += stored * sizeof(TerminalCell);
    } else {
        const uint8_t *text = p;
        const uint8_t *run = p + size_t(stored) * width;
        auto fill = [&](uint32_t from, uint32_t to, const TerminalCell &style) {
            for (uint32_t c = from; c < to; ++c) {
                TerminalCell &cell = cells[c];
                cell = style;
                if (width == 1) {
                    cell.ch = text[c];
                    continue;
                }
                uint32_t v;
                std::memcpy(&v, text + size_t(c) * 4, 4);
                if (v & kWideLeftBit)
                    cell.attrs |= TerminalAttr::WideLeft;
                if (v & kWideRightBit)
                    cell.attrs |= TerminalAttr::WideRight;
                cell.ch = char32_t(v & ~(kWideLeftBit | kWideRightBit));
            }
        };
        // Each run reaches to where the next one starts, the last to `stored`.
        TerminalCell style;
        uint32_t start = 0;
        for (uint16_t r = 0; r < runs; ++r) {
            const uint32_t next = get<uint32_t>(run);
            if (r > 0)
                fill(start, next, style);
            start = next;
            style.fg = get<uint32_t>(run);
            style.bg = get<uint32_t>(run);
            style.underline = get<uint32_t>(run);
            style.attrs = get<uint16_t>(run);
            style.link = get<uint16_t>(run);
        }
        if (runs > 0)
            fill(start, stored, style);
        p = run;
    }
    const uint16_t clusters = get<uint16_t>(p);
    row.clusters.reserve(clusters);
    for (uint16_t i = 0; i < clusters; ++i) {
        const int col = int(get<uint32_t>(p));
        const uint16_t len = get<uint16_t>(p);
        std::u32string marks(len, U'\0');
        std::memcpy(marks.data(), p, size_t(len) * 4);
        p += size_t(len) * 4;
        row.clusters.emplace_back(col, std::move(marks));
    }
}

const TerminalRow &TerminalScrollback::at(int i) const
{
    const PackedLine &line = m_lines[size_t(slot(i))];
    if (m_cache.empty())
        m_cache.resize(CacheSlots);
    CacheSlot &cached = m_cache[line.serial % CacheSlots];
    if (cached.serial != line.serial) {
        unpack(line.bytes, cached.row);
        cached.serial = line.serial;
    }
    return cached.row;
}

// Until the ring is full its head stays at slot 0, so the slots in use are
// the first m_count of m_lines; only a full ring turns.
void TerminalScrollback::push(TerminalRow &row)
{
    if (m_capacity > 0) {
        PackedLine *target;
        if (m_count < m_capacity) {
            const size_t s = size_t(slot(m_count));
            if (s >= m_lines.size())
                m_lines.resize(s + 1);
            target = &m_lines[s];
            ++m_count;
        } else {
            target = &m_lines[size_t(m_head)];
            m_head = (m_head + 1) % m_capacity;
        }
        pack(row, target->bytes);
        target->serial = m_nextSerial++;
    }
    row.cells.clear();
    row.clusters.clear();
    row.wrapped = false;
}

int TerminalScrollback::setCapacity(int capacity)
{
    capacity = std::max(0, capacity);
    const int kept = std::min(m_count, capacity);
    const int dropped = m_count - kept;
    std::vector<PackedLine> lines;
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
    std::vector<TerminalRow> lines(static_cast<size_t>(m_count));
    for (int i = 0; i < m_count; ++i)
        unpack(m_lines[size_t(slot(i))].bytes, lines[size_t(i)]);
    m_lines.clear();
    m_head = 0;
    m_count = 0;
    return lines;
}

int TerminalScrollback::assign(std::vector<TerminalRow> lines)
{
    const int dropped = std::max(0, int(lines.size()) - m_capacity);
    m_lines.clear();
    m_lines.resize(lines.size() - size_t(dropped));
    for (size_t i = 0; i < m_lines.size(); ++i) {
        // Every line packed anew gets a new serial: the cache holds none of them.
        pack(lines[i + size_t(dropped)], m_lines[i].bytes);
        m_lines[i].serial = m_nextSerial++;
    }
    m_head = 0;
    m_count = int(m_lines.size());
    return dropped;
}

TerminalRow TerminalScrollback::popNewest()
{
    if (m_count == 0)
        return {};
    --m_count;
    PackedLine &line = m_lines[size_t(slot(m_count))];
    TerminalRow row;
    unpack(line.bytes, row);
    line.bytes = {};
    line.serial = 0;
    return row;
}

void TerminalScrollback::clear()
{
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_cache.clear();
    m_cache.shrink_to_fit();
    m_head = 0;
    m_count = 0;
}

size_t TerminalScrollback::packedBytes() const
{
    size_t total = 0;
    for (const auto &line : m_lines)
        total += line.bytes.capacity();
    return total;
}
