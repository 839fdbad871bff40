#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

// The platform's picker of one local folder, asked for from layers below the
// widgets (where a file arriving in the terminal is stored). The UI installs
// the real dialog; without one every request is answered as cancelled.
// Tests install canned answers.
class FolderPickPrompt
{
public:
    // The picked folder; empty when cancelled.
    using Handler = std::function<QCoro::Task<QString>(QString title)>;

    static QCoro::Task<QString> pickFolder(QString title);
    static void setHandler(Handler handler);
};
