#include "key_folder_checks.h"
#include "keyring_bus.h"
#include "platform/at_rest_key.h"
#include "platform/at_rest_key_info.h"
#include "platform/at_rest_key_unlock.h"
#include "platform/key_value_store.h"
#include "platform/secret_keyring.h"
#include "test_prompt.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using Unlock = AtRestKeyUnlock;
using namespace std::chrono_literals;

namespace {

const QString kSecret = QStringLiteral("hunter2-host-password");

Unlock::Result unlock(const QString &folder, Unlock::PasswordPrompt prompt = {},
                      std::chrono::milliseconds base = 1000ms)
{
    Unlock::Options options;
    options.prompt = std::move(prompt);
    options.baseDelay = base;
    return QCoro::waitFor(Unlock::unlock(folder, options));
}

QString storePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("kestrun.db"));
}

bool storeSecret(const QString &folder)
{
    KeyValueStore box;
    return box.open(storePath(folder)) && box.setText(QStringLiteral("hosts"), kSecret);
}

std::optional<QString> readSecret(const QString &folder)
{
    KeyValueStore box;
    if (!box.open(storePath(folder)))
        return std::nullopt;
    return box.text(QStringLiteral("hosts"));
}

QByteArray keyringEntry(const QString &folder)
{
    const std::optional<AtRestKeyInfo> info = AtRestKeyInfo::read(folder);
    if (!info)
        return {};
    return QCoro::waitFor(SecretKeyring::read(info->keyringEntry())).data;
}

} // namespace

// The at-rest key in a real Secret Service: gnome-keyring-daemon on the
// keyring fixture's private bus (started here when the test script did not).
class TstAtRestKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_bus.useFixture()); }

    void newFolderKeepsItsKeyInTheKeyring()
    {
        QTemporaryDir dir;
        auto canned = std::make_shared<CannedPasswords>();
        const Unlock::Result result = unlock(dir.path(), CannedPasswords::prompt(canned));
        QCOMPARE(result.status, Unlock::Status::Unlocked);
        QCOMPARE(result.where, Unlock::Where::Keyring);
        QVERIFY(canned->asked.isEmpty()); // a keyring answered: no password asked
        QVERIFY(!QFile::exists(AtRestKey::filePath(dir.path())));
        QVERIFY(AtRestKeyInfo::exists(dir.path()));
        QVERIFY(storeSecret(dir.path()));

        const QByteArray key = AtRestKey::unlocked(dir.path());
        QCOMPARE(key.size(), AtRestKey::kSize);
        QCOMPARE(keyringEntry(dir.path()), key);
        // Neither the key nor the secret it seals is anywhere in the folder.
        QVERIFY(!folderHolds(dir.path(), key));
        QVERIFY(!folderHolds(dir.path(), kSecret.toUtf8()));
        QCOMPARE(QFileInfo(AtRestKeyInfo::filePath(dir.path())).permissions() & 0x0077, 0);

        // The next start finds it again.
        AtRestKey::forgetUnlocked(dir.path());
        QCOMPARE(unlock(dir.path()).status, Unlock::Status::Unlocked);
        QCOMPARE(readSecret(dir.path()).value_or(QString()), kSecret);
    }

    // What another user (or this one on another machine) has: the folder's
    // files, but not this keyring's entry.
    void copiedFolderOpensNothingWithoutTheEntry()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        QCOMPARE(unlock(dir.path()).status, Unlock::Status::Unlocked);
        QVERIFY(storeSecret(dir.path()));
        const QString copy = QDir(elsewhere.path()).filePath(QStringLiteral("copy"));
        QVERIFY(copyFolder(dir.path(), copy));
        const std::optional<AtRestKeyInfo> info = AtRestKeyInfo::read(dir.path());
        QVERIFY(info);
        AtRestKey::forgetUnlocked(dir.path());
        QVERIFY(QCoro::waitFor(SecretKeyring::remove(info->keyringEntry())).ok());

        const Unlock::Result result = unlock(copy);
        QCOMPARE(result.status, Unlock::Status::Failed);
        QCOMPARE(result.message, Unlock::kKeyringLost);
        QVERIFY(AtRestKey::unlocked(copy).isEmpty());
        // The store refuses rather than making a key of its own.
        KeyValueStore box;
        QString error;
        QVERIFY(!box.open(storePath(copy), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(AtRestKey::filePath(copy)));
        // And the sealed bytes were not touched.
        QVERIFY(!folderHolds(copy, kSecret.toUtf8()));
    }

    void oldKeyFileIsMovedIntoTheKeyring()
    {
        QTemporaryDir dir;
        QVERIFY(storeSecret(dir.path())); // as before: a key file beside the store
        QFile keyFile(AtRestKey::filePath(dir.path()));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QByteArray oldKey = keyFile.readAll();
        keyFile.close();
        QCOMPARE(oldKey.size(), AtRestKey::kSize);

        const Unlock::Result result = unlock(dir.path());
        QCOMPARE(result.status, Unlock::Status::Unlocked);
        QVERIFY(result.migrated);
        QCOMPARE(result.where, Unlock::Where::Keyring);
        QVERIFY(!QFile::exists(AtRestKey::filePath(dir.path())));
        QCOMPARE(keyringEntry(dir.path()), oldKey);
        QVERIFY(!folderHolds(dir.path(), oldKey));
        QCOMPARE(readSecret(dir.path()).value_or(QString()), kSecret);
    }

    // A move cut short after the key-info file was written: the next start
    // reads the key from the keyring and only then removes the file.
    void interruptedMoveFinishesNextStart()
    {
        QTemporaryDir dir;
        QVERIFY(storeSecret(dir.path()));
        QFile keyFile(AtRestKey::filePath(dir.path()));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QByteArray oldKey = keyFile.readAll();
        keyFile.close();
        QVERIFY(keyFile.copy(dir.filePath(QStringLiteral("saved.key"))));
        QCOMPARE(unlock(dir.path()).status, Unlock::Status::Unlocked);
        QVERIFY(QFile::rename(dir.filePath(QStringLiteral("saved.key")),
                              AtRestKey::filePath(dir.path())));
        AtRestKey::forgetUnlocked(dir.path());

        QCOMPARE(unlock(dir.path()).status, Unlock::Status::Unlocked);
        QVERIFY(!QFile::exists(AtRestKey::filePath(dir.path())));
        QCOMPARE(AtRestKey::unlocked(dir.path()), oldKey);
    }

    // The master password on request: the keyring entry becomes the key
    // sealed under it, so both are needed; wrong passwords wait longer each
    // time; taking the password away puts the plain key back in the keyring.
    void keyringAndMasterPasswordNeedBoth()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        QCOMPARE(unlock(dir.path()).status, Unlock::Status::Unlocked);
        QVERIFY(storeSecret(dir.path()));
        const QByteArray key = AtRestKey::unlocked(dir.path());
        const QString password = QStringLiteral("correct horse");
        QCOMPARE(QCoro::waitFor(Unlock::setMasterPassword(dir.path(), password)), QString());
        QCOMPARE(Unlock::where(dir.path()), Unlock::Where::KeyringAndPassword);
        const QByteArray entry = keyringEntry(dir.path());
        QVERIFY(entry.size() > AtRestKey::kSize);
        QVERIFY(!entry.contains(key));
        QVERIFY(QCoro::waitFor(Unlock::checkMasterPassword(dir.path(), password)));
        QVERIFY(!QCoro::waitFor(Unlock::checkMasterPassword(dir.path(), QStringLiteral("nope"))));

        AtRestKey::forgetUnlocked(dir.path());
        auto canned = std::make_shared<CannedPasswords>();
        canned->answers = {QStringLiteral("wrong"), QStringLiteral("wrong again"), password};
        const Unlock::Result result = unlock(dir.path(), CannedPasswords::prompt(canned), 300ms);
        QCOMPARE(result.status, Unlock::Status::Unlocked);
        QCOMPARE(result.refusedTries, 2);
        QCOMPARE(canned->asked.size(), 3);
        QCOMPARE(canned->asked.at(0).reason, Unlock::Reason::MasterPasswordSet);
        QCOMPARE(canned->asked.at(1).wait, 300ms);
        QCOMPARE(canned->asked.at(2).wait, 600ms);
        QCOMPARE(AtRestKey::unlocked(dir.path()), key);
        QCOMPARE(readSecret(dir.path()).value_or(QString()), kSecret);

        // The password alone, without this keyring's entry, opens nothing.
        const QString copy = QDir(elsewhere.path()).filePath(QStringLiteral("copy"));
        QVERIFY(copyFolder(dir.path(), copy));
        const std::optional<AtRestKeyInfo> info = AtRestKeyInfo::read(dir.path());
        QVERIFY(QCoro::waitFor(SecretKeyring::remove(info->keyringEntry())).ok());
        auto right = std::make_shared<CannedPasswords>();
        right->answers = {password};
        QCOMPARE(unlock(copy, CannedPasswords::prompt(right)).status, Unlock::Status::Failed);
        QVERIFY(AtRestKey::unlocked(copy).isEmpty());
        QVERIFY(QCoro::waitFor(SecretKeyring::write(info->keyringEntry(), entry)).ok());

        QCOMPARE(QCoro::waitFor(Unlock::removeMasterPassword(dir.path())), QString());
        QCOMPARE(Unlock::where(dir.path()), Unlock::Where::Keyring);
        QCOMPARE(keyringEntry(dir.path()), key);
        AtRestKey::forgetUnlocked(dir.path());
        QCOMPARE(unlock(dir.path()).status, Unlock::Status::Unlocked);
    }

private:
    KeyringBus m_bus;
};

QTEST_GUILESS_MAIN(TstAtRestKeyring)
#include "tst_at_rest_keyring.moc"
