#pragma once

#include <QLineEdit>

class TextController;

// The host search box: bound to the search text of the hosts controller,
// which filters the hosts table as the user types.
class Search : public QLineEdit
{
    Q_OBJECT
public:
    explicit Search(TextController *controller, QWidget *parent = nullptr);

private:
    void retranslate();
};
