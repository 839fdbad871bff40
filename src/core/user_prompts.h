#pragma once

#include "core/confirm_prompt.h"
#include "core/text_input_prompt.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Everything layers below the widgets ask of the user or tell them, as one
// interface: toasts and alerts, a yes/no question, text fields, and the
// platform's file and folder pickers. One instance is current; the UI
// installs the real toasts and dialogs at start, a test (or a part of the
// window that asks on its own) installs its own. Without one, safe defaults
// answer: notices become diagnostic lines, every question is answered no and
// every request cancelled, so nothing is trusted behind the user's back.
class UserPrompts
{
public:
    enum class Notice
    {
        ToastSuccess,
        ToastFail,
        // Shown without waiting for the user to dismiss it.
        Alert,
    };

    virtual ~UserPrompts() = default;

    virtual void notify(Notice kind, const QString &title, const QString &message) = 0;
    // True only when the user chose okText.
    virtual QCoro::Task<bool> confirm(QString title, QString message, QString cancelText,
                                      QString okText, ConfirmPrompt::Risk risk) = 0;
    // The entered values in field order, or nothing when cancelled.
    virtual QCoro::Task<std::optional<QStringList>>
    askText(QString title, QString message, QList<TextInputPrompt::Field> fields) = 0;
    // The picked files in the picker's order; empty when cancelled.
    virtual QCoro::Task<QStringList> pickFiles(QString title) = 0;
    // The picked folder; empty when cancelled.
    virtual QCoro::Task<QString> pickFolder(QString title) = 0;

    // The installed instance, or the safe defaults.
    static UserPrompts &current();
    // Not owned; it must outlive its being current. nullptr restores the
    // safe defaults.
    static void install(UserPrompts *prompts);
    // The safe defaults themselves, for an implementation that answers only
    // some requests.
    static UserPrompts &defaults();
};
