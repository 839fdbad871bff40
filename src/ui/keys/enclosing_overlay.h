#pragma once

class OverlayEntry;
class QWidget;

// The overlay a widget is shown in. The key dialogs close their own overlay
// rather than whichever happens to be on top, so a late close can never take
// down an overlay opened over or after them.
class EnclosingOverlay
{
public:
    // The open overlay that holds widget, or nullptr.
    static OverlayEntry *of(const QWidget *widget);
    // Closes that overlay; false when widget is in none that is open.
    static bool close(const QWidget *widget);
};
