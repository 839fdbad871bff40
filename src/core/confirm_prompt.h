#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

// A yes/no question asked from layers below the widgets (trusting a host key
// that changed). The UI installs a real dialog; without one every question is
// answered no, so nothing is ever trusted behind the user's back. Tests
// install canned answers.
class ConfirmPrompt
{
public:
    // True only when the user chose okText.
    using Handler = std::function<QCoro::Task<bool>(QString title, QString message,
                                                    QString cancelText, QString okText)>;

    static QCoro::Task<bool> ask(QString title, QString message, QString cancelText,
                                 QString okText);
    static void setHandler(Handler handler);
};
