/*
 * Finds the open overlay around a widget by climbing its parent chain, beginning with the widget
 * itself, and removes only that one.
 */
#include "ui/keys/enclosing_overlay.h"

#include "ui/overlay/overlays.h"

#include <QWidget>

// A null widget skips the loop and yields nullptr.
OverlayEntry *EnclosingOverlay::of(const QWidget *widget)
{
    const QList<OverlayEntry *> open = overlayEntries();
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        for (OverlayEntry *entry : open) {
            if (entry == w)
                return entry;
        }
    }
    return nullptr;
}

bool EnclosingOverlay::close(const QWidget *widget)
{
    OverlayEntry *entry = of(widget);
    if (!entry)
        return false;
    removeOverlay(entry);
    return true;
}
