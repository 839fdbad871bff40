/*
 * Asks what to do about a remote file that changed while it was being edited, and returns the
 * choice to the awaiting coroutine. Each button stores its choice in the dialog and accepts it;
 * ask() reads the stored choice when the dialog finishes.
 */
#include "ui/files/edit_conflict_dialog.h"

#include "async/one_shot.h"
#include "core/translator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

EditConflictDialog::EditConflictDialog(const QString &remotePath, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("editConflictDialog"));
    setWindowTitle(i18n(QStringLiteral("服务器上的文件已改变")));
    auto *layout = new QVBoxLayout(this);
    // The path is appended after the translation, since only the fixed sentence is a translation
    // key.
    auto *message = new QLabel(i18n(QStringLiteral("打开之后，服务器上的文件被修改过:")) +
                                   QLatin1Char(' ') + remotePath,
                               this);
    message->setObjectName(QStringLiteral("editConflictMessage"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);
    auto *buttons = new QHBoxLayout;
    using Choice = RemoteFileEditor::ConflictChoice;
    const struct
    {
        const char *text;
        const char *objectName;
        Choice choice;
    } choices[] = {
        {"覆盖服务器上的文件", "editConflictOverwrite", Choice::Overwrite},
        {"使用服务器上的版本", "editConflictKeepServer", Choice::KeepServer},
        {"取消", "editConflictCancel", Choice::Cancel},
    };
    buttons->addStretch(1);
    for (const auto &c : choices) {
        auto *button = new QPushButton(i18n(QString::fromUtf8(c.text)), this);
        button->setObjectName(QString::fromLatin1(c.objectName));
        // Return must not overwrite someone else's change by accident.
        button->setAutoDefault(false);
        // Copied out of the table because the table is local to the constructor, while the click
        // handler runs long after it.
        const Choice choice = c.choice;
        connect(button, &QPushButton::clicked, this, [this, choice] {
            // Has to be stored before accept(), whose finished signal makes ask() read it.
            m_answer = choice;
            accept();
        });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
}

QCoro::Task<RemoteFileEditor::ConflictChoice> EditConflictDialog::ask(QWidget *parent,
                                                                      QString remotePath)
{
    using Choice = RemoteFileEditor::ConflictChoice;
    auto *dialog = new EditConflictDialog(remotePath, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Read in the dialog's own handler: an awaited signal would resume us
    // through a queued call, after the dialog deleted itself.
    auto answer = std::make_shared<OneShot<Choice>>();
    // The dialog result is ignored on purpose: Escape or closing the window leaves the stored
    // answer at its initial Cancel.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, answer](int) { answer->set(dialog->answer()); });
    // Covers a dialog deleted together with its parent, which would otherwise leave the coroutine
    // waiting. After a normal answer this is a second set(), so the first one has to win.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->set(Choice::Cancel); });
    dialog->open();
    co_return co_await answer->wait();
}
