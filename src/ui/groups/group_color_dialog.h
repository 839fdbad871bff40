#pragma once

#include "core/group.h"

#include <QWidget>

class HsvColorPicker;
class QPushButton;

// Recolours one group: a colour picker started at the group's colour, with
// "取消" (nothing changes) and "确定" (store the picked colour). Runs in its
// own overlay above the group list.
class GroupColorDialog : public QWidget
{
    Q_OBJECT
public:
    explicit GroupColorDialog(GroupPtr group, QWidget *parent = nullptr);

    GroupPtr group() const { return m_group; }
    HsvColorPicker *picker() const { return m_picker; }
    // The colour "确定" would store.
    quint32 chosenColor() const { return m_chosen; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void cancel();
    void confirm();

    GroupPtr m_group;
    // The group's own colour until the picker is touched: a round trip
    // through the picker must not shift it.
    quint32 m_chosen;
    HsvColorPicker *m_picker;
    QPushButton *m_cancel;
    QPushButton *m_ok;
};
