/*
 * Sends each prompt either to its widget or to the defaults of UserPrompts, depending on whether
 * the bit of its part is set in m_parts. One shared instance holds the bits, so use() and drop()
 * act on the whole program, and a prompt checks its part at the moment it is called. The asking
 * methods are plain functions that return the task of whichever side they pick.
 */
#include "ui/notice/dialog_prompts.h"

#include "ui/dialogs/confirm_prompt_dialog.h"
#include "ui/dialogs/file_pick_dialog.h"
#include "ui/dialogs/folder_pick_dialog.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/text_input_dialog.h"
#include "ui/notice/toasts.h"

DialogPrompts &DialogPrompts::instance()
{
    static DialogPrompts prompts;
    return prompts;
}

void DialogPrompts::use(Part part)
{
    instance().m_parts |= bit(part);
    // Runs for each part with the same instance, so the parts can be switched on in any order.
    UserPrompts::install(&instance());
}

void DialogPrompts::useAlertsOver(QWidget *window)
{
    // Set before the bit, so the alert part is never on with its window still to come. The
    // QPointer turns null if the window is destroyed.
    instance().m_alertParent = window;
    use(Part::Alert);
}

void DialogPrompts::drop(Part part)
{
    // The instance stays installed and answers this part with the default from here on. With
    // Toasts (bit 0) and Alert (bit 1) on, m_parts is 3, and dropping Alert leaves 1.
    instance().m_parts &= ~bit(part);
}

void DialogPrompts::notify(Notice kind, const QString &title, const QString &message)
{
    const Part part = kind == Notice::Alert ? Part::Alert : Part::Toasts;
    if (!uses(part)) {
        defaults().notify(kind, title, message);
        return;
    }
    switch (kind) {
    case Notice::ToastSuccess:
        showToastSuccess(title, message);
        break;
    case Notice::ToastFail:
        showToastFail(title, message);
        break;
    case Notice::Alert:
        MessageBox::alert(m_alertParent, title, message);
        break;
    }
}

QCoro::Task<bool> DialogPrompts::confirm(QString title, QString message, QString cancelText,
                                         QString okText, ConfirmPrompt::Risk risk)
{
    if (!uses(Part::Confirm))
        return defaults().confirm(std::move(title), std::move(message), std::move(cancelText),
                                  std::move(okText), risk);
    return ConfirmPromptDialog::ask(std::move(title), std::move(message), std::move(cancelText),
                                    std::move(okText), risk);
}

QCoro::Task<std::optional<QStringList>> DialogPrompts::askText(QString title, QString message,
                                                               QList<TextInputPrompt::Field> fields)
{
    if (!uses(Part::TextInput))
        return defaults().askText(std::move(title), std::move(message), std::move(fields));
    return TextInputDialog::ask(std::move(title), std::move(message), std::move(fields));
}

QCoro::Task<QStringList> DialogPrompts::pickFiles(QString title)
{
    if (!uses(Part::FilePick))
        return defaults().pickFiles(std::move(title));
    return FilePickDialog::pick(std::move(title));
}

QCoro::Task<QString> DialogPrompts::pickFolder(QString title)
{
    if (!uses(Part::FolderPick))
        return defaults().pickFolder(std::move(title));
    return FolderPickDialog::pick(std::move(title));
}
