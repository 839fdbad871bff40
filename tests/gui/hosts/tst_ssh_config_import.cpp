#include "app/app_startup.h"
#include "app_fixture.h"
#include "core/host_storage.h"
#include "core/secure_item.h"
#include "core/translator.h"
#include "ui/frame/kestrun.h"
#include "ui/hosts/hosts_page.h"
#include "ui/hosts/hosts_table_model.h"
#include "ui/hosts/hosts_table_view.h"
#include "ui/hosts/ssh_config_import.h"
#include "ui/hosts/ssh_config_import_dialog.h"
#include "ui/menu/menu_logic.h"
#include "user_input.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using namespace AppFixture;

namespace {

const QByteArray kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                        "-----END OPENSSH PRIVATE KEY-----\n";

} // namespace

// The hosts page's import from ~/.ssh/config, used as a person would: the
// button on the page, the preview dialog, the key choice, "导入".
class TestSshConfigImport : public QObject
{
    Q_OBJECT
private:
    AppStartup *m_startup = nullptr;
    Kestrun *m_window = nullptr;
    QTemporaryDir m_home;

    void write(const QString &name, const QByteArray &text)
    {
        QFile file(m_home.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    SshConfigImportDialog *openPreview()
    {
        findController<MenuLogic>()->showHosts();
        auto *page = m_window->findChild<HostsPage *>();
        if (!page)
            return nullptr;
        if (!QTest::qWaitFor([&] { return page->importButton()->isVisible(); }))
            return nullptr;
        UserInput::click(page->importButton());
        SshConfigImportDialog *dialog = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            dialog = m_window->findChild<SshConfigImportDialog *>();
            return dialog && dialog->isVisible();
        });
        return shown ? dialog : nullptr;
    }

    QStringList names(HostStorage *storage)
    {
        QStringList result;
        for (const SSHAccountPtr &host : storage->hosts())
            result << host->name.value_or(QString()) + '=' + host->username + '@' + host->host +
                          ':' + QString::number(host->port);
        result.sort();
        return result;
    }

    // The interface in Chinese while it lives.
    struct ChineseInterface
    {
        QString before = Translator::instance().localeName();
        ChineseInterface() { Translator::instance().setLocale("zh", "CN"); }
        ~ChineseInterface()
        {
            Translator::instance().setLocale(before.section('_', 0, 0), before.section('_', 1));
        }
    };

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(m_home.filePath(".ssh")));
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }

    void init()
    {
        wipe();
        m_startup = new AppStartup;
        m_window = m_startup->start();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanup()
    {
        delete m_startup;
        m_startup = nullptr;
        wipe();
    }

    void importsNewHostsAndKeysOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("withKeys");
        QTest::newRow("hosts only") << false;
        QTest::newRow("with keys") << true;
    }

    void importsNewHostsAndKeysOnlyWhenAsked()
    {
        QFETCH(bool, withKeys);
        write(".ssh/config", "Host web\n HostName 127.1.0.5\n User deploy\n Port 2222\n"
                             " IdentityFile ~/.ssh/id_web\n"
                             "Host db\n User admin\n"
                             "Host old\n HostName 127.9.9.9\n User old\n"
                             "Match all\n User nobody\n"
                             "Host *\n IdentityFile ~/.ssh/id_missing\n");
        write(".ssh/id_web", kKey);
        auto *storage = findController<HostStorage>();
        storage->storageAccount(SSHAccount::create("127.9.9.9", 22, "old"));

        SshConfigImportDialog *dialog = openPreview();
        QVERIFY(dialog);
        QTreeWidget *list = dialog->list();
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("127.1.0.5"));
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("id_web"));
        QVERIFY(list->topLevelItem(2)->text(0).startsWith("old "));
        QVERIFY(dialog->findChild<QLabel *>("sshConfigImportNotes")->text().contains("Match"));
        QVERIFY(dialog->keysBox()->isVisible());
        QVERIFY(!dialog->keysBox()->isChecked());
        QVERIFY(dialog->importButton()->isEnabled());

        if (withKeys)
            UserInput::click(dialog->keysBox(), Qt::LeftButton,
                             QPoint(8, dialog->keysBox()->height() / 2));
        QCOMPARE(dialog->keysBox()->isChecked(), withKeys);
        QPointer<SshConfigImportDialog> open(dialog);
        UserInput::click(dialog->importButton());
        QTRY_VERIFY(!open || !open->isVisible());

        QCOMPARE(names(storage),
                 (QStringList{"=old@127.9.9.9:22", "db=admin@db:22", "web=deploy@127.1.0.5:2222"}));
        QCOMPARE(storage->secures().size(), withKeys ? 1 : 0);
        const auto web =
            std::find_if(storage->hosts().begin(), storage->hosts().end(),
                         [](const SSHAccountPtr &h) { return h->host == "127.1.0.5"; });
        QVERIFY(web != storage->hosts().end());
        if (withKeys) {
            QCOMPARE(storage->secures().first()->privateKey, QString::fromLatin1(kKey));
            QCOMPARE((*web)->keyPath.value_or(QString()), storage->secures().first()->uuid);
        } else {
            QVERIFY((*web)->keyPath.value_or(QString()).isEmpty());
        }

        // A second import finds nothing new and adds nothing.
        dialog = openPreview();
        QVERIFY(dialog);
        QVERIFY(!dialog->importButton()->isEnabled());
        UserInput::click(dialog->cancelButton());
        QCOMPARE(storage->hosts().size(), 3);
    }

    void proxyJumpBecomesTheJumpHost_data()
    {
        QTest::addColumn<QByteArray>("config");
        // alias=jump alias (or "" for none), sorted
        QTest::addColumn<QStringList>("jumps");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("alias in the same file")
            << QByteArray("Host inner\n HostName 127.0.1.2\n ProxyJump bastion\n"
                          "Host bastion\n HostName 127.0.1.1\n")
            << QStringList{"=", "bastion=", "inner=bastion"} << QStringList();
        QTest::newRow("alias of a host saved before")
            << QByteArray("Host inner\n HostName 127.0.1.2\n ProxyJump old\n"
                          "Host old\n HostName 127.9.9.9\n User old\n")
            << QStringList{"=", "inner=old-saved"} << QStringList();
        QTest::newRow("name of a saved host only")
            << QByteArray("Host inner\n HostName 127.0.1.2\n ProxyJump old-saved\n")
            << QStringList{"=", "inner=old-saved"} << QStringList();
        QTest::newRow("user and port form")
            << QByteArray("Host inner\n HostName 127.0.1.2\n ProxyJump me@gw.invalid:2222\n")
            << QStringList{"=", "inner="}
            << QStringList{"inner: ProxyJump me@gw.invalid:2222 is not applied"};
        QTest::newRow("chain") << QByteArray(
                                      "Host a\n HostName 127.0.1.1\nHost b\n HostName 127.0.1.3\n"
                                      "Host inner\n HostName 127.0.1.2\n ProxyJump a,b\n")
                               << QStringList{"=", "a=", "b=", "inner="}
                               << QStringList{"inner: ProxyJump a,b is not applied"};
        QTest::newRow("unknown alias")
            << QByteArray("Host inner\n HostName 127.0.1.2\n ProxyJump nowhere\n")
            << QStringList{"=", "inner="} << QStringList{"inner: ProxyJump nowhere is not applied"};
        QTest::newRow("itself") << QByteArray("Host inner\n HostName 127.0.1.2\n ProxyJump inner\n")
                                << QStringList{"=", "inner="}
                                << QStringList{"inner: ProxyJump inner is not applied"};
    }

    void proxyJumpBecomesTheJumpHost()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, jumps);
        QFETCH(QStringList, notes);
        write(".ssh/config", config);
        auto *storage = findController<HostStorage>();
        auto old = SSHAccount::create("127.9.9.9", 22, "old");
        old->name = QStringLiteral("old-saved");
        storage->storageAccount(old);

        const SshConfigResult read = SshConfigImport::readUserConfig();
        const auto outcome =
            SshConfigImport::apply(SshConfigImport::plan(read, storage->hosts()), false, *storage);
        QCOMPARE(outcome.notes, notes);
        QStringList found;
        for (const SSHAccountPtr &host : storage->hosts()) {
            if (host == old) {
                found << "=" + host->jumpHost;
                continue;
            }
            const SSHAccountPtr jump =
                host->jumpHost.isEmpty() ? nullptr : storage->getSSHOne(host->jumpHost);
            QVERIFY(host->jumpHost.isEmpty() || jump);
            found << host->name.value_or(QString()) + '=' +
                         (jump ? jump->name.value_or(QString()) : QString());
        }
        found.sort();
        QCOMPARE(found, jumps);
    }

    // Two entries for one login in an empty store: the second is the same
    // as the first, not "already saved", and only the first is added.
    void sameLoginTwiceInTheFile()
    {
        write(".ssh/config", "Host a\n HostName 127.0.2.1\n User u\n"
                             "Host b\n HostName 127.0.2.1\n User u\n"
                             "Host c\n HostName 127.0.2.2\n User u\n");
        auto *storage = findController<HostStorage>();
        const ChineseInterface chinese;
        SshConfigImportDialog *dialog = openPreview();
        QVERIFY(dialog);
        QTreeWidget *list = dialog->list();
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("a"));
        QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("b  (与 a 相同)"));
        QVERIFY(!list->topLevelItem(1)->text(0).contains("已保存"));
        QCOMPARE(dialog->importButton()->text(), QStringLiteral("导入 (2)"));
        QPointer<SshConfigImportDialog> open(dialog);
        UserInput::click(dialog->importButton());
        QTRY_VERIFY(!open || !open->isVisible());
        QCOMPARE(names(storage), (QStringList{"a=u@127.0.2.1:22", "c=u@127.0.2.2:22"}));
    }

    // A ProxyJump the import applies is not reported as not applied; one it
    // cannot apply is, in the interface's language.
    void proxyJumpNoteOnlyWhenNotApplied_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("note"); // "" for no notes at all
        const QByteArray applied("Host inner\n HostName 127.0.1.2\n ProxyJump bastion\n"
                                 "Host bastion\n HostName 127.0.1.1\n");
        const QByteArray chain("Host a\n HostName 127.0.1.1\nHost b\n HostName 127.0.1.3\n"
                               "Host inner\n HostName 127.0.1.2\n ProxyJump a,b\n");
        QTest::newRow("applied") << applied << false << "";
        QTest::newRow("chain, Chinese") << chain << false << "inner：ProxyJump a,b 未应用";
        QTest::newRow("chain, English") << chain << true << "inner: ProxyJump a,b is not applied";
        QTest::newRow("match block, Chinese")
            << QByteArray("Host a\n HostName 127.0.1.1\nMatch all\n User x\n") << false
            << "config:3：Match 块未应用";
    }

    void proxyJumpNoteOnlyWhenNotApplied()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, english);
        QFETCH(QString, note);
        write(".ssh/config", config);
        const QString before = Translator::instance().localeName();
        QVERIFY(english ? Translator::instance().setLocale("en", "US")
                        : Translator::instance().setLocale("zh", "CN"));
        SshConfigImportDialog *dialog = openPreview();
        Translator::instance().setLocale(before.section('_', 0, 0), before.section('_', 1));
        QVERIFY(dialog);
        auto *notes = dialog->findChild<QLabel *>("sshConfigImportNotes");
        if (note.isEmpty())
            QVERIFY2(!notes, qPrintable(notes ? notes->text() : QString()));
        else
            QCOMPARE(notes ? notes->text() : QString(), note);
        UserInput::click(dialog->cancelButton());
    }

    // The hosts are listed as the file lists them, and imported keys have
    // a type, as keys added on the key page do.
    void fileOrderAndKeyType()
    {
        write(".ssh/config", "Host first\n HostName 127.0.3.1\n IdentityFile ~/.ssh/id_web\n"
                             "Host second\n HostName 127.0.3.2\n"
                             "Host third\n HostName 127.0.3.3\n");
        write(".ssh/id_web", kKey);
        auto *storage = findController<HostStorage>();
        SshConfigImportDialog *dialog = openPreview();
        QVERIFY(dialog);
        UserInput::click(dialog->keysBox(), Qt::LeftButton,
                         QPoint(8, dialog->keysBox()->height() / 2));
        QVERIFY(dialog->keysBox()->isChecked());
        QPointer<SshConfigImportDialog> open(dialog);
        UserInput::click(dialog->importButton());
        QTRY_VERIFY(!open || !open->isVisible());
        QStringList order;
        for (const SSHAccountPtr &host : storage->hosts())
            order << host->name.value_or(QString());
        QCOMPARE(order, (QStringList{"first", "second", "third"}));
        auto *page = m_window->findChild<HostsPage *>();
        QVERIFY(page);
        QCOMPARE(page->table()->hostsModel()->hostName(0), QStringLiteral("first"));
        QCOMPARE(storage->secures().size(), 1);
        QCOMPARE(storage->secures().first()->type, QStringLiteral("id_web"));
    }

    void cancelAddsNothing()
    {
        write(".ssh/config", "Host only\n User u\n");
        SshConfigImportDialog *dialog = openPreview();
        QVERIFY(dialog);
        UserInput::click(dialog->cancelButton());
        QTRY_VERIFY(!m_window->findChild<SshConfigImportDialog *>() ||
                    !m_window->findChild<SshConfigImportDialog *>()->isVisible());
        QVERIFY(findController<HostStorage>()->hosts().isEmpty());
    }

    void nothingToImportIsSaid()
    {
        write(".ssh/config", "Host *\n User u\n");
        findController<MenuLogic>()->showHosts();
        auto *page = m_window->findChild<HostsPage *>();
        QVERIFY(page);
        QTRY_VERIFY(page->importButton()->isVisible());
        UserInput::click(page->importButton());
        QTest::qWait(100);
        QVERIFY(!m_window->findChild<SshConfigImportDialog *>());
    }
};

QTEST_MAIN(TestSshConfigImport)
#include "tst_ssh_config_import.moc"
