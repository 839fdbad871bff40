#pragma once

#include <QListView>

class FileListModel;

// The list of one remote folder. A left click on a row's menu button asks
// for the row's menu; a left click anywhere else on a row reports the row.
class FileListView : public QListView
{
    Q_OBJECT
public:
    explicit FileListView(FileListModel *model, QWidget *parent = nullptr);

    // The menu button of a row in viewport coordinates (empty when the row
    // is not laid out).
    QRect menuButtonRect(int row) const;

signals:
    void rowClicked(int row);
    // globalPos: where the menu opens (below the button).
    void menuRequested(int row, const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_pressedRow = -1;
};
