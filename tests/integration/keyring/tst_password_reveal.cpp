/*
 * Checks that showing or copying a saved password waits for the right master password.
 * initTestCase first puts the data folder's key under the password "master", and both tests rely
 * on that state. Each test then attaches a PasswordReveal to a field, triggers one of its actions
 * and answers the dialog while the event loop turns. The field's echo mode or the clipboard is
 * compared before and after the answer.
 */
#include "core/build_settings.h"
#include "platform/at_rest_key_unlock.h"
#include "test_prompt.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/hosts/password_reveal.h"

#include <QAction>
#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using Unlock = AtRestKeyUnlock;

namespace {

// Polls for up to 5 s until a dialog is both visible and ready to take an answer, and returns
// false if none is. Waiting for the enabled button matters after a refused password: a click on a
// disabled button does nothing.
bool answerDialog(const QString &password)
{
    if (!QTest::qWaitFor(
            [] {
                MasterPasswordDialog *d = MasterPasswordDialog::openDialog();
                if (!d || !d->isVisible())
                    return false;
                return d->findChild<QPushButton *>(QStringLiteral("unlockButton"))->isEnabled();
            },
            5000))
        return false;
    MasterPasswordDialog *d = MasterPasswordDialog::openDialog();
    d->findChild<QLineEdit *>(QStringLiteral("masterPassword"))->setText(password);
    d->findChild<QPushButton *>(QStringLiteral("unlockButton"))->click();
    return true;
}

} // namespace

// The eye and copy buttons of a saved password: behind the master password
// when one is set (no keyring here: the session bus is an address nobody
// listens on, so the folder's key is under the master password alone).
class TstPasswordReveal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must be set before the first unlock. Nothing creates "no-bus" in the temporary folder,
        // so a connection to that path fails.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QFile::encodeName(m_nowhere.filePath(QStringLiteral("no-bus"))));
        m_folder = BuildSettings::dataDir();
        // A key left by an earlier run would already have its own protection; starting empty makes
        // the canned "master" the password for the new key.
        QDir(m_folder).removeRecursively();
        auto canned = std::make_shared<CannedPasswords>();
        canned->answers = {QStringLiteral("master")};
        Unlock::Options options;
        options.prompt = CannedPasswords::prompt(canned);
        QCOMPARE(QCoro::waitFor(Unlock::unlock(m_folder, options)).status,
                 Unlock::Status::Unlocked);
        QCOMPARE(Unlock::where(m_folder), Unlock::Where::Password);
    }

    void showsOnlyAfterTheMasterPassword()
    {
        QLineEdit field;
        field.setEchoMode(QLineEdit::Password);
        field.setText(QStringLiteral("host-secret"));
        PasswordReveal *reveal = PasswordReveal::attach(&field);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));

        reveal->revealAction()->trigger();
        QVERIFY(answerDialog(QStringLiteral("wrong")));
        // Time for a wrongly accepted password to show up; without it the check below could pass
        // too early.
        QTest::qWait(300);
        QCOMPARE(field.echoMode(), QLineEdit::Password);
        QVERIFY(answerDialog(QStringLiteral("master"))); // after the wait
        QTRY_COMPARE_WITH_TIMEOUT(field.echoMode(), QLineEdit::Normal, 5000);
        // The eye hides it again without asking; another host's password
        // loaded into the field is dots again.
        reveal->revealAction()->trigger();
        QCOMPARE(field.echoMode(), QLineEdit::Password);
    }

    void copiesOnlyAfterTheMasterPassword()
    {
        // A known text, so that an untouched clipboard can be told from an overwritten one.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QLineEdit field;
        field.setEchoMode(QLineEdit::Password);
        field.setText(QStringLiteral("host-secret"));
        PasswordReveal *reveal = PasswordReveal::attach(&field);
        field.show();
        reveal->copyAction()->trigger();
        QTRY_VERIFY(MasterPasswordDialog::openDialog() &&
                    MasterPasswordDialog::openDialog()->isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        MasterPasswordDialog::openDialog()
            ->findChild<QPushButton *>(QStringLiteral("quitButton"))
            ->click();
        // Lets a late copy happen, if quitting the dialog failed to stop it, before the clipboard
        // is read again.
        QTest::qWait(100);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

        reveal->copyAction()->trigger();
        QVERIFY(answerDialog(QStringLiteral("master")));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(),
                                  QStringLiteral("host-secret"), 5000);
    }

private:
    QTemporaryDir m_nowhere;
    QString m_folder;
};

QTEST_MAIN(TstPasswordReveal)
#include "tst_password_reveal.moc"
