/*
 * Drives cloud sync in a running application through its own windows, against a server started for
 * the tests, and checks what the user sees as well as what the server logged. The server and one
 * account's token last for the whole run, while the application is started and stopped around each
 * test, so a test first saves a token into that application's storage and then clicks the sync
 * button. From there the notice leads to the password dialog, and the outcome is read back from
 * the storage, the hosts table and the server's log. The last test adds a second store with its
 * own client in the same process, to play another computer.
 */
#include "app/app_startup.h"
#include "app_fixture.h"
#include "cloud/cloud_sync.h"
#include "cloud/http_service.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/secure_item.h"
#include "core/translator.h"
#include "running_app.h"
#include "server_fixture.h"
#include "session/my_term.h"
#include "ssh_fixture.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/text_input_dialog.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/frame/right_side.h"
#include "ui/home/home_page.h"
#include "ui/hosts/host_form.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_page.h"
#include "ui/hosts/hosts_table_model.h"
#include "ui/hosts/hosts_table_view.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// The "云同步" button of a running application against the real server: the
// notice and the password dialog are answered through their windows, and the
// hosts table shows the ring while the host is asked about, then the tick.
class TestCloudSyncFlow : public QObject
{
    Q_OBJECT
private:
    // Started once in initTestCase(), so its accounts, stored data and log carry over from one
    // test to the next.
    ServerFixture m_server;
    // Login token of the account made in initTestCase(). The password test makes an account of its
    // own instead.
    QString m_token;
    RunningApp m_app;
    // Borrowed from m_app. init() fetches it again for each test, and it must not be used after
    // cleanup() has stopped the application.
    Kestrun *m_window = nullptr;

private slots:
    // Clicks through the notice and the sync-password dialog of a first
    // sync, typing the password twice.
    void answerFirstSync(const QString &password)
    {
        // Qt Test runs slots without parameters as tests; this one takes the password, so it stays
        // a helper for tests to call.
        QTRY_VERIFY(MessageBox::openDialog() && MessageBox::openDialog()->isVisible());
        UserInput::click(
            MessageBox::openDialog()->findChild<QPushButton *>(QStringLiteral("confirmOk")));
        QTRY_VERIFY(TextInputDialog::openDialog() && TextInputDialog::openDialog()->isVisible());
        TextInputDialog *dialog = TextInputDialog::openDialog();
        // Focus and key presses belong to the active window, so nothing is typed before this
        // dialog is the active one.
        QTRY_VERIFY(QTest::qWaitForWindowActive(dialog));
        const QList<QLineEdit *> edits = dialog->lineEdits();
        QCOMPARE(edits.size(), 2);
        for (QLineEdit *edit : edits) {
            UserInput::click(edit);
            // Waits for the click to move the focus, or the first letters could still land in the
            // field before.
            QTRY_COMPARE(QApplication::focusWidget(), edit);
            UserInput::type(password);
        }
        UserInput::key(Qt::Key_Return);
        // A dialog that is gone and one that is merely hidden both count as closed, here and in
        // the tests below.
        QTRY_VERIFY(!TextInputDialog::openDialog() || !TextInputDialog::openDialog()->isVisible());
    }

    void initTestCase()
    {
        // Windows come and go as each test starts and stops the application; by default Qt would
        // ask the process to quit when the last one closes.
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY2(m_server.start({QStringLiteral("KESTRUN_SERVER_LOG_LEVEL=debug")}),
                 qPrintable(m_server.failure()));
        // The process id keeps the account names of different runs apart: process 4321 signs up as
        // "flow4321".
        const QString name = QStringLiteral("flow%1").arg(QCoreApplication::applicationPid());
        QVERIFY2(m_server.addUser(name, name + QStringLiteral("@example.org"),
                                  QStringLiteral("flow-account-pass")),
                 qPrintable(m_server.failure()));
        m_token = m_server.login(name, QStringLiteral("flow-account-pass"));
        QVERIFY(!m_token.isEmpty());
        // Read when the process-wide HTTP client is first made.
        qputenv("KESTRUN_API_URL", m_server.baseUrl().toUtf8());
    }

    void init()
    {
        m_app.start(RunningApp::Pages::All);
        m_window = m_app.window();
    }

    void cleanup()
    {
        // A failed check leaves the test function at once but cleanup() still runs, so a dialog
        // may be open here. It is dismissed before the application under it is stopped.
        if (QDialog *dialog = MessageBox::openDialog())
            dialog->reject();
        if (TextInputDialog *dialog = TextInputDialog::openDialog())
            dialog->reject();
        m_app.stop();
    }

    // Closing the notice with Escape ends the run before anything is asked
    // or sent.
    void dismissedNoticeSendsNothing()
    {
        HostStorage *storage = findController<HostStorage>();
        QVERIFY(storage);
        // Puts the login straight into the storage, so the test needs no login window.
        storage->saveLoginToken(m_token);
        MenuItem *hostsItem = m_window->leftSide()->menuPage()->item("hosts");
        QVERIFY(hostsItem);
        UserInput::click(hostsItem);
        auto *page = m_window->findChild<HostsPage *>();
        QVERIFY(page);
        QTRY_VERIFY(page->form()->syncButton()->isVisible());
        // The log also holds the requests of earlier tests, so the count is taken before the click
        // and compared afterwards, not expected to be zero.
        const int idsBefore = int(m_server.log().count(" GET /syncs/ids "));
        UserInput::click(page->form()->syncButton());

        QTRY_VERIFY(MessageBox::openDialog() && MessageBox::openDialog()->isVisible());
        // Escape goes to the active window, so the notice has to be active first.
        QVERIFY(QTest::qWaitForWindowActive(MessageBox::openDialog()));
        UserInput::key(Qt::Key_Escape);
        QTRY_VERIFY(!MessageBox::openDialog() || !MessageBox::openDialog()->isVisible());
        // Give a wrongly continuing run the time to show its next dialog.
        QTest::qWait(500);
        QVERIFY(!TextInputDialog::openDialog() || !TextInputDialog::openDialog()->isVisible());
        // No password was stored and no list of ids was asked for: the run stopped at the notice.
        QCOMPARE(storage->synPwd(), QString());
        QCOMPARE(int(m_server.log().count(" GET /syncs/ids ")), idsBefore);
    }

    void syncButton_data()
    {
        // The first password is the same in both rows. An empty toast marks the row that is to
        // succeed; otherwise the toast is the message expected after the dialog.
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("toast");
        const QString password = QStringLiteral("flow-sync-password");
        QTest::newRow("password set, host synced") << password << QString();
        QTest::newRow("confirmation differs")
            << password + QStringLiteral("!") << QStringLiteral("两次密码不一致");
    }

    void syncButton()
    {
        QFETCH(QString, confirmation);
        QFETCH(QString, toast);
        const QString password = QStringLiteral("flow-sync-password");
        const bool accepted = toast.isEmpty();

        HostStorage *storage = findController<HostStorage>();
        QVERIFY(storage);
        storage->saveLoginToken(m_token);
        // Stored before the sync, so the table has exactly one row to follow, beginning at status
        // 0.
        auto host = SSHAccount::create(QStringLiteral("127.0.0.1"), 22, QStringLiteral("flow"));
        host->name = QStringLiteral("flow-host");
        storage->storageAccount(host);

        auto *page = m_window->findChild<HostsPage *>();
        QVERIFY(page);
        auto *table = page->findChild<HostsTableView *>();
        QVERIFY(table);
        auto *model = qobject_cast<HostsTableModel *>(table->model());
        QVERIFY(model);
        QTRY_COMPARE(model->rowCount(), 1);
        QCOMPARE(model->syncStatus(0), 0);
        // The statuses row 0 went through, without repeats: signals arriving at 2, 2 and 1 leave
        // {2, 1}. They are collected from signals because status 2 may pass too quickly for a
        // check that polls.
        QList<int> shown;
        connect(model, &QAbstractItemModel::dataChanged, this, [&] {
            if (model->rowCount() == 1 && (shown.isEmpty() || shown.last() != model->syncStatus(0)))
                shown << model->syncStatus(0);
        });
        // A reset replaces the rows without sending dataChanged, so a status that changes that way
        // has to be picked up here.
        connect(model, &QAbstractItemModel::modelReset, this, [&] {
            if (model->rowCount() == 1 && (shown.isEmpty() || shown.last() != model->syncStatus(0)))
                shown << model->syncStatus(0);
        });

        QPushButton *button = page->form()->syncButton();
        MenuItem *hostsItem = m_window->leftSide()->menuPage()->item("hosts");
        QVERIFY(hostsItem);
        UserInput::click(hostsItem);
        QTRY_VERIFY(button->isVisible());
        UserInput::click(button);

        // The notice, in the interface's language, with one button.
        QTRY_VERIFY(MessageBox::openDialog() && MessageBox::openDialog()->isVisible());
        QDialog *notice = MessageBox::openDialog();
        QCOMPARE(notice->findChild<QLabel *>(QStringLiteral("confirmTitle"))->text(),
                 i18n(QStringLiteral("云同步须知")));
        // The cancel button exists in the dialog but is hidden, so its visibility is checked and
        // not its absence.
        QVERIFY(!notice->findChild<QPushButton *>(QStringLiteral("confirmCancel"))->isVisible());
        UserInput::click(notice->findChild<QPushButton *>(QStringLiteral("confirmOk")));

        QTRY_VERIFY(TextInputDialog::openDialog() && TextInputDialog::openDialog()->isVisible());
        TextInputDialog *dialog = TextInputDialog::openDialog();
        QTRY_VERIFY(QTest::qWaitForWindowActive(dialog));
        const QList<QLineEdit *> edits = dialog->lineEdits();
        QCOMPARE(edits.size(), 2);
        // The first field hides what is typed, while the confirmation shows it in plain text.
        QCOMPARE(edits[0]->echoMode(), QLineEdit::Password);
        QCOMPARE(edits[1]->echoMode(), QLineEdit::Normal);
        UserInput::click(edits[0]);
        QTRY_COMPARE(QApplication::focusWidget(), edits[0]);
        UserInput::type(password);
        UserInput::click(edits[1]);
        QTRY_COMPARE(QApplication::focusWidget(), edits[1]);
        UserInput::type(confirmation);
        UserInput::key(Qt::Key_Return);
        QTRY_VERIFY(!TextInputDialog::openDialog() || !TextInputDialog::openDialog()->isVisible());

        if (accepted) {
            // The status changes after real requests to the server, hence the limit of 30 seconds
            // in place of the default five.
            QTRY_COMPARE_WITH_TIMEOUT(model->syncStatus(0), 1, 30000);
            QCOMPARE(storage->synPwd(), password);
            // Crossed cloud, the turning ring while the server was asked, the
            // tick once it answered.
            QVERIFY2(shown.contains(2), qPrintable(QString::number(shown.size())));
            // The tick must also be the last status seen, so the row did not fall back after the
            // ring.
            QCOMPARE(shown.last(), 1);
            // One upload, answered.
            QTRY_VERIFY(m_server.log().contains(" POST /syncs 200"));
            // The page says when it synced and how it went.
            QTRY_VERIFY(page->syncStatusLabel()->text().endsWith(i18n(QStringLiteral("已同步"))));
            QVERIFY(page->syncStatusLabel()->isVisible());

            // The application's store tells the cloud of a deletion at once.
            storage->removeAccount(storage->getSSHOne(host->uuid));
            // The host's uuid is part of the request path, which ties the logged line to this very
            // host.
            QTRY_VERIFY(m_server.log().contains(QByteArrayLiteral(" POST /syncs/remove/") +
                                                host->uuid.toLatin1() + " 200"));
        } else {
            QLabel *message = nullptr;
            // The search runs again at each poll, since the toast's label may not exist yet at the
            // first one. The label found is kept in message, and null means try again.
            QTRY_VERIFY((message = [&]() -> QLabel * {
                for (QLabel *label :
                     m_window->findChildren<QLabel *>(QStringLiteral("toastMessage"))) {
                    // Toasts follow the language of the system.
                    if (label->text() == i18n(toast) && label->isVisible())
                        return label;
                }
                return nullptr;
            }()));
            // A differing confirmation must leave no trace: no password is stored, and the host
            // neither changes status nor shows the ring.
            QCOMPARE(storage->synPwd(), QString());
            QCOMPARE(model->syncStatus(0), 0);
            QVERIFY(!shown.contains(2));
        }
    }

    // Another installation syncs a host whose password it keeps to itself;
    // here it arrives without one, and the login asks for it.
    void passwordKeptOnTheOtherComputerIsAskedAtLogin()
    {
        SshFixture ssh;
        REQUIRE_SSH_FIXTURE(ssh);
        // An account of its own starts without synced data. The shared account may already hold a
        // host uploaded under another sync password, and answerFirstSync() expects the two-field
        // dialog of a first sync.
        const QString name = QStringLiteral("flowlocal%1").arg(QCoreApplication::applicationPid());
        QVERIFY2(m_server.addUser(name, name + QStringLiteral("@example.org"),
                                  QStringLiteral("flow-account-pass")),
                 qPrintable(m_server.failure()));
        const QString token = m_server.login(name, QStringLiteral("flow-account-pass"));
        QVERIFY(!token.isEmpty());
        const QString syncPassword = QStringLiteral("flow-local-sync-pw");

        // The other computer: a store of its own with its own client.
        QTemporaryDir otherDir;
        // Declared after otherDir and so destroyed before it: the store is gone by the time its
        // folder is removed.
        HostStorage other(otherDir.filePath(QStringLiteral("store.db")));
        other.onInit();
        other.saveLoginToken(token);
        other.setSynPwd(syncPassword);
        other.saveSynPwd();
        HttpService otherHttp;
        // This client is separate from the process-wide one, so it is given the server's address
        // directly.
        otherHttp.setBaseUrl(m_server.baseUrl());
        otherHttp.setHostStorage(&other);
        CloudSync otherSync(&other, &otherHttp);
        auto host = SSHAccount::create(ssh.host, ssh.port, ssh.user);
        host->name = QStringLiteral("secret-stays-there");
        host->password = ssh.password;
        // The flag under test: the host itself is to be synced, its password is not.
        host->keepSecretLocal = true;
        other.storageAccount(host);
        // And a key whose text stays there, with a host that logs in with it.
        auto key = SecureItem::create(QStringLiteral("key-stays-there"), QStringLiteral("pem"),
                                      int(SshFixture::readFile(ssh.keyEd25519).size()),
                                      QString::fromUtf8(SshFixture::readFile(ssh.keyEd25519)),
                                      ssh.ed25519Passphrase, 1, false);
        key->keepSecretLocal = true;
        other.storageSecure(key);
        auto keyHost = SSHAccount::create(ssh.host, ssh.port, ssh.user);
        keyHost->name = QStringLiteral("key-host");
        // For a key kept in the store, keyPath holds the key's uuid and not a file path. The key
        // therefore has to arrive under the same uuid for this host to find it.
        keyHost->keyPath = key->uuid;
        other.storageAccount(keyHost);
        bool done = false;
        // The lambda takes pointers as parameters instead of capturing them. Parameters are copied
        // into the coroutine's frame, whereas captures live in the temporary lambda object, which
        // is gone after this statement while the coroutine may still be waiting.
        auto upload = [](CloudSync *sync, bool *flag) -> QCoro::Task<> {
            co_await sync->autoSync();
            *flag = true;
        }(&otherSync, &done);
        // Runs the event loop until the coroutine has passed its co_await, so the upload is over
        // before this computer asks for the data.
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QTRY_VERIFY(m_server.log().contains(" POST /syncs 200"));

        // This computer syncs with the button.
        HostStorage *storage = findController<HostStorage>();
        QVERIFY(storage);
        // The same account as the other computer's, which is what links the two stores.
        storage->saveLoginToken(token);
        MenuItem *hostsItem = m_window->leftSide()->menuPage()->item("hosts");
        UserInput::click(hostsItem);
        auto *page = m_window->findChild<HostsPage *>();
        QTRY_VERIFY(page->form()->syncButton()->isVisible());
        UserInput::click(page->form()->syncButton());
        answerFirstSync(syncPassword);
        // The uuid is the host's identity on both computers, so finding it here means the host
        // came through the server.
        QTRY_VERIFY_WITH_TIMEOUT(storage->getSSHOne(host->uuid), 30000);
        const SSHAccountPtr arrived = storage->getSSHOne(host->uuid);
        // A password that is absent and one that is empty are both accepted as "none", because
        // value_or() turns them into the same string.
        QCOMPARE(arrived->password.value_or(QString()), QString());
        QVERIFY(arrived->keepSecretLocal);
        QCOMPARE(arrived->name, host->name);
        // The other computer still has its own.
        QCOMPARE(other.getSSHOne(host->uuid)->password, ssh.password);

        // Connecting asks for the password, once, and the shell comes.
        findController<HostsLogic>()->openTerm(arrived);
        QTRY_VERIFY_WITH_TIMEOUT(
            TextInputDialog::openDialog() && TextInputDialog::openDialog()->isVisible(), 30000);
        TextInputDialog *ask = TextInputDialog::openDialog();
        QTRY_VERIFY(QTest::qWaitForWindowActive(ask));
        const QList<QLineEdit *> edits = ask->lineEdits();
        QCOMPARE(edits.size(), 2);
        // The user name is filled in already, so only the second field is typed into.
        QCOMPARE(edits[0]->text(), ssh.user);
        UserInput::click(edits[1]);
        QTRY_COMPARE(QApplication::focusWidget(), edits[1]);
        UserInput::type(ssh.password);
        UserInput::key(Qt::Key_Return);
        QTRY_VERIFY(!TextInputDialog::openDialog() || !TextInputDialog::openDialog()->isVisible());
        ItermState *tabs = findController<ItermLogic>()->state();
        MyTermView *view = nullptr;
        // Tabs are looked up by title. The cast gives null until the current tab holds a terminal
        // view, which keeps the check polling.
        QTRY_VERIFY(
            (view = qobject_cast<MyTermView *>(tabs->views().value(tabs->currentTitle()).data())));
        QTRY_VERIFY_WITH_TIMEOUT(view->term()->sshSession() != nullptr, 30000);
        // The prompt of the logged-in user ends with "$", so this waits for a shell that is ready.
        // trimmed() drops the blank and the empty rows after it.
        QTRY_VERIFY_WITH_TIMEOUT(view->term()->terminal()->allText().trimmed().endsWith(u'$'),
                                 30000);
        // Used for the session only: the saved host still has none.
        QCOMPARE(storage->getSSHOne(host->uuid)->password.value_or(QString()), QString());

        // The key came without its text: connecting says where it is.
        QTRY_VERIFY(storage->getSecureOneByUID(key->uuid));
        // The key's entry arrives, but its private text is empty, just as the host came without a
        // password.
        QCOMPARE(storage->getSecureOneByUID(key->uuid)->privateKey, QString());
        // Counted first, because the tab of the first host is still open and the new one must be
        // told from it.
        const int before = int(tabs->views().size());
        findController<HostsLogic>()->openTerm(storage->getSSHOne(keyHost->uuid));
        QTRY_VERIFY(tabs->views().size() > before);
        MyTermView *keyView = nullptr;
        // The current tab may still be the first host's for a moment, so the view must also differ
        // from that one.
        QTRY_VERIFY((keyView = qobject_cast<MyTermView *>(
                         tabs->views().value(tabs->currentTitle()).data())) &&
                    keyView != view);
        // The expected message names the key: %1 becomes "key-stays-there". It is translated
        // first, then filled in, since the text with %1 is what the translation is looked up by.
        const QString where = i18n(QStringLiteral("密钥“%1”的私钥只保存在另一台电脑上，"
                                                  "请在此电脑上导入该私钥后再连接"))
                                  .arg(key->name);
        // As shown, the line wrapped at the terminal's width.
        QTRY_VERIFY2_WITH_TIMEOUT(
            keyView->term()->terminal()->allText().remove(QLatin1Char('\n')).contains(where),
            qPrintable(keyView->term()->terminal()->allText()), 20000);
    }
};

// The class is declared in this source file, so the moc output included below supplies the code
// that Q_OBJECT declares.
QTEST_MAIN(TestCloudSyncFlow)
#include "tst_cloud_sync_flow.moc"
