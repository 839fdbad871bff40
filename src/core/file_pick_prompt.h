#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

// The platform's picker of one or more local files, asked for from layers
// below the widgets (the upload of a session). The UI installs the real
// dialog; without one every request is answered as cancelled. Tests install
// canned answers.
class FilePickPrompt
{
public:
    // The picked files in the picker's order; empty when cancelled.
    using Handler = std::function<QCoro::Task<QStringList>(QString title)>;

    static QCoro::Task<QStringList> pickFiles(QString title);
    static void setHandler(Handler handler);
};
