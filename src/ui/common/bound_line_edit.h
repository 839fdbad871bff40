#pragma once

#include <QLineEdit>

class TextController;

// A line edit that shows a TextController's text and writes the user's edits
// back to it, so controllers can read and reset the field without knowing
// the widget.
class BoundLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit BoundLineEdit(TextController *controller, QWidget *parent = nullptr);

    TextController *controller() const { return m_controller; }

private:
    TextController *m_controller;
};
