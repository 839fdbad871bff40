#pragma once

#include "core/user_prompts.h"

#include <functional>

// Canned answers for what the code under test asks of the user. Set the
// handler of an operation and it answers; one left empty goes to the prompts
// that were current when these took over (the safe defaults, or the
// application's dialogs).
class TestPrompts final : public UserPrompts
{
public:
    using NoticeHandler = std::function<void(const QString &title, const QString &message)>;
    using ConfirmHandler =
        std::function<QCoro::Task<bool>(QString title, QString message, QString cancelText,
                                        QString okText, ConfirmPrompt::Risk risk)>;
    using TextInputHandler = std::function<QCoro::Task<std::optional<QStringList>>(
        QString title, QString message, QList<TextInputPrompt::Field> fields)>;
    using FilePickHandler = std::function<QCoro::Task<QStringList>(QString title)>;
    using FolderPickHandler = std::function<QCoro::Task<QString>(QString title)>;

    // The one instance, installed. When other prompts were installed since
    // (the application's dialogs at its start), those answered everything:
    // the handlers set before are forgotten and the new prompts are where
    // unset operations go.
    static TestPrompts &take();

    NoticeHandler onToastSuccess;
    NoticeHandler onToastFail;
    NoticeHandler onAlert;
    ConfirmHandler onConfirm;
    TextInputHandler onTextInput;
    FilePickHandler onFilePick;
    FolderPickHandler onFolderPick;

    void notify(Notice kind, const QString &title, const QString &message) override;
    QCoro::Task<bool> confirm(QString title, QString message, QString cancelText, QString okText,
                              ConfirmPrompt::Risk risk) override;
    QCoro::Task<std::optional<QStringList>> askText(QString title, QString message,
                                                    QList<TextInputPrompt::Field> fields) override;
    QCoro::Task<QStringList> pickFiles(QString title) override;
    QCoro::Task<QString> pickFolder(QString title) override;

private:
    void forget();

    UserPrompts *m_fallback = nullptr;
};
