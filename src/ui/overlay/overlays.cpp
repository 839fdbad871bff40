/*
 * Keeps the open overlays in one list, in the order they were shown, and does the adding and
 * removing. Entries are held as QPointers because a window may destroy its overlays without
 * telling the list; dropDead clears such leftovers before the list is read or searched.
 */
#include "ui/overlay/overlays.h"

#include <QPointer>
#include <QWidget>

namespace {

QList<QPointer<OverlayEntry>> &entries()
{
    static QList<QPointer<OverlayEntry>> list;
    return list;
}

void dropDead()
{
    entries().removeIf([](const QPointer<OverlayEntry> &entry) { return entry.isNull(); });
}

} // namespace

QList<OverlayEntry *> overlayEntries()
{
    dropDead();
    QList<OverlayEntry *> list;
    for (const QPointer<OverlayEntry> &entry : std::as_const(entries()))
        list.append(entry.data());
    return list;
}

OverlayEntry *showOverlay(QWidget *context, QWidget *child, int height, bool showClose, int width)
{
    // Without a context there is no window, and the entry becomes a top-level widget.
    QWidget *window = context ? context->window() : nullptr;
    auto *entry = new OverlayEntry(window, child, height, showClose, width);
    entries().append(entry);
    return entry;
}

void removeOverlay(OverlayEntry *entry)
{
    dropDead();
    const qsizetype index = entries().indexOf(entry);
    // A second removal of the same entry stops here before the pointer is used. Null stops here
    // too, since dropDead has just removed the null entries.
    if (index < 0)
        return;
    entries().removeAt(index);
    entry->hide();
    entry->deleteLater();
}

void removeLastOverlay()
{
    const QList<OverlayEntry *> list = overlayEntries();
    if (!list.isEmpty())
        removeOverlay(list.last());
}

OverlayEntry *overlayOf(const QWidget *widget)
{
    for (QWidget *ancestor = widget ? widget->parentWidget() : nullptr; ancestor;
         ancestor = ancestor->parentWidget()) {
        // The search ends at the nearest entry. One already removed but still awaiting deletion is
        // no longer in the list and gives nullptr.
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
    // With A opened before B, a widget in A gets false until B is removed.
    return entry && !open.isEmpty() && open.last() == entry;
}
