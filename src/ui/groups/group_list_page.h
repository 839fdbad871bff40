#pragma once

#include <QList>
#include <QWidget>

class GroupItemWidget;
class QScrollArea;
class QVBoxLayout;

// The content of the group list overlay: "全部" (every host) first, then one
// editable entry per stored group in stored order. Rebuilt whenever the
// groups or hosts change while it is shown, so counts and colours stay true.
class GroupListPage : public QWidget
{
    Q_OBJECT
public:
    // White at 38 % opacity, the colour of the "all hosts" entry.
    static constexpr quint32 allHostsColor = 0x61FFFFFF;

    explicit GroupListPage(QWidget *parent = nullptr);

    // The entries shown, top to bottom.
    QList<GroupItemWidget *> items() const { return m_items; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    QScrollArea *m_scroll;
    QVBoxLayout *m_list;
    QList<GroupItemWidget *> m_items;
};
