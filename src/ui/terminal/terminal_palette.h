#pragma once

#include <QColor>
#include <QRgb>
#include <array>
#include <cstdint>

// The colours a terminal is drawn with. The 16 named colours are the first
// entries of the 256-colour table; the rest of the table is the standard
// 6x6x6 cube and grey ramp.
struct TerminalPalette
{
    QRgb cursor = 0;
    QRgb selection = 0;
    QRgb foreground = 0;
    // Default background; transparent so the window behind shows through.
    QRgb background = 0;
    std::array<QRgb, 16> ansi{};
    QRgb searchHitBackground = 0;
    QRgb searchHitBackgroundCurrent = 0;
    QRgb searchHitForeground = 0;

    static TerminalPalette standard();

    // A packed model colour (TerminalColor) as ARGB; `bold` brightens the
    // eight basic colours, as xterm does.
    QRgb resolve(uint32_t packed, bool bold) const;
    static QRgb cubeColor(int index);
};
