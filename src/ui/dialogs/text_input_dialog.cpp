/*
 * Builds a dialog with one line edit per requested field and lets a coroutine wait for the typed
 * values. install() stores the window and selects this dialog for text prompts; ask() then creates
 * a self-deleting dialog over that window and suspends on a one-shot slot. The slot is filled by
 * the dialog's finished or destroyed signal, and the coroutine does not touch the dialog after it
 * resumes.
 */
#include "ui/dialogs/text_input_dialog.h"

#include "async/one_shot.h"
#include "core/translator.h"
#include "ui/notice/dialog_prompts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The window the prompts open over. If it is destroyed, the QPointer reads null and later dialogs
// open without a parent.
QPointer<QWidget> &parentWindow()
{
    static QPointer<QWidget> w;
    return w;
}

QPointer<TextInputDialog> &current()
{
    static QPointer<TextInputDialog> dialog;
    return dialog;
}

} // namespace

TextInputDialog::TextInputDialog(const QString &title, const QString &message,
                                 const QList<TextInputPrompt::Field> &fields, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("textInputDialog"));
    setWindowTitle(title);
    setMinimumWidth(360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setStyleSheet(QStringLiteral("font-size:16pt;font-weight:600;"));
    layout->addWidget(heading);
    auto *text = new QLabel(message, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    for (const TextInputPrompt::Field &field : fields) {
        auto *edit = new QLineEdit(field.initial, this);
        edit->setPlaceholderText(field.hint);
        if (field.hidden)
            edit->setEchoMode(QLineEdit::Password);
        layout->addWidget(edit);
        // Appended in the order of the fields, which values() depends on: its result at index i
        // belongs to field i.
        m_edits.append(edit);
    }
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel =
        buttons->addButton(i18n(QStringLiteral("取消")), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok =
        buttons->addButton(i18n(QStringLiteral("确定")), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Focus the first empty field: the password after a pre-filled user name.
    for (QLineEdit *edit : std::as_const(m_edits)) {
        if (edit->text().isEmpty()) {
            edit->setFocus();
            break;
        }
    }
}

// Returns one string per field exactly as typed, untrimmed and with empty ones included, so
// callers have to check for empty input themselves.
QStringList TextInputDialog::values() const
{
    QStringList values;
    for (const QLineEdit *edit : m_edits)
        values.append(edit->text());
    return values;
}

QCoro::Task<std::optional<QStringList>> TextInputDialog::ask(QString title, QString message,
                                                             QList<TextInputPrompt::Field> fields)
{
    auto *dialog = new TextInputDialog(title, message, fields, parentWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    current() = dialog;
    // The answer is read in the signal's own handler: an awaited signal would
    // resume through a queued call, after the dialog has deleted itself. A
    // dialog deleted unanswered (its window closed) counts as cancelled.
    auto answer = std::make_shared<OneShot<std::optional<QStringList>>>();
    // A dialog that was answered is destroyed later too, so set() is called twice for it. This
    // relies on the slot keeping its first value, the entered one, over the nullopt that follows.
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        answer->set(result == QDialog::Accepted ? std::optional(dialog->values()) : std::nullopt);
    });
    connect(dialog, &QObject::destroyed, [answer] { answer->set(std::nullopt); });
    dialog->open();
    co_return co_await answer->wait();
}

void TextInputDialog::install(QWidget *window)
{
    parentWindow() = window;
    DialogPrompts::use(DialogPrompts::Part::TextInput);
}

TextInputDialog *TextInputDialog::openDialog()
{
    return current();
}
