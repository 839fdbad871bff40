/*
 * Drives a real master password dialog through its widgets and checks what its ask() coroutine
 * answers. Each test starts ask() through a small holder without waiting for it, finds fields and
 * buttons by object name, and clicks them. The click that answers resumes the coroutine, which
 * stores the result in the holder. The dialog and the holder live on the test's stack, and the
 * suspended coroutine refers to both, so neither may go while a question is open.
 */
#include "ui/dialogs/master_password_dialog.h"

#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using Request = AtRestKeyUnlock::PasswordRequest;
using namespace std::chrono_literals;

namespace {

template<typename T> T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QString::fromLatin1(name));
}

// Starts ask() and keeps its answer.
struct Asking
{
    // Outer empty: ask() has not returned yet. Outer set, inner empty: it returned without a
    // password. Both set: the password that was given.
    std::optional<std::optional<QString>> answer;

    void start(MasterPasswordDialog &dialog, Request request)
    {
        // Runs at once up to the first suspension inside ask(), then start() returns with the
        // question still open. The lambda captures nothing: parameters are kept in the coroutine
        // frame, while captures would die with the temporary lambda.
        [](MasterPasswordDialog &d, Request r, Asking *self) -> QCoro::Task<> {
            self->answer = co_await d.ask(r);
        }(dialog, request, this);
    }
};

} // namespace

class TstMasterPasswordDialog : public QObject
{
    Q_OBJECT

private slots:
    void saysWhyAndShowsWhatWasTyped()
    {
        MasterPasswordDialog dialog;
        Asking asking;
        Request request;
        request.kind = Request::Kind::Create;
        request.reason = AtRestKeyUnlock::Reason::NoKeyring;
        asking.start(dialog, request);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(child<QLabel>(&dialog, "masterReason")->text().contains(QStringLiteral("KWallet")));
        auto *password = child<QLineEdit>(&dialog, "masterPassword");
        auto *again = child<QLineEdit>(&dialog, "masterPasswordAgain");
        QVERIFY(again->isVisible());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        child<QCheckBox>(&dialog, "showPassword")->click();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(again->echoMode(), QLineEdit::Normal);

        // Two different entries are not an answer.
        password->setText(QStringLiteral("one"));
        again->setText(QStringLiteral("two"));
        child<QPushButton>(&dialog, "unlockButton")->click();
        QVERIFY(!asking.answer);
        again->setText(QStringLiteral("one"));
        child<QPushButton>(&dialog, "unlockButton")->click();
        // Read straight after the click, with no wait: the coroutine has to resume inside the
        // click's own handlers.
        QVERIFY(asking.answer);
        QCOMPARE(*asking.answer, std::optional<QString>(QStringLiteral("one")));
        // Nothing typed stays in the fields.
        QVERIFY(password->text().isEmpty());
        QVERIFY(again->text().isEmpty());
    }

    // After a wrong password the fields stay disabled for the wait, then
    // take input again.
    void waitsAfterAWrongPassword()
    {
        MasterPasswordDialog dialog;
        Asking asking;
        Request request;
        request.refusedTries = 2;
        request.wait = 1000ms;
        asking.start(dialog, request);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *password = child<QLineEdit>(&dialog, "masterPassword");
        auto *ok = child<QPushButton>(&dialog, "unlockButton");
        QVERIFY(!child<QLineEdit>(&dialog, "masterPasswordAgain")->isVisible());
        QVERIFY(!ok->isEnabled());
        QVERIFY(!password->isEnabled());
        // The wait of 1000 ms has to show up in the status as a text with a "1" in it.
        QVERIFY(child<QLabel>(&dialog, "masterStatus")->text().contains(QLatin1String("1")));
        QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 2500);
        QVERIFY(password->isEnabled());
        password->setText(QStringLiteral("again"));
        ok->click();
        QVERIFY(asking.answer);
    }

    void quittingAnswersNothing()
    {
        MasterPasswordDialog dialog;
        Asking asking;
        asking.start(dialog, Request{});
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        child<QPushButton>(&dialog, "quitButton")->click();
        QVERIFY(asking.answer);
        // Returned, but without a password: the outer optional is set and the inner one is not.
        QVERIFY(!asking.answer->has_value());
    }
};

QTEST_MAIN(TstMasterPasswordDialog)
#include "tst_master_password_dialog.moc"
