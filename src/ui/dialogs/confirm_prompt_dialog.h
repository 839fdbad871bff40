#pragma once

#include "core/confirm_prompt.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// Answers the ConfirmPrompt seam with a MessageBox confirmation over the main
// window: the question is awaited without a nested event loop.
class ConfirmPromptDialog
{
public:
    static QCoro::Task<bool> ask(QString title, QString message, QString cancelText, QString okText,
                                 ConfirmPrompt::Risk risk);

    // Makes this dialog the one behind ConfirmPrompt, over the given window.
    static void install(QWidget *window);
};
