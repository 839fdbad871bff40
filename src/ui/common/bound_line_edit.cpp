#include "ui/common/bound_line_edit.h"

#include "core/text_controller.h"

BoundLineEdit::BoundLineEdit(TextController *controller, QWidget *parent)
    : QLineEdit(parent)
    , m_controller(controller)
{
    setText(controller->text());
    connect(this, &QLineEdit::textEdited, controller, &TextController::setText);
    // Only a text that differs is written back, so the cursor stays where the
    // user is typing.
    connect(controller, &TextController::textChanged, this, [this](const QString &text) {
        if (this->text() != text)
            setText(text);
    });
}
