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
