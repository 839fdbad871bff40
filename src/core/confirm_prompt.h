#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// A yes/no question asked from layers below the widgets (trusting a host key
// that changed), put to the current UserPrompts: the UI's dialog, or without
// one the answer no, so nothing is ever trusted behind the user's back.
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
    static QCoro::Task<bool> ask(QString title, QString message, QString cancelText, QString okText,
                                 Risk risk = Risk::Ordinary);
};
