#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The platform's picker of one local folder, asked for from layers below the
// widgets (where a file arriving in the terminal is stored), put to the
// current UserPrompts: the UI's dialog, or without one an answer as
// cancelled.
class FolderPickPrompt
{
public:
    // The picked folder; empty when cancelled.
    static QCoro::Task<QString> pickFolder(QString title);
};
