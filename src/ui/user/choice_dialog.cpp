/*
 * Asks a question through a modal dialog built from a list of choices and hands the key of the
 * answer to a callback. One shared string starts as the cancel key, a button click overwrites it,
 * and the dialog's finished signal delivers it. Two function-local statics hold what outlasts a
 * call: an answer set in advance, which ask uses up instead of building a dialog, and a guarded
 * pointer to the latest dialog.
 */
#include "ui/user/choice_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace {

// Holds at most one answer: setting a second one before a question comes replaces the first.
std::optional<QString> &nextChoice()
{
    static std::optional<QString> choice;
    return choice;
}

// The QPointer turns null by itself once WA_DeleteOnClose has destroyed the dialog, so no code
// clears it.
QPointer<QDialog> &currentDialog()
{
    static QPointer<QDialog> dialog;
    return dialog;
}

} // namespace

void ChoiceDialog::setNextChoice(const QString &key)
{
    nextChoice() = key;
}

QDialog *ChoiceDialog::openDialog()
{
    return currentDialog();
}

QDialog *ChoiceDialog::ask(QWidget *parent, const QString &title, const QString &text,
                           const QList<Choice> &choices, const QString &cancelKey,
                           Callback callback)
{
    if (nextChoice()) {
        // Copied before the reset, which destroys the stored string; the reset makes the answer
        // serve one question only.
        const QString key = *nextChoice();
        nextChoice().reset();
        // Still asynchronous, as with the real dialog.
        QTimer::singleShot(0, [callback, key] {
            if (callback)
                callback(key);
        });
        return nullptr;
    }
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("choiceDialog"));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(460);
    dialog->setStyleSheet(
        QStringLiteral("QDialog#choiceDialog { background: #22262b; }"
                       "QLabel { color: #e6e6e6; }"
                       "QLabel#choiceTitle { font-size: 16pt; font-weight: 600; }"
                       "QPushButton { padding: 6px 16px; border-radius: 4px; color: #90caf9;"
                       "  background: transparent; border: none; }"
                       "QPushButton:hover { background: rgba(255,255,255,0.08); }"
                       "QPushButton:default { background: #1e88e5; color: white; }"));
    auto *titleLabel = new QLabel(title, dialog);
    titleLabel->setObjectName(QStringLiteral("choiceTitle"));
    auto *textLabel = new QLabel(text, dialog);
    textLabel->setObjectName(QStringLiteral("choiceText"));
    textLabel->setWordWrap(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    // The answer is given once, whichever way the dialog ends.
    auto chosen = std::make_shared<QString>(cancelKey);
    for (qsizetype i = 0; i < choices.size(); ++i) {
        auto *button = new QPushButton(choices[i].text, dialog);
        button->setObjectName(choices[i].key);
        // With three choices only i == 2 becomes the default; an empty list adds no button and
        // leaves just the cancel key.
        button->setDefault(i == choices.size() - 1);
        buttons->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, chosen, key = choices[i].key] {
                             *chosen = key;
                             // accept emits finished, whose handler reads chosen, so the key has
                             // to be stored first.
                             dialog->accept();
                         });
    }
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(titleLabel);
    layout->addWidget(textLabel);
    layout->addLayout(buttons);
    QObject::connect(dialog, &QDialog::finished, dialog, [callback, chosen](int) {
        if (callback)
            callback(*chosen);
    });
    currentDialog() = dialog;
    dialog->open();
    return dialog;
}
