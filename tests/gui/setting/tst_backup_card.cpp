/*
 * Presses the card's export and import buttons while handlers set on TestPrompts answer the
 * prompts, so no dialog waits for a person. Two accounts are stored before the card is built, and
 * the backup file must exist before one of them is removed. The import then has to bring the count
 * from one back to two. Both results are polled for, since the handlers are coroutines.
 */
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/ssh_account.h"
#include "test_prompts.h"
#include "ui/setting/backup_card.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// The settings card's export and import, answered through the prompts: a
// backup written to the chosen folder and read back into an emptied store.
class TstBackupCard : public QObject
{
    Q_OBJECT

private slots:
    void exportThenImportIntoAnEmptiedStore()
    {
        QDir(BuildSettings::dataDir()).removeRecursively();
        HostStorage *storage = ControllerRegistry::instance().put(new HostStorage);
        storage->onInit();
        for (int i = 0; i < 2; ++i)
            QVERIFY(storage->storageAccount(SSHAccount::create(
                QStringLiteral("127.0.0.%1").arg(i + 1), 22, QStringLiteral("u"))));
        QTemporaryDir out;
        TestPrompts &prompts = TestPrompts::take();
        prompts.onFolderPick = [&out](QString) -> QCoro::Task<QString> { co_return out.path(); };
        prompts.onTextInput =
            [](QString, QString,
               QList<TextInputPrompt::Field> fields) -> QCoro::Task<std::optional<QStringList>> {
            // The same text goes into each field asked for, so export and import agree on the
            // password however many fields either one shows.
            co_return QStringList(fields.size(), QStringLiteral("backup pw"));
        };
        QString alert;
        prompts.onAlert = [&alert](const QString &title, const QString &message) {
            alert = title + QLatin1Char('|') + message;
        };

        BackupCard card;
        card.show();
        card.findChild<QPushButton *>(QStringLiteral("exportBackup"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(QDir(out.path()).entryList(QDir::Files).size(), 1, 10000);
        const QString file =
            QDir(out.path()).filePath(QDir(out.path()).entryList(QDir::Files).first());
        QVERIFY(file.endsWith(QLatin1String(".kbak")));
        // The mask keeps the two read bits for group and others; zero means neither is set.
        QCOMPARE(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 0);

        // The import meets one account that is still there and one that is gone. A total of 2, not
        // 1 + 2 = 3, shows that the one still there is not doubled.
        QVERIFY(storage->removeAccount(storage->hosts().first(), HostStorage::Removal::LocalOnly));
        QCOMPARE(storage->hosts().size(), 1);
        prompts.onFilePick = [file](QString) -> QCoro::Task<QStringList> { co_return {file}; };
        card.findChild<QPushButton *>(QStringLiteral("importBackup"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!alert.isEmpty(), 10000);
        QCOMPARE(storage->hosts().size(), 2);
        QVERIFY2(alert.contains(QLatin1String("1")), qPrintable(alert));
        ControllerRegistry::instance().clear();
    }
};

QTEST_MAIN(TstBackupCard)
#include "tst_backup_card.moc"
