/*
 * Asks for the master password and checks it against the data folder, or asks for a new one. Both
 * coroutines keep a DialogOver in their frame, so leaving by any co_return hides the dialog and
 * schedules its deletion. confirm() reuses that one dialog for every try and raises the refusal
 * count, from which the wait before the next try is derived.
 */
#include "ui/dialogs/master_password_check.h"

#include "platform/at_rest_key_unlock.h"
#include "ui/dialogs/master_password_dialog.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

using Unlock = AtRestKeyUnlock;
using namespace std::chrono_literals;

namespace {

// The dialog belongs to its window (which may close while it is open); it
// goes when the question is over.
struct DialogOver
{
    explicit DialogOver(QWidget *parent)
        : dialog(new MasterPasswordDialog(parent))
    {
        dialog->setWindowModality(Qt::WindowModal);
    }
    ~DialogOver()
    {
        if (dialog) {
            dialog->hide();
            dialog->deleteLater();
        }
    }
    QPointer<MasterPasswordDialog> dialog;
};

} // namespace

bool MasterPasswordCheck::isSet(const QString &folder)
{
    const Unlock::Where where = Unlock::where(folder);
    return where == Unlock::Where::Password || where == Unlock::Where::KeyringAndPassword;
}

QCoro::Task<bool> MasterPasswordCheck::confirm(QPointer<QWidget> parent, QString folder)
{
    DialogOver over(parent);
    // A reference to the QPointer, not a copy of the raw pointer: it reads null once the window
    // has taken the dialog with it, so it is tested after an await before the dialog is used
    // again.
    QPointer<MasterPasswordDialog> &guard = over.dialog;
    Unlock::PasswordRequest request;
    request.reason = Unlock::Reason::Confirm;
    QElapsedTimer sinceRefusal;
    for (;;) {
        request.wait = Unlock::delayAfter(request.refusedTries, 1000ms);
        std::optional<QString> password = co_await guard->ask(request);
        if (!guard)
            co_return false;
        if (request.refusedTries > 0) {
            // Only the rest of the wait is slept: if 1000 ms are due and the answer came 400 ms
            // after the refusal, 600 ms remain.
            const auto left = request.wait - std::chrono::milliseconds(sinceRefusal.elapsed());
            if (left > 0ms)
                co_await QCoro::sleepFor(left);
        }
        if (!password)
            co_return false;
        const bool right = co_await Unlock::checkMasterPassword(folder, std::move(*password));
        if (!guard)
            co_return false;
        if (right)
            co_return true;
        ++request.refusedTries;
        sinceRefusal.start();
    }
}

QCoro::Task<std::optional<QString>> MasterPasswordCheck::askNew(QPointer<QWidget> parent)
{
    DialogOver over(parent);
    Unlock::PasswordRequest request;
    request.kind = Unlock::PasswordRequest::Kind::Create;
    request.reason = Unlock::Reason::OnRequest;
    co_return co_await over.dialog->ask(request);
}
