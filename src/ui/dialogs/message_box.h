#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

// Modal questions to the user without a nested event loop: the dialog is
// opened and the answer arrives later through a callback. Tests answer in
// advance with setNextAnswer, and then no dialog is shown at all.
class MessageBox
{
public:
    enum Answer
    {
        Cancel,
        Ok
    };

    using Callback = std::function<void(Answer)>;

    // A confirmation with a text button that dismisses (cancelText) and a
    // raised button that confirms (okText). The callback runs once.
    static QDialog *confirm(QWidget *parent, const QString &title, const QString &text,
                            const QString &cancelText, const QString &okText, Callback callback);

    // A security question: the dismissing button is the default, so Return
    // and Escape both refuse; the confirming button takes no keyboard focus
    // and is pressed only by a deliberate click. okText should name what is
    // trusted.
    static QDialog *confirmSecurity(QWidget *parent, const QString &title, const QString &text,
                                    const QString &refuseText, const QString &okText,
                                    Callback callback);

    // A message with one OK button; shown without waiting for it.
    static QDialog *alert(QWidget *parent, const QString &title, const QString &text,
                          Callback callback = {});

    // The next question is answered with this, immediately.
    static void setNextAnswer(Answer answer);
    static void clearNextAnswer();

    // The question currently open (nullptr when none), for tests that press
    // its buttons themselves.
    static QDialog *openDialog();

private:
    static QDialog *ask(QWidget *parent, const QString &title, const QString &text,
                        const QString &cancelText, const QString &okText, bool security,
                        Callback callback);
};
