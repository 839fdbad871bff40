#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

// A question with several ways out (keep or remove the data, merge or start
// empty or cancel), each a button named by the caller. Opened without a
// nested event loop: the chosen button's key arrives through the callback,
// the cancel key when the dialog is closed otherwise (Escape). Tests answer
// in advance with setNextChoice, and then no dialog is shown at all.
class ChoiceDialog
{
public:
    struct Choice
    {
        QString key;  // object name of its button, and what the callback gets
        QString text; // the button's label
    };
    using Callback = std::function<void(const QString &key)>;

    // The last choice is the default one Return presses; cancelKey is what
    // Escape and closing the window answer.
    static QDialog *ask(QWidget *parent, const QString &title, const QString &text,
                        const QList<Choice> &choices, const QString &cancelKey, Callback callback);

    static void setNextChoice(const QString &key);
    // The dialog currently open, nullptr when none.
    static QDialog *openDialog();
};
