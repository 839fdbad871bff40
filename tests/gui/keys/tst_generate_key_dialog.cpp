#include "core/build_settings.h"
#include "core/host_storage.h"
#include "ssh/ssh_key_info.h"
#include "ssh/ssh_key_pair.h"
#include "ui/keys/generate_key_dialog.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

template<typename T> T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

class TstGenerateKeyDialog : public QObject
{
    Q_OBJECT

private slots:
    void init() { QDir(BuildSettings::dataDir()).removeRecursively(); }

    // The default is ED25519; what is shown is the key that is stored.
    void generatesShowsAndStoresAKey()
    {
        HostStorage storage(HostStorage::defaultStorePath());
        storage.onInit();
        GenerateKeyDialog dialog(&storage);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(child<QComboBox>(&dialog, "generateKeyType")->currentIndex(), 0);
        QVERIFY(!child<QWidget>(&dialog, "generatedKey")->isVisible());
        child<QLineEdit>(&dialog, "generateKeyName")->setText(QStringLiteral("work laptop"));
        child<QLineEdit>(&dialog, "generateKeyPassphrase")->setText(QStringLiteral("phrase"));
        child<QPushButton>(&dialog, "generateKeyButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(&dialog, "generatedKey")->isVisible(), 10000);
        QCOMPARE(child<QLabel>(&dialog, "generatedKeyAlgorithm")->text(),
                 QStringLiteral("ED25519 · 256 bits"));
        const QString fingerprint = child<QLabel>(&dialog, "generatedKeyFingerprint")->text();
        QVERIFY(fingerprint.startsWith(QLatin1String("SHA256:")));
        const QString line = child<QPlainTextEdit>(&dialog, "generatedKeyPublic")->toPlainText();
        QVERIFY(line.startsWith(QLatin1String("ssh-ed25519 ")));
        child<QPushButton>(&dialog, "copyPublicKey")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), line);

        child<QPushButton>(&dialog, "saveGeneratedKey")->click();
        SecureItemPtr key = storage.getSecureOne(QStringLiteral("work laptop"));
        QVERIFY(key);
        QCOMPARE(key->type, QStringLiteral("ED25519"));
        QCOMPARE(key->privateKeyPassword, QStringLiteral("phrase"));
        auto parsed = SshKeyPair::parse(key->privateKey.toLatin1(), "phrase");
        QVERIFY(parsed.ok());
        QCOMPARE(SshKeyInfo::of(parsed->first())->fingerprint, fingerprint);
    }

    void refusesANameInUse()
    {
        HostStorage storage(HostStorage::defaultStorePath());
        storage.onInit();
        QVERIFY(storage.storageSecure(
            SecureItem::create(QStringLiteral("taken"), QStringLiteral("pem"), 3,
                               QStringLiteral("abc"), QString(), 1, false)));
        GenerateKeyDialog dialog(&storage);
        dialog.show();
        child<QLineEdit>(&dialog, "generateKeyName")->setText(QStringLiteral("taken"));
        child<QPushButton>(&dialog, "generateKeyButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&dialog, "saveGeneratedKey")->isEnabled(),
                                 10000);
        child<QPushButton>(&dialog, "saveGeneratedKey")->click();
        QCOMPARE(storage.getSecureOne(QStringLiteral("taken"))->privateKey, QStringLiteral("abc"));
        QVERIFY(!child<QLabel>(&dialog, "generateKeyStatus")->text().isEmpty());
    }
};

QTEST_MAIN(TstGenerateKeyDialog)
#include "tst_generate_key_dialog.moc"
