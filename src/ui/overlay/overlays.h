#pragma once

#include "ui/overlay/overlay_entry.h"

#include <QList>

class QWidget;

// The overlays shown, oldest first; the newest is on top and last.
QList<OverlayEntry *> overlayEntries();

// Shows child in a new overlay above everything in the window that holds
// context. height and width are the box's size in logical pixels.
OverlayEntry *showOverlay(QWidget *context, QWidget *child, int height, bool showClose = true,
                          int width = 300);

// Removes that entry from the list and from the window; unknown entries are
// ignored.
void removeOverlay(OverlayEntry *entry);
// The dialogs close themselves this way.
void removeLastOverlay();

// The open overlay that shows widget (widget sits somewhere inside its box),
// or nullptr when it is in none.
OverlayEntry *overlayOf(const QWidget *widget);

// Dialogs close the overlay they sit in rather than whatever is on top, so a
// late timer or a repeated action never closes an unrelated overlay. false
// when widget is in no open overlay.
bool closeOwnOverlay(const QWidget *widget);

// Whether the overlay that shows widget is the topmost one.
bool isTopmostOverlay(const QWidget *widget);
