#pragma once

#include "ui/common/bound_line_edit.h"

// The host search box: bound to the search text of the hosts controller,
// which filters the hosts table as the user types.
class Search : public BoundLineEdit
{
    Q_OBJECT
public:
    explicit Search(TextController *controller, QWidget *parent = nullptr);

private:
    void retranslate();
};
