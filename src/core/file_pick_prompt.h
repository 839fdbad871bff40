#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// The platform's picker of one or more local files, asked for from layers
// below the widgets (the upload of a session), put to the current
// UserPrompts: the UI's dialog, or without one an answer as cancelled.
class FilePickPrompt
{
public:
    // The picked files in the picker's order; empty when cancelled.
    static QCoro::Task<QStringList> pickFiles(QString title);
};
