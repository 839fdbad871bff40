#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A modal dialog with a title, a message and text fields, asked for from
// layers below the widgets (the credentials dialog of a session, the
// keyboard-interactive password), put to the current UserPrompts: the UI's
// dialog, or without one an answer as cancelled.
class TextInputPrompt
{
public:
    struct Field
    {
        QString initial;
        QString hint;
        bool hidden = false;
    };

    // The entered values in field order, or nothing when cancelled.
    static QCoro::Task<std::optional<QStringList>> ask(QString title, QString message,
                                                       QList<Field> fields);
};
