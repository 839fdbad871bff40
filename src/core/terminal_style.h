#pragma once

#include <QStringList>

// The text style every terminal is drawn with: size, line height as a factor
// of the font height, the main family and the fallback families, in order.
struct TerminalStyle
{
    double fontSize = 14;
    double lineHeight = 1.2;
    QString fontFamily = QStringLiteral("monospace");
    QStringList fallbackFamilies = {
        QStringLiteral("Menlo"),
        QStringLiteral("Monaco"),
        QStringLiteral("Consolas"),
        QStringLiteral("Liberation Mono"),
        QStringLiteral("Courier New"),
        QStringLiteral("Noto Sans Mono CJK SC"),
        QStringLiteral("Noto Sans Mono CJK TC"),
        QStringLiteral("Noto Sans Mono CJK KR"),
        QStringLiteral("Noto Sans Mono CJK JP"),
        QStringLiteral("Noto Sans Mono CJK HK"),
        QStringLiteral("Noto Color Emoji"),
        QStringLiteral("Noto Sans Symbols"),
        QStringLiteral("monospace"),
        QStringLiteral("sans-serif"),
    };

    TerminalStyle withFontSize(double size) const
    {
        TerminalStyle copy = *this;
        copy.fontSize = size;
        return copy;
    }
    bool operator==(const TerminalStyle &) const = default;
};
