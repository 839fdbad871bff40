#pragma once

#include "core/user_prompts.h"

#include <QPointer>
#include <QWidget>

// The real toasts and dialogs behind UserPrompts. Each part is switched on by
// what sets it up (the toasts at start, the alert's window, each dialog's
// install) and makes these the current prompts; a part not switched on gives
// the safe default, as before the widgets were there.
class DialogPrompts final : public UserPrompts
{
public:
    enum class Part
    {
        Toasts,
        Alert,
        Confirm,
        TextInput,
        FilePick,
        FolderPick
    };

    // Switches the part on and installs these prompts.
    static void use(Part part);
    // Alerts are shown over this window from now on.
    static void useAlertsOver(QWidget *window);
    // Switches the part off again (the window going away).
    static void drop(Part part);

    void notify(Notice kind, const QString &title, const QString &message) override;
    QCoro::Task<bool> confirm(QString title, QString message, QString cancelText, QString okText,
                              ConfirmPrompt::Risk risk) override;
    QCoro::Task<std::optional<QStringList>> askText(QString title, QString message,
                                                    QList<TextInputPrompt::Field> fields) override;
    QCoro::Task<QStringList> pickFiles(QString title) override;
    QCoro::Task<QString> pickFolder(QString title) override;

private:
    static DialogPrompts &instance();
    bool uses(Part part) const { return m_parts & bit(part); }
    static unsigned bit(Part part) { return 1u << unsigned(part); }

    unsigned m_parts = 0;
    QPointer<QWidget> m_alertParent;
};
