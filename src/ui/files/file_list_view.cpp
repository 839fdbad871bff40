/*
 * Turns a left press and release on one row into rowClicked or menuRequested. The press handler
 * remembers the row, and the release handler compares it with the row under the pointer, then
 * tests the release position against the delegate's button area.
 */
#include "ui/files/file_list_view.h"

#include "ui/files/file_item_delegate.h"
#include "ui/files/file_list_model.h"

#include <QMouseEvent>

FileListView::FileListView(FileListModel *model, QWidget *parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("fileList"));
    setModel(model);
    setItemDelegate(new FileItemDelegate(this));
    // Every row has the same height: the view lays out 10,000 rows without
    // asking the delegate for each.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setAttribute(Qt::WA_Hover);
    setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
}

QRect FileListView::menuButtonRect(int row) const
{
    // A row outside the model gives an invalid index and so an invalid rectangle, which becomes
    // the empty result.
    const QRect rect = visualRect(model()->index(row, 0));
    return rect.isValid() ? FileItemDelegate::menuButtonRect(rect) : QRect();
}

void FileListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Any other button, or a press below the last row, stores -1 and so cancels a pending click.
    m_pressedRow = event->button() == Qt::LeftButton && index.isValid() ? index.row() : -1;
    QListView::mousePressEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // Read and cleared in one step, so each press serves at most one release. A press on row 3
    // released on row 4 reports nothing.
    const int pressed = std::exchange(m_pressedRow, -1);
    QListView::mouseReleaseEvent(event);
    // A press that started on another row (or outside) is no click.
    if (event->button() != Qt::LeftButton || !index.isValid() || index.row() != pressed)
        return;
    const QRect menu = menuButtonRect(index.row());
    if (menu.contains(pos)) {
        // Row rectangles are in viewport coordinates, so the viewport does the mapping, not the
        // view.
        emit menuRequested(index.row(), viewport()->mapToGlobal(menu.bottomLeft()));
        return;
    }
    emit rowClicked(index.row());
}
