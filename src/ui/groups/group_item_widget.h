#pragma once

#include "core/group.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class HostsLogic;
class QLabel;
class QToolButton;

// One entry of the group list: the group's colour, its name and how many
// hosts it holds. A click filters the hosts table by the group and closes the
// list. Editable entries also offer: recolour (click on the circle), rename
// (double click on the name) and delete (the icon at the right end).
class GroupItemWidget : public QWidget
{
    Q_OBJECT
public:
    GroupItemWidget(GroupPtr group, bool editable, QWidget *parent = nullptr);

    GroupPtr group() const { return m_group; }
    bool editable() const { return m_editable; }
    bool isHovered() const { return m_hovered; }

    // Children tests and callers look up: "groupCircle", "groupName",
    // "groupHostCount", "groupDelete" (only when editable).
    QWidget *circle() const { return m_circle; }
    QLabel *nameLabel() const { return m_name; }
    QLabel *hostCountLabel() const { return m_hostCount; }
    QToolButton *deleteButton() const { return m_delete; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    enum class Part
    {
        Entry,
        Circle,
        Name
    };
    Part partAt(const QPoint &position) const;
    void elideName();

    void choose();
    void recolour();
    void rename();
    void remove();

    GroupPtr m_group;
    bool m_editable;
    QPointer<HostsLogic> m_logic;
    bool m_hovered = false;
    bool m_pressed = false;
    Part m_pressedPart = Part::Entry;
    // A click on an editable name waits this long for a second one.
    QTimer m_nameClick;

    QWidget *m_circle;
    QLabel *m_name;
    QLabel *m_hostCount;
    QToolButton *m_delete = nullptr;
};
