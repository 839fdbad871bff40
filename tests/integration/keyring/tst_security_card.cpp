#include "core/build_settings.h"
#include "keyring_bus.h"
#include "platform/at_rest_key.h"
#include "platform/at_rest_key_unlock.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/setting/security_card.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using Unlock = AtRestKeyUnlock;

namespace {

// Waits for a new master password dialog (not the one before) and answers it.
bool answerNextDialog(QPointer<MasterPasswordDialog> &last, const QString &password,
                      bool twice = false)
{
    if (!QTest::qWaitFor(
            [&] {
                MasterPasswordDialog *d = MasterPasswordDialog::openDialog();
                return d && d != last && d->isVisible();
            },
            5000))
        return false;
    last = MasterPasswordDialog::openDialog();
    auto *field = last->findChild<QLineEdit *>(QStringLiteral("masterPassword"));
    auto *ok = last->findChild<QPushButton *>(QStringLiteral("unlockButton"));
    if (!QTest::qWaitFor([&] { return ok->isEnabled(); }, 5000))
        return false;
    field->setText(password);
    if (twice)
        last->findChild<QLineEdit *>(QStringLiteral("masterPasswordAgain"))->setText(password);
    ok->click();
    return true;
}

} // namespace

// The settings card that turns the master password on where a keyring
// exists, changes it and takes it away, against the keyring fixture.
class TstSecurityCard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_bus.useFixture());
        m_folder = BuildSettings::dataDir();
        QDir(m_folder).removeRecursively();
        Unlock::Options options; // a user's folder: the keyring, no key file
        QCOMPARE(QCoro::waitFor(Unlock::unlock(m_folder, options)).status,
                 Unlock::Status::Unlocked);
        QCOMPARE(Unlock::where(m_folder), Unlock::Where::Keyring);
    }

    void setChangeAndRemoveTheMasterPassword()
    {
        SecurityCard card;
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        auto *set = card.findChild<QPushButton *>(QStringLiteral("setMasterPassword"));
        auto *change = card.findChild<QPushButton *>(QStringLiteral("changeMasterPassword"));
        auto *remove = card.findChild<QPushButton *>(QStringLiteral("removeMasterPassword"));
        QVERIFY(set->isVisible());
        QVERIFY(!change->isVisible());
        QPointer<MasterPasswordDialog> last;

        set->click();
        QVERIFY(answerNextDialog(last, QStringLiteral("first"), true));
        QTRY_COMPARE_WITH_TIMEOUT(Unlock::where(m_folder), Unlock::Where::KeyringAndPassword,
                                  10000);
        QTRY_VERIFY(change->isVisible());
        QVERIFY(remove->isVisible());
        QVERIFY(!set->isVisible());
        QVERIFY(card.findChild<QLabel *>(QStringLiteral("keyProtection"))
                    ->text()
                    .contains(QStringLiteral("主密码加密")));

        // Changing asks for the current one first; a wrong one is refused
        // and the next try waits.
        change->click();
        QVERIFY(answerNextDialog(last, QStringLiteral("not it")));
        auto *ok = last->findChild<QPushButton *>(QStringLiteral("unlockButton"));
        auto *status = last->findChild<QLabel *>(QStringLiteral("masterStatus"));
        // Refused: the countdown (a number of seconds) with the button off.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QLatin1Char('1')) && !ok->isEnabled(),
                                 5000);
        QPointer<MasterPasswordDialog> same = last;
        last = nullptr; // the same dialog asks again
        QVERIFY(answerNextDialog(last, QStringLiteral("first")));
        QCOMPARE(last, same);
        QVERIFY(answerNextDialog(last, QStringLiteral("second"), true));
        QTRY_VERIFY_WITH_TIMEOUT(
            QCoro::waitFor(Unlock::checkMasterPassword(m_folder, QStringLiteral("second"))), 10000);
        QVERIFY(!QCoro::waitFor(Unlock::checkMasterPassword(m_folder, QStringLiteral("first"))));

        remove->click();
        QVERIFY(answerNextDialog(last, QStringLiteral("second")));
        QTRY_COMPARE_WITH_TIMEOUT(Unlock::where(m_folder), Unlock::Where::Keyring, 10000);
        QTRY_VERIFY(set->isVisible());
        // The key is still the one the store was opened with.
        AtRestKey::forgetUnlocked(m_folder);
        QCOMPARE(QCoro::waitFor(Unlock::unlock(m_folder, Unlock::Options{})).status,
                 Unlock::Status::Unlocked);
    }

private:
    KeyringBus m_bus;
    QString m_folder;
};

QTEST_MAIN(TstSecurityCard)
#include "tst_security_card.moc"
