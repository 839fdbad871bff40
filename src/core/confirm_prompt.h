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
    enum class Risk
    {
        // Return confirms, Escape declines.
        Ordinary,
        // A careless yes lets an impostor in: Return and Escape decline, and
        // only a click on okText (which names what is trusted) confirms.
        Security
    };

    // True only when the user chose okText.
    using Handler = std::function<QCoro::Task<bool>(QString title, QString message,
                                                    QString cancelText, QString okText, Risk risk)>;

    static QCoro::Task<bool> ask(QString title, QString message, QString cancelText, QString okText,
                                 Risk risk = Risk::Ordinary);
    static void setHandler(Handler handler);
};
