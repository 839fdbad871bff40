#pragma once

#include <QColor>

// Colours of a title-bar button: icon, and background at rest, under the
// pointer and while pressed.
struct WindowButtonColors
{
    QColor icon;
    QColor background;
    QColor backgroundHover;
    QColor backgroundPressed;
};

// Minimise and maximise: white on clear, grey under the pointer.
inline const WindowButtonColors buttonColors{Qt::white, Qt::transparent, QColor(255, 255, 255, 36),
                                             QColor(255, 255, 255, 56)};
// Close: white on clear, red under the pointer, darker red while pressed.
inline const WindowButtonColors closeButtonColors{
    Qt::white, Qt::transparent, QColor::fromRgba(0xFFD32F2F), QColor::fromRgba(0xFFB71C1C)};
