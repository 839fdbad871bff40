#pragma once

#include "core/group.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// The changes the group widgets make to the stored groups, with the checks
// and notices the user sees. Each finds HostStorage in the registry when it
// runs, so a widget that started it may be gone by then.
class GroupEditor
{
public:
    // Stores a new group named enteredName (trimmed) in that colour. nullptr
    // after telling the user why not (empty or already used name, or the
    // store refused the write).
    static GroupPtr add(const QString &enteredName, quint32 color);

    // Asks for a new name and stores it. The group is taken by value: the
    // list it was chosen from is closed while the question is open.
    static QCoro::Task<> rename(GroupPtr group);

    // Stores the group in a new colour (also when unchanged: a confirmed
    // recolour counts as an edit).
    static void recolour(const GroupPtr &group, quint32 color);

    // Asks whether to delete the group; on OK its hosts move to no group and
    // the group goes.
    static void confirmDelete(GroupPtr group, QWidget *dialogParent);

    // Whether group is still the stored record (not replaced or deleted
    // while a dialog was open). Saving a stale record would bring it back.
    static bool isStored(const GroupPtr &group);
};
