#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Colours are packed into 32 bits so a cell stays small: the top byte says
// what the rest means (default, palette index or 24-bit RGB).
namespace TerminalColor {
constexpr uint32_t Default = 0;
constexpr uint32_t IndexedTag = 0x01000000u;
constexpr uint32_t RgbTag = 0x02000000u;
constexpr uint32_t TagMask = 0xff000000u;

constexpr uint32_t indexed(uint8_t index)
{
    return IndexedTag | index;
}
constexpr uint32_t rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return RgbTag | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
constexpr bool isDefault(uint32_t c)
{
    return (c & TagMask) == 0;
}
constexpr bool isIndexed(uint32_t c)
{
    return (c & TagMask) == IndexedTag;
}
constexpr bool isRgb(uint32_t c)
{
    return (c & TagMask) == RgbTag;
}
constexpr uint8_t index(uint32_t c)
{
    return uint8_t(c & 0xff);
}
constexpr uint32_t rgbValue(uint32_t c)
{
    return c & 0x00ffffffu;
}
} // namespace TerminalColor

namespace TerminalAttr {
constexpr uint16_t Bold = 1 << 0;
constexpr uint16_t Italic = 1 << 1;
constexpr uint16_t Underline = 1 << 2;
constexpr uint16_t DoubleUnderline = 1 << 3;
constexpr uint16_t Blink = 1 << 4;
constexpr uint16_t Reverse = 1 << 5;
constexpr uint16_t Strike = 1 << 6;
// The left half of a character two cells wide, and the cell it covers.
constexpr uint16_t WideLeft = 1 << 7;
constexpr uint16_t WideRight = 1 << 8;
constexpr uint16_t Dim = 1 << 9;
constexpr uint16_t Hidden = 1 << 10;
constexpr uint16_t Overline = 1 << 11;
// Underline styles beyond single and double: set together with Underline, so
// a view that knows only straight lines still underlines.
constexpr uint16_t UnderlineCurly = 1 << 12;
constexpr uint16_t UnderlineDotted = 1 << 13;
constexpr uint16_t UnderlineDashed = 1 << 14;
constexpr uint16_t UnderlineMask =
    Underline | DoubleUnderline | UnderlineCurly | UnderlineDotted | UnderlineDashed;
// Everything the pen sets; the width flags belong to the glyph, not the pen.
constexpr uint16_t PenMask =
    Bold | Italic | UnderlineMask | Blink | Reverse | Strike | Dim | Hidden | Overline;
} // namespace TerminalAttr

struct TerminalCell
{
    char32_t ch = 0; // 0: never written, shown and copied as a blank
    uint32_t fg = TerminalColor::Default;
    uint32_t bg = TerminalColor::Default;
    // The underline's own colour (SGR 58); Default: the text's.
    uint32_t underline = TerminalColor::Default;
    uint16_t attrs = 0;
    // The hyperlink (OSC 8) the cell belongs to: TerminalModel::hyperlink().
    uint16_t link = 0;

    bool operator==(const TerminalCell &) const = default;
};

// A row holds cells only up to its last written one: anything past the end
// of `cells` is a blank in the default colours. Clearing a row for a new line
// is then O(1), which matters when a flood scrolls once per line. A row is
// one cache line: every scroll swaps rows in the screen and the scroll-back
// ring, and a row straddling two lines made a flood of short lines ~15%
// slower (bench/vt/vt_replay --seq).
struct alignas(64) TerminalRow
{
    std::vector<TerminalCell> cells;
    // Combining marks and joined emoji sequences are rare; they live beside
    // the cells (column, code points after the first) instead of in each cell.
    std::vector<std::pair<int, std::u32string>> clusters;
    // The text went on into the next row because it reached the right edge
    // (an automatic wrap), not because the program ended the line: the two
    // rows are one line, joined again and re-wrapped when the width changes.
    bool wrapped = false;

    const std::u32string *clusterAt(int col) const
    {
        for (const auto &c : clusters) {
            if (c.first == col)
                return &c.second;
        }
        return nullptr;
    }
    void ensureWidth(int width)
    {
        if (int(cells.size()) < width)
            cells.resize(size_t(width));
    }
    void dropClustersIn(int startCol, int endCol)
    {
        if (clusters.empty())
            return;
        std::erase_if(clusters,
                      [&](const auto &c) { return c.first >= startCol && c.first < endCol; });
    }
};
