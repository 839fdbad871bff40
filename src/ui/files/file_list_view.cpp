/*
 * Turns mouse, keyboard and drop events on the list into signals and leaves the work on the files
 * to the receivers. A click is built from two events: the press stores its row and whether Ctrl or
 * Shift was held, and the release reports a click only when it ends on that same row. Events that
 * the list answers itself mostly bypass QListView, while ordinary presses, releases and other keys
 * still reach it for selection and scrolling.
 */
#include "ui/files/file_list_view.h"

#include "ui/files/file_item_delegate.h"
#include "ui/files/file_list_model.h"

#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

FileListView::FileListView(FileListModel *model, QWidget *parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("fileList"));
    setModel(model);
    // setItemDelegate does not take ownership, so the view is made the delegate's parent.
    setItemDelegate(new FileItemDelegate(this));
    // Every row has the same height: the view lays out 10,000 rows without
    // asking the delegate for each.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    viewport()->setAttribute(Qt::WA_Hover);
    setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
}

QRect FileListView::menuButtonRect(int row) const
{
    const QRect rect = visualRect(model()->index(row, 0));
    return rect.isValid() ? FileItemDelegate::menuButtonRect(rect) : QRect();
}

QList<int> FileListView::selectedRows() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    // The selection model gives the rows by selected range, not in list order, hence the sort
    // below.
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void FileListView::selectOnly(int row)
{
    const QModelIndex index = model()->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void FileListView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // Kept for the release. Another button or the empty part stores -1, which no valid row equals,
    // so such a press never becomes a click.
    m_pressedRow = event->button() == Qt::LeftButton && index.isValid() ? index.row() : -1;
    m_pressedPlain = !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
    const bool onMenu = index.isValid() && menuButtonRect(index.row()).contains(pos);
    if (event->button() == Qt::RightButton || (event->button() == Qt::LeftButton && onMenu)) {
        // The menu acts on the selection: a row outside it becomes the
        // selection, a row inside keeps the others.
        setFocus(Qt::MouseFocusReason);
        if (index.isValid() && !selectionModel()->isSelected(index))
            selectOnly(index.row());
        else if (index.isValid())
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        if (event->button() == Qt::RightButton)
            emit menuRequested(index.isValid() ? index.row() : -1,
                               event->globalPosition().toPoint());
        // QListView does not see this press: it would change the selection just settled, and could
        // begin a drag from the menu button. After a left press on the button the menu opens only
        // on release.
        return;
    }
    QListView::mousePressEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // The stored row is taken and cleared at once, so it serves one release. QListView handles the
    // release before any signal goes out, so receivers see the finished selection.
    const int pressed = std::exchange(m_pressedRow, -1);
    QListView::mouseReleaseEvent(event);
    // A press that started on another row (or outside) is no click.
    if (event->button() != Qt::LeftButton || !index.isValid() || index.row() != pressed)
        return;
    const QRect menu = menuButtonRect(index.row());
    if (menu.contains(pos)) {
        emit menuRequested(index.row(), viewport()->mapToGlobal(menu.bottomLeft()));
        return;
    }
    // Ctrl and Shift clicks only change the selection.
    if (m_pressedPlain && !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
        emit rowClicked(index.row());
}

void FileListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // The keys named here end in this function even when there is no row to act on; the rest, such
    // as the arrows, go on to QListView.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current.isValid())
            emit openRequested(current.row());
        return;
    case Qt::Key_Backspace:
        emit upRequested();
        return;
    case Qt::Key_Delete:
        // Delete looks at the selection, Enter and F2 at the current row; a Ctrl click can make
        // the two differ.
        if (!selectedRows().isEmpty())
            emit deleteRequested();
        return;
    case Qt::Key_F2:
        if (current.isValid())
            emit renameRequested(current.row());
        return;
    case Qt::Key_F5:
        emit refreshRequested();
        return;
    case Qt::Key_Menu: {
        // Without a current row the menu opens at the viewport's top left corner, for row -1.
        const QRect rect = visualRect(current);
        emit menuRequested(current.isValid() ? current.row() : -1,
                           viewport()->mapToGlobal(rect.isValid() ? rect.center() : QPoint()));
        return;
    }
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

QStringList FileListView::droppedPaths(const QDropEvent *event) const
{
    const QMimeData *mime = event->mimeData();
    if (!mime || !mime->hasUrls() || event->source() == this)
        return {};
    QStringList paths;
    for (const QUrl &url : mime->urls()) {
        // One URL that is not a local file refuses the whole drag, so a mixed drop is never taken
        // in part.
        if (!url.isLocalFile())
            return {};
        paths.append(url.toLocalFile());
    }
    return paths;
}

void FileListView::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedPaths(event).isEmpty()) {
        event->ignore();
        return;
    }
    // Copy is set even when the source proposes a move, so the source is not told to remove its
    // files after the drop.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (droppedPaths(event).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileListView::dropEvent(QDropEvent *event)
{
    // The paths are read again from the event, as nothing is stored while the drag moves.
    // QListView is bypassed, so the drop is not handed to the model.
    const QStringList paths = droppedPaths(event);
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit localPathsDropped(paths);
}

// QListView calls this once a press on a draggable row has moved far enough. Not calling the base
// version keeps it from starting a drag with the model's own data.
void FileListView::startDrag(Qt::DropActions)
{
    // The rows are remote: what a drop target needs (local files) is
    // fetched first, by the browser, which then starts the drag itself.
    emit dragOutRequested();
}
