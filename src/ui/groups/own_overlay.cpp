/*
 * Finds the overlay around a widget by climbing its parent chain, and bases both closing and the
 * topmost test on that lookup.
 */
#include "ui/groups/own_overlay.h"

#include "ui/overlay/overlay_entry.h"
#include "ui/overlay/overlays.h"

OverlayEntry *overlayOf(const QWidget *widget)
{
    for (QWidget *ancestor = widget ? widget->parentWidget() : nullptr; ancestor;
         ancestor = ancestor->parentWidget()) {
        // The nearest entry decides: if overlayEntries() does not list it, the climb ends with
        // nullptr.
        if (auto *entry = qobject_cast<OverlayEntry *>(ancestor))
            return overlayEntries().contains(entry) ? entry : nullptr;
    }
    return nullptr;
}

bool closeOwnOverlay(const QWidget *widget)
{
    OverlayEntry *entry = overlayOf(widget);
    if (!entry)
        return false;
    removeOverlay(entry);
    return true;
}

bool isTopmostOverlay(const QWidget *widget)
{
    OverlayEntry *entry = overlayOf(widget);
    const QList<OverlayEntry *> open = overlayEntries();
    return entry && !open.isEmpty() && open.last() == entry;
}
