/*
 * Asks the user what to do about a file name that is already taken and returns the answer as a
 * task to await. ask() opens the dialog without blocking and waits on a OneShot that the dialog's
 * signals fill. A button goes through choose(), which stores m_answer before the dialog finishes;
 * closing the dialog finishes it too, with m_answer still at its default.
 */
#include "ui/files/transfer_conflict_dialog.h"

#include "async/one_shot.h"
#include "core/translator.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

TransferConflictDialog::TransferConflictDialog(const QString &name, bool remote, QWidget *parent)
    : QDialog(parent)
    , m_forAll(new QCheckBox(i18n(QStringLiteral("对之后的冲突都这样处理")), this))
{
    setObjectName(QStringLiteral("transferConflictDialog"));
    setWindowTitle(i18n(QStringLiteral("文件已存在")));
    auto *layout = new QVBoxLayout(this);
    auto *message = new QLabel((remote ? i18n(QStringLiteral("服务器上已有同名文件:"))
                                       : i18n(QStringLiteral("下载文件夹中已有同名文件:"))) +
                                   QLatin1Char(' ') + name,
                               this);
    message->setObjectName(QStringLiteral("conflictMessage"));
    message->setWordWrap(true);
    layout->addWidget(message);
    m_forAll->setObjectName(QStringLiteral("conflictForAll"));
    layout->addWidget(m_forAll);
    auto *buttons = new QHBoxLayout;
    const struct
    {
        const char *text;
        const char *objectName;
        FileTransfers::ConflictChoice choice;
    } choices[] = {
        {"替换", "conflictReplace", FileTransfers::ConflictChoice::Replace},
        {"跳过", "conflictSkip", FileTransfers::ConflictChoice::Skip},
        {"保留两者", "conflictKeepBoth", FileTransfers::ConflictChoice::KeepBoth},
    };
    buttons->addStretch(1);
    for (const auto &c : choices) {
        // The table holds the labels as UTF-8 bytes, hence fromUtf8 before the translation; the
        // object names are plain ASCII.
        auto *button = new QPushButton(i18n(QString::fromUtf8(c.text)), this);
        button->setObjectName(QString::fromLatin1(c.objectName));
        // Buttons in a QDialog are auto-default, so without this Enter could press the first one
        // and replace a file unasked.
        button->setAutoDefault(false);
        // Copied so that the handler owns its value: the table and c are gone once the constructor
        // returns, long before a click.
        const FileTransfers::ConflictChoice choice = c.choice;
        connect(button, &QPushButton::clicked, this, [this, choice] { choose(choice); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
}

void TransferConflictDialog::choose(FileTransfers::ConflictChoice choice)
{
    // Must come before accept(), which emits finished, whose handler in ask() reads the answer.
    m_answer = {choice, m_forAll->isChecked()};
    accept();
}

QCoro::Task<FileTransfers::ConflictAnswer> TransferConflictDialog::ask(QWidget *parent,
                                                                       QString name, bool remote)
{
    auto *dialog = new TransferConflictDialog(name, remote, parent);
    // The dialog frees itself on closing, so nothing may use the pointer after the wait below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the parent's window while the event loop, and with it other work, goes on.
    dialog->setWindowModality(Qt::WindowModal);
    // Read in the dialog's own handler: an awaited signal would resume us
    // through a queued call, after the dialog deleted itself. A dialog gone
    // unanswered skips.
    auto answer = std::make_shared<OneShot<FileTransfers::ConflictAnswer>>();
    // The handler runs while the dialog still exists, so reading its answer through the plain
    // pointer is valid.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, answer](int) { answer->set(dialog->answer()); });
    // Covers a dialog destroyed with its parent, which never emits finished and would leave the
    // caller waiting. It also runs after an answered dialog deletes itself, so the first value set
    // has to be the one that counts; the handlers share ownership of the OneShot for that late
    // call.
    QObject::connect(dialog, &QObject::destroyed, [answer] {
        answer->set(FileTransfers::ConflictAnswer{FileTransfers::ConflictChoice::Skip, false});
    });
    dialog->open();
    co_return co_await answer->wait();
}
