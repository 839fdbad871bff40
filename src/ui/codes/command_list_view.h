#pragma once

#include <QListView>

class CommandListModel;
class HostStorage;

// The saved commands as rows of name over statement (at most two lines); the
// row under the pointer is darkened. Shown in the terminal's side panel and on
// the snippets page.
class CommandListView : public QListView
{
    Q_OBJECT
public:
    explicit CommandListView(HostStorage *storage, QWidget *parent = nullptr);

    CommandListModel *commandModel() const { return m_model; }
    // The row under the pointer, -1 for none.
    int hoverIndex() const { return m_hoverIndex; }
    // Where row is drawn, in the viewport's coordinates.
    QRect rowRect(int row) const;

signals:
    void commandClicked(int row);
    void hoverIndexChanged(int row);

protected:
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void setHoverIndex(int row);

    CommandListModel *m_model;
    int m_hoverIndex = -1;
};
