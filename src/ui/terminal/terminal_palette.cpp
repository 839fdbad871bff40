/*
 * Supplies the default colours and turns a cell's packed colour into ARGB. resolve() gives direct
 * RGB full alpha, takes indices below 16 from the ansi table and leaves higher ones to
 * cubeColor(). Anything else becomes the foreground, so a caller must handle a default background
 * itself.
 */
#include "ui/terminal/terminal_palette.h"

#include "vt/terminal_cell.h"

TerminalPalette TerminalPalette::standard()
{
    TerminalPalette p;
    p.cursor = 0xAAAEAFAD;
    p.selection = 0xAAAEAFAD;
    p.foreground = 0xFFCCCCCC;
    p.background = 0x00000000;
    p.ansi = {
        0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC,
        0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
        0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF,
    };
    p.searchHitBackground = 0xFFFFFF2B;
    p.searchHitBackgroundCurrent = 0xFF31FF26;
    p.searchHitForeground = 0xFF000000;
    return p;
}

QRgb TerminalPalette::cubeColor(int index)
{
    // Grey runs from 8 at index 232 to 238 at 255.
    if (index >= 232) {
        const int level = 8 + (index - 232) * 10;
        return qRgb(level, level, level);
    }
    // Index 208 gives 192 = 5*36 + 2*6 + 0, hence the levels 255, 135 and 0.
    const int i = index - 16;
    auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
    return qRgb(level(i / 36), level((i / 6) % 6), level(i % 6));
}

QRgb TerminalPalette::resolve(uint32_t packed, bool bold) const
{
    if (TerminalColor::isRgb(packed))
        return 0xFF000000u | TerminalColor::rgbValue(packed);
    if (TerminalColor::isIndexed(packed)) {
        int index = TerminalColor::index(packed);
        if (bold && index < 8)
            index += 8;
        return index < 16 ? ansi[size_t(index)] : cubeColor(index);
    }
    return foreground;
}
