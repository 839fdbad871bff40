/*
 * Builds and opens the question dialogs and reports the answer through a callback. alert(),
 * confirm() and confirmSecurity() are thin fronts that end in ask(), which decides the layout, the
 * default button and the colours. A prepared answer, if there is one, is consumed by the next
 * ask() in place of a dialog. The answer and the open dialog are process-wide state kept in
 * function statics.
 */
#include "ui/dialogs/message_box.h"

#include "core/translator.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Empty means that a real dialog is shown. A value serves a single question: ask() resets it as
// soon as it has read it.
std::optional<MessageBox::Answer> &nextAnswer()
{
    static std::optional<MessageBox::Answer> answer;
    return answer;
}

QPointer<QDialog> &currentDialog()
{
    static QPointer<QDialog> dialog;
    return dialog;
}

} // namespace

void MessageBox::setNextAnswer(Answer answer)
{
    nextAnswer() = answer;
}
void MessageBox::clearNextAnswer()
{
    nextAnswer().reset();
}
QDialog *MessageBox::openDialog()
{
    return currentDialog().data();
}

QDialog *MessageBox::alert(QWidget *parent, const QString &title, const QString &text,
                           Callback callback)
{
    // The empty cancel text is what makes this an alert: ask() hides the button that has no text.
    // Escape still dismisses the dialog and reports Cancel.
    return confirm(parent, title, text, QString(), i18n(QStringLiteral("确定")),
                   std::move(callback));
}

QDialog *MessageBox::confirm(QWidget *parent, const QString &title, const QString &text,
                             const QString &cancelText, const QString &okText, Callback callback)
{
    return ask(parent, title, text, cancelText, okText, false, std::move(callback));
}

QDialog *MessageBox::confirmSecurity(QWidget *parent, const QString &title, const QString &text,
                                     const QString &refuseText, const QString &okText,
                                     Callback callback)
{
    return ask(parent, title, text, refuseText, okText, true, std::move(callback));
}

// Returns the open dialog, or nullptr when a prepared answer was used, so a caller has to test the
// result before touching it. The dialog deletes itself on closing, which limits how long the
// pointer may be kept.
QDialog *MessageBox::ask(QWidget *parent, const QString &title, const QString &text,
                         const QString &cancelText, const QString &okText, bool security,
                         Callback callback)
{
    if (nextAnswer()) {
        // Copied and reset before the callback is scheduled, so a second question asked from
        // within that callback does not receive the same answer again.
        const Answer answer = *nextAnswer();
        nextAnswer().reset();
        // Still asynchronous, as with a real dialog: callers must not rely on
        // the answer arriving before confirm returns.
        QTimer::singleShot(0, [callback, answer] {
            if (callback)
                callback(answer);
        });
        return nullptr;
    }

    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("confirmDialog"));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(security ? 520 : 340);
    // The raised button is the one Return presses: for a security question
    // that is the refusal, and the confirmation looks like a warning.
    const QString raised = security ? QStringLiteral("confirmCancel") : QStringLiteral("confirmOk");
    // A single arg() call replaces both %1 markers, so the normal and the hover colour go to the
    // same raised button.
    QString style =
        QStringLiteral("QDialog#confirmDialog { background: #22262b; }"
                       "QLabel { color: #e6e6e6; }"
                       "QLabel#confirmTitle { font-size: 16pt; font-weight: 600; }"
                       "QPushButton { padding: 6px 16px; border-radius: 4px; color: #90caf9;"
                       "  background: transparent; border: none; }"
                       "QPushButton:hover { background: rgba(255,255,255,0.08); }"
                       "QPushButton#%1 { background: #1e88e5; color: white; }"
                       "QPushButton#%1:hover { background: #2196f3; }")
            .arg(raised);
    // The id selector is more specific than the plain QPushButton rule, so its border wins over
    // the "border: none" above.
    if (security)
        style +=
            QStringLiteral("QPushButton#confirmOk { color: #ef9a9a; border: 1px solid #ef9a9a; }");
    dialog->setStyleSheet(style);

    auto *titleLabel = new QLabel(title, dialog);
    titleLabel->setObjectName(QStringLiteral("confirmTitle"));
    auto *textLabel = new QLabel(text, dialog);
    textLabel->setObjectName(QStringLiteral("confirmText"));
    textLabel->setWordWrap(true);
    auto *cancel = new QPushButton(cancelText, dialog);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    // An alert has nothing to cancel.
    cancel->setVisible(!cancelText.isEmpty());
    auto *ok = new QPushButton(okText, dialog);
    ok->setObjectName(QStringLiteral("confirmOk"));
    if (security) {
        // Neither Return (on the default or a focused button) nor Space may
        // reach the confirming button: only the pointer does.
        ok->setAutoDefault(false);
        ok->setFocusPolicy(Qt::NoFocus);
        cancel->setDefault(true);
        // Return presses a focused button before the default one, so the refusing button gets both
        // the focus and the default role.
        cancel->setFocus();
    } else {
        ok->setDefault(true);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(titleLabel);
    layout->addWidget(textLabel);
    layout->addLayout(buttons);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // One handler covers both buttons, Escape and closing the window, since they all end in
    // finished(). Whatever is not Accepted counts as Cancel.
    QObject::connect(dialog, &QDialog::finished, dialog, [callback](int result) {
        if (callback)
            callback(result == QDialog::Accepted ? Ok : Cancel);
    });
    // Replaces the previous dialog if two questions are open at once; openDialog() then reports
    // the newer one.
    currentDialog() = dialog;
    dialog->open();
    return dialog;
}
