#pragma once

class OverlayEntry;
class QWidget;

// The open overlay that shows widget (widget sits somewhere inside its box),
// or nullptr when widget is not shown in an open overlay.
OverlayEntry *overlayOf(const QWidget *widget);

// Closes the overlay that shows widget. Dialogs close their own overlay this
// way rather than "whatever is on top", so a late or repeated action can
// never close an unrelated overlay. false when widget was not in one.
bool closeOwnOverlay(const QWidget *widget);

// True when the overlay that shows widget is the topmost one.
bool isTopmostOverlay(const QWidget *widget);
