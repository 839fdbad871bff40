#pragma once

#include <QListView>
#include <QStringList>

class FileListModel;

// The list of one remote folder, with a selection of many rows (Ctrl and
// Shift with the mouse or the arrow keys). A plain left click on a row
// reports the row; a click on a row's menu button or a right click asks for
// the menu of the selection. The keyboard: Enter opens the current row,
// Backspace goes up, Delete, F2 and F5 ask to delete, rename and list again.
// Local files dropped onto the list are reported by path; a drag out of it
// is asked for and started by whoever can fetch the files (startFileDrag).
class FileListView : public QListView
{
    Q_OBJECT
public:
    explicit FileListView(FileListModel *model, QWidget *parent = nullptr);

    // The menu button of a row in viewport coordinates (empty when the row
    // is not laid out).
    QRect menuButtonRect(int row) const;
    // The selected rows in list order.
    QList<int> selectedRows() const;
    // Makes the row the only selected one and the current one.
    void selectOnly(int row);

signals:
    void rowClicked(int row);
    // globalPos: where the menu opens. row is -1 on the empty part of the
    // list (a menu for the folder itself).
    void menuRequested(int row, const QPoint &globalPos);
    void openRequested(int row);
    void upRequested();
    void deleteRequested();
    void renameRequested(int row);
    void refreshRequested();
    // Local files and folders dropped from outside (absolute paths).
    void localPathsDropped(const QStringList &paths);
    // The pointer left the selected rows with the button down.
    void dragOutRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    // The local paths a drag from outside offers; empty when it offers
    // anything else or comes from this list.
    QStringList droppedPaths(const QDropEvent *event) const;

    int m_pressedRow = -1;
    bool m_pressedPlain = false;
};
