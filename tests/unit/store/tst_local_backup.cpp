/*
 * Takes a filled HostStorage through LocalBackup::exportAll and importAll into an empty one and
 * compares the two record by record. The export is one byte array sealed with a password, and it
 * carries hosts, groups, keys, commands, settings and the known_hosts file. The same target store
 * meets a wrong password first, then the right one, then the same file again, so the order of
 * these steps is part of the test. A second test feeds in bytes that are not a backup at all.
 */
#include "core/command.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/local_backup.h"
#include "core/secure_item.h"
#include "core/ssh_account.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kPassword = QStringLiteral("backup password");
// Set on each host so the test can search the exported bytes for it.
const QString kHostPassword = QStringLiteral("host-pw-in-backup");
const QByteArray kKnownHosts = "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample\n";

// Pairs records by uuid, so the order of the lists doesn't matter. The size check comes first
// because the loop alone would overlook extra records in actual. A failed check returns from this
// helper, not from the calling test, which carries on but is recorded as failed.
template<typename Record>
void compareLists(const QList<std::shared_ptr<Record>> &expected,
                  const QList<std::shared_ptr<Record>> &actual)
{
    QCOMPARE(actual.size(), expected.size());
    for (const auto &record : expected) {
        const auto match = std::find_if(actual.begin(), actual.end(),
                                        [&](const auto &r) { return r->uuid == record->uuid; });
        QVERIFY2(match != actual.end(), qPrintable(record->uuid));
        QVERIFY2(record->hasSameFields(**match), qPrintable(record->uuid));
    }
}

} // namespace

// An export imported into an empty installation reproduces the store record
// by record; importing again adds nothing; a wrong password opens nothing.
class TstLocalBackup : public QObject
{
    Q_OBJECT

    QTemporaryDir m_from;
    // Used by both tests. Qt Test runs slots in declaration order, so the import test finds this
    // folder empty and the later one finds the imported store.
    QTemporaryDir m_to;

    QString store(const QTemporaryDir &dir) const
    {
        return dir.filePath(QStringLiteral("kestrun.db"));
    }
    QString knownHosts(const QTemporaryDir &dir) const
    {
        return dir.filePath(QStringLiteral("known_hosts"));
    }

private slots:
    void exportImportReproducesTheStore()
    {
        HostStorage from(store(m_from));
        from.onInit();
        // Created ahead of the hosts, as is the key, because hosts refer to both by uuid.
        GroupPtr group = Group::create(QStringLiteral("prod"), 0xff0000, 0);
        QVERIFY(from.storageGroup(group));
        SecureItemPtr key = SecureItem::create(QStringLiteral("deploy"), QStringLiteral("ED25519"),
                                               5, QStringLiteral("-----BEGIN-----"),
                                               QStringLiteral("phrase"), 42, false);
        QVERIFY(from.storageSecure(key));
        for (int i = 0; i < 3; ++i) {
            SSHAccountPtr host = SSHAccount::create(QStringLiteral("127.0.0.%1").arg(i + 1), 22,
                                                    QStringLiteral("u"));
            host->password = kHostPassword;
            host->group = group->uuid;
            // Just the middle host gets a key, so hosts with and without one both make the trip.
            if (i == 1)
                host->keyPath = key->uuid;
            QVERIFY(from.storageAccount(host));
        }
        QVERIFY(from.storageCommand(
            Command::create(QStringLiteral("uptime"), QStringLiteral("uptime"), 0, 7, false)));
        from.setConfig(QStringLiteral("fontSize"), 17);
        QVERIFY(from.storeConfig());
        QFile known(knownHosts(m_from));
        QVERIFY(known.open(QIODevice::WriteOnly));
        known.write(kKnownHosts);
        // Closing flushes the content to disk before the export reads the file by path.
        known.close();

        // The export is a coroutine; waitFor spins an event loop until it finishes. An empty
        // optional means there was no export.
        const std::optional<QByteArray> file =
            QCoro::waitFor(LocalBackup::exportAll(&from, knownHosts(m_from), kPassword));
        QVERIFY(file);
        QVERIFY(file->startsWith(LocalBackup::kMagic));
        // The host password and the key's phrase must not appear in readable form in the exported
        // bytes.
        QVERIFY(!file->contains(kHostPassword.toUtf8()));
        QVERIFY(!file->contains("phrase"));

        HostStorage to(store(m_to));
        to.onInit();
        const LocalBackup::Imported wrong = QCoro::waitFor(
            LocalBackup::importAll(&to, knownHosts(m_to), *file, QStringLiteral("not it")));
        QVERIFY(!wrong.ok);
        QCOMPARE(wrong.error, LocalBackup::kWrongPassword);
        // The refused attempt must leave no hosts behind, since the counts below assume an empty
        // target.
        QVERIFY(to.hosts().isEmpty());

        const LocalBackup::Imported imported =
            QCoro::waitFor(LocalBackup::importAll(&to, knownHosts(m_to), *file, kPassword));
        QVERIFY2(imported.ok, qPrintable(imported.error));
        // The counts mirror what was built above: three hosts from the loop, one each of the rest,
        // with fontSize as the one setting and a single known_hosts line.
        QCOMPARE(imported.added.hosts, 3);
        QCOMPARE(imported.added.groups, 1);
        QCOMPARE(imported.added.keys, 1);
        QCOMPARE(imported.added.commands, 1);
        QCOMPARE(imported.added.settings, 1);
        QCOMPARE(imported.added.knownHosts, 1);

        // What the next start of that installation reads back.
        HostStorage reopened(store(m_to));
        reopened.onInit();
        compareLists(from.hosts(), reopened.hosts());
        compareLists(from.groups(), reopened.groups());
        compareLists(from.secures(), reopened.secures());
        compareLists(from.commands(), reopened.commands());
        QCOMPARE(reopened.configs(), from.configs());
        QFile copied(knownHosts(m_to));
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), kKnownHosts);
        // Masks out the bits for reading by group and others; both must be clear on the imported
        // file.
        QCOMPARE(copied.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

        // Merging by uuid: the same file again adds nothing.
        const LocalBackup::Imported again =
            QCoro::waitFor(LocalBackup::importAll(&to, knownHosts(m_to), *file, kPassword));
        QVERIFY(again.ok);
        QCOMPARE(again.added, LocalBackup::Counts{});
        // Still three and not six, because records whose uuid is already present are not added a
        // second time.
        QCOMPARE(to.hosts().size(), 3);
    }

    void refusesWhatIsNotABackup()
    {
        HostStorage to(store(m_to));
        to.onInit();
        // The password is the one used for real exports, so the refusal is due to the content, and
        // the error differs from the one for a wrong password.
        const LocalBackup::Imported result = QCoro::waitFor(LocalBackup::importAll(
            &to, knownHosts(m_to), QByteArray("hosts,users\n1,2\n"), kPassword));
        QVERIFY(!result.ok);
        QCOMPARE(result.error, LocalBackup::kNotABackup);
    }
};

QTEST_GUILESS_MAIN(TstLocalBackup)
#include "tst_local_backup.moc"
