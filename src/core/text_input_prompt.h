#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// A modal dialog with a title, a message and text fields, asked for from
// layers below the widgets (the credentials dialog of a session, the
// keyboard-interactive password). The UI installs the real dialog; without
// one every request is answered as cancelled. Tests install canned answers.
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
    using Handler = std::function<QCoro::Task<std::optional<QStringList>>(
        QString title, QString message, QList<Field> fields)>;

    static QCoro::Task<std::optional<QStringList>> ask(QString title, QString message,
                                                       QList<Field> fields);
    static void setHandler(Handler handler);
};
