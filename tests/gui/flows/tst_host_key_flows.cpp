/*
 * Drives the host-key flows of the running application through its window and checks the outcome
 * on screen and on disk. Each test starts the application with no known-hosts file, opens a tab
 * through HostsLogic or a page through the side menu, and answers the question dialogs with real
 * clicks. The fixture offers two ports with different host keys, so a changed key can be staged by
 * recording one server's key under the other's port. Nearly everything happens asynchronously, so
 * the helpers and tests poll for a state before they act on it.
 */
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "running_app.h"
#include "session/my_term.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_key_pair.h"
#include "ssh_fixture.h"
#include "ui/dialogs/message_box.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/keys/generate_key_dialog.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/setting/known_hosts_card.h"
#include "ui/setting/known_hosts_model.h"
#include "ui/term_view/my_term_view.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <algorithm>

namespace {

// Gets the expected fingerprint from ssh-keygen, so the application's own computation is checked
// against an independent one. The output reads like "256 SHA256:abc comment (ED25519)", and
// section 1 between spaces is "SHA256:abc". A missing tool, a timeout or a non-zero exit gives an
// empty string.
QString keygenFingerprint(const QString &pubFile)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                  QStringLiteral("-f"), pubFile});
    // waitForFinished() is also false when the process never started, so the exit code is read
    // only for a run that really ended.
    if (!keygen.waitForFinished(10000) || keygen.exitCode() != 0)
        return QString();
    return QString::fromLatin1(keygen.readAllStandardOutput()).section(u' ', 1, 1);
}

// Everything the terminal showed at any moment, wrapped lines joined: the
// status lines go when the shell's first screen clears them.
struct ScreenHistory
{
    QStringList shots;
    void watch(MyTermView *v)
    {
        TerminalModel *model = v->term()->terminal();
        // Takes the text already on screen first, because contentChanged reports only what comes
        // after the connection is made.
        shots.append(model->allText().remove(u'\n'));
        QObject::connect(model, &TerminalModel::contentChanged, model,
                         [this, model] { shots.append(model->allText().remove(u'\n')); });
    }
    // The text must lie whole within one snapshot. Without its line breaks, a message wrapped as
    // "remem" and "bered" still matches "remembered".
    bool showed(const QString &text) const
    {
        return std::any_of(shots.begin(), shots.end(),
                           [&](const QString &shot) { return shot.contains(text); });
    }
};

} // namespace

// The known-hosts card of the settings page, the question before a new host
// key, and "install on host" of the key dialog, driven through the window
// against the fixture sshd.
class TestHostKeyFlows : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    Kestrun *m_window = nullptr;
    SshFixture m_fixture;

    // Finds the view by the title of the current tab. The result is null while no tab is open or
    // when the current one holds another kind of view, so callers poll until it is set.
    MyTermView *currentView()
    {
        ItermState *tabs = findController<ItermLogic>()->state();
        return qobject_cast<MyTermView *>(tabs->views().value(tabs->currentTitle()).data());
    }
    // Walks up from the widget to its nearest enclosing QScrollArea and stops there; without one
    // it does nothing. Events are processed before returning, so that a click that follows finds
    // the widget at its new position.
    static void scrollIntoView(QWidget *widget)
    {
        for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(w)) {
                area->ensureWidgetVisible(widget);
                QCoreApplication::processEvents();
                return;
            }
        }
    }
    // Stores an account for the given fixture port, which decides the host key the server will
    // show. A failure ends the whole run through qFatal, since QVERIFY can't be used in a function
    // that returns a value.
    SSHAccountPtr savedHost(quint16 port)
    {
        auto host = SSHAccount::create(m_fixture.host, port, m_fixture.user);
        host->password = m_fixture.password;
        if (!findController<HostStorage>()->storageAccount(host))
            qFatal("cannot save the host");
        return host;
    }
    // Goes to the settings page and brings the table into view. Returns null when the window has
    // no such card, which callers check before using it.
    KnownHostsCard *openKnownHostsCard()
    {
        UserInput::click(m_window->leftSide()->menuPage()->item("setting"));
        auto *card = m_window->findChild<KnownHostsCard *>();
        if (card) {
            (void)QTest::qWaitFor([card] { return card->isVisible(); }, 5000);
            scrollIntoView(card->findChild<QTableView *>(QStringLiteral("knownHostsTable")));
        }
        return card;
    }
    // Clicks the row's fingerprint cell, as a user picks a row.
    static void clickRow(QTableView *table, int row)
    {
        const QModelIndex index = table->model()->index(row, KnownHostsModel::Fingerprint);
        // Scrolling comes first because visualRect() is relative to the viewport and changes with
        // the scroll position. For the same reason the click goes to the viewport and not to the
        // table.
        table->scrollTo(index);
        UserInput::click(table->viewport(), Qt::LeftButton, table->visualRect(index).center());
    }
    // Waits up to 20 seconds, as a question about a host key comes up only once the server has
    // been reached. Null is possible after the timeout, so callers verify the result.
    static QDialog *waitForQuestion()
    {
        (void)QTest::qWaitFor(
            [] { return MessageBox::openDialog() && MessageBox::openDialog()->isVisible(); },
            20000);
        return MessageBox::openDialog();
    }
    // Presses the button with this object name in the open question, waiting for the question if
    // it isn't there yet.
    static void answer(const char *button)
    {
        QPointer<QDialog> dialog = waitForQuestion();
        QVERIFY(dialog);
        auto *pressed = dialog->findChild<QPushButton *>(QLatin1String(button));
        QVERIFY(pressed);
        UserInput::click(pressed);
        // Closing may delete the dialog or merely hide it. The QPointer turns null in the first
        // case, so both count as closed.
        QTRY_VERIFY(!dialog || !dialog->isVisible());
    }
    // The view's reconnect button, clicked once nothing (a toast) lies on it.
    void clickReconnect(MyTermView *v)
    {
        auto *reconnect = v->findChild<QToolButton *>(QStringLiteral("reconnectButton"));
        QVERIFY(reconnect);
        QTRY_VERIFY(reconnect->isVisible());
        // Names the widget found at the button's place by class and object name, so that a timeout
        // tells what was covering it.
        const auto hit = [reconnect] {
            QWidget *at = UserInput::widgetAt(reconnect);
            return at ? QString::fromLatin1(at->metaObject()->className()) + u' ' + at->objectName()
                      : QStringLiteral("nothing");
        };
        QTRY_VERIFY2_WITH_TIMEOUT(UserInput::widgetAt(reconnect) == reconnect, qPrintable(hit()),
                                  10000);
        UserInput::click(reconnect);
    }
    // Looks only at the present content, unlike ScreenHistory. That is enough for refusals: no
    // shell starts afterwards to clear the message.
    bool showed(MyTermView *v, const QString &text)
    {
        return v->term()->terminal()->allText().remove(u'\n').contains(text);
    }

private slots:
    void initTestCase()
    {
        REQUIRE_SSH_FIXTURE(m_fixture);
        // The application is stopped and started again between tests; closing its last window must
        // not end the test process's event loop.
        QApplication::setQuitOnLastWindowClosed(false);
        // Set here because initTestCase() runs once, before the first init() starts the
        // application.
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    // Runs before each test. The window is fetched again after every start, so that it belongs to
    // the application just started, and removing the file makes every host unknown.
    void init()
    {
        m_app.start();
        m_window = m_app.window();
        QFile::remove(KnownHosts::defaultPath());
    }

    // Qt Test calls this after a failed test too, so remembered keys don't reach the next one.
    void cleanup()
    {
        QFile::remove(KnownHosts::defaultPath());
        m_app.stop();
    }

    // A host connected in a tab is listed; removed from the page, the tab's
    // next connection remembers it as new again.
    void pageListsAndRemovesAConnectedHost()
    {
        const QString fingerprint = keygenFingerprint(m_fixture.hostKeyPub);
        // An empty fingerprint would make the later comparisons meaningless, so a failed
        // ssh-keygen ends the test here.
        QVERIFY(fingerprint.startsWith("SHA256:"));
        findController<HostsLogic>()->openTerm(savedHost(m_fixture.port));
        QTRY_VERIFY(currentView());
        // Kept for the whole test, since the reconnect at the end must happen in this same tab.
        MyTermView *v = currentView();
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->connected(), 20000);

        KnownHostsCard *card = openKnownHostsCard();
        QVERIFY(card);
        auto *table = card->findChild<QTableView *>(QStringLiteral("knownHostsTable"));
        QAbstractItemModel *model = table->model();
        QTRY_COMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, KnownHostsModel::Host).data().toString(), m_fixture.host);
        QCOMPARE(model->index(0, KnownHostsModel::Port).data().toString(),
                 QString::number(m_fixture.port));
        QCOMPARE(model->index(0, KnownHostsModel::Type).data().toString(),
                 QStringLiteral("ssh-ed25519"));
        QCOMPARE(model->index(0, KnownHostsModel::Fingerprint).data().toString(), fingerprint);
        // Yesterday is accepted as well: a host first seen at 23:59:58 may be checked at 00:00:01,
        // when currentDate() has already moved on.
        const QString seen = model->index(0, KnownHostsModel::FirstSeen).data().toString();
        QVERIFY2(seen.startsWith(QDate::currentDate().toString(Qt::ISODate)) ||
                     seen.startsWith(QDate::currentDate().addDays(-1).toString(Qt::ISODate)),
                 qPrintable(seen));
        QVERIFY(table->isVisible());

        auto *remove = card->findChild<QPushButton *>(QStringLiteral("knownHostRemove"));
        auto *trust = card->findChild<QPushButton *>(QStringLiteral("knownHostTrust"));
        // With no row picked there is nothing to remove; the button becomes usable only through
        // the selection made by clickRow().
        QVERIFY(!remove->isEnabled());
        clickRow(table, 0);
        QTRY_VERIFY(remove->isEnabled());
        QVERIFY(!trust->isEnabled()); // nothing changed about this host
        UserInput::click(remove);
        answer("confirmOk");
        QTRY_COMPARE(model->rowCount(), 0);
        // The row is gone from the model; this checks that the removal reached the file too.
        QVERIFY(!SshFixture::readFile(KnownHosts::defaultPath()).contains(m_fixture.host.toUtf8()));

        // Back in the tab: a new connection treats the host as new.
        UserInput::click(m_window->leftSide()->menuPage()->item("iterm"));
        // Watching must begin before the click. The message may appear and be cleared between two
        // polls, and only the snapshots would still hold it.
        ScreenHistory history;
        history.watch(v);
        clickReconnect(v);
        QTRY_VERIFY_WITH_TIMEOUT(
            history.showed("Host key ssh-ed25519 " + fingerprint + " remembered"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->connected(), 20000);
    }

    // Refused in the terminal for a changed key, the host's new key is
    // trusted later from the page, and the tab then connects.
    void changedKeyIsTrustedFromThePage()
    {
        // Keeps the first two fields of the public key file, so "ssh-ed25519 AAAA comment" becomes
        // "ssh-ed25519 AAAA", the part that a known_hosts line repeats.
        const QByteArray mainKey =
            SshFixture::readFile(m_fixture.hostKeyPub).trimmed().split(' ').mid(0, 2).join(' ');
        const QByteArray altKey =
            SshFixture::readFile(m_fixture.altHostKeyPub).trimmed().split(' ').mid(0, 2).join(' ');
        // The known_hosts notation for a port other than 22, such as "[host]:2222 ". The trailing
        // space separates it from the key that is appended.
        const QByteArray hostField =
            QStringLiteral("[%1]:%2 ").arg(m_fixture.host).arg(m_fixture.altPort).toUtf8();
        {
            // Records the main server's key under the alternative port, so the key that server
            // really shows counts as changed. The inner block closes the file, and so flushes it,
            // before the tab connects.
            QFile file(KnownHosts::defaultPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(hostField + mainKey + '\n');
        }
        const QString newFingerprint = keygenFingerprint(m_fixture.altHostKeyPub);
        findController<HostsLogic>()->openTerm(savedHost(m_fixture.altPort));
        QTRY_VERIFY(currentView());
        MyTermView *v = currentView();
        answer("confirmCancel");
        QTRY_VERIFY_WITH_TIMEOUT(showed(v, "Host key not trusted; not connecting"), 5000);

        KnownHostsCard *card = openKnownHostsCard();
        QVERIFY(card);
        auto *table = card->findChild<QTableView *>(QStringLiteral("knownHostsTable"));
        QAbstractItemModel *model = table->model();
        QTRY_COMPARE(model->rowCount(), 1);
        // The expected text goes through i18n() like the shown one, so the comparison doesn't
        // depend on the language in use.
        QCOMPARE(model->index(0, KnownHostsModel::State).data().toString(),
                 i18n(QStringLiteral("密钥已变更")));
        QVERIFY(model->index(0, KnownHostsModel::State)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains(newFingerprint));
        auto *trust = card->findChild<QPushButton *>(QStringLiteral("knownHostTrust"));
        clickRow(table, 0);
        QTRY_VERIFY(trust->isEnabled());
        UserInput::click(trust);
        QPointer<QDialog> dialog = waitForQuestion();
        QVERIFY(dialog);
        const QString text = dialog->findChild<QLabel *>(QStringLiteral("confirmText"))->text();
        QVERIFY2(text.contains(newFingerprint), qPrintable(text));
        // A security question: Return refuses.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        UserInput::key(Qt::Key_Return);
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        // After the refusal the old line must still stand unchanged in the file.
        QVERIFY(SshFixture::readFile(KnownHosts::defaultPath()).contains(hostField + mainKey));
        UserInput::click(trust);
        answer("confirmOk");
        QTRY_COMPARE(model->index(0, KnownHostsModel::State).data().toString(),
                     i18n(QStringLiteral("已信任")));
        QCOMPARE(model->index(0, KnownHostsModel::Fingerprint).data().toString(), newFingerprint);
        const QByteArray now = SshFixture::readFile(KnownHosts::defaultPath());
        // Both checks together show that the new key replaced the old one and was not added beside
        // it.
        QVERIFY(now.contains(hostField + altKey));
        QVERIFY(!now.contains(mainKey));

        UserInput::click(m_window->leftSide()->menuPage()->item("iterm"));
        clickReconnect(v);
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->connected(), 20000);
        // The key is trusted by now, so the connection must have come up without another question.
        QVERIFY(!MessageBox::openDialog() || !MessageBox::openDialog()->isVisible());
    }

    // The switch on the page: the first connection asks, and a cancel ends it.
    void askFirstSwitchAsksBeforeRemembering()
    {
        KnownHostsCard *card = openKnownHostsCard();
        QVERIFY(card);
        auto *ask = card->findChild<QCheckBox *>(QStringLiteral("askNewHostKeySwitch"));
        QVERIFY(!ask->isChecked());
        scrollIntoView(ask);
        UserInput::click(ask);
        QTRY_VERIFY(ask->isChecked());
        // Reads the stored setting, as a checked box alone would not show that the choice was
        // saved.
        QVERIFY(findController<HostStorage>()
                    ->configs()
                    .value(QStringLiteral("askNewHostKey"))
                    .toBool());

        const QString fingerprint = keygenFingerprint(m_fixture.hostKeyPub);
        findController<HostsLogic>()->openTerm(savedHost(m_fixture.port));
        QTRY_VERIFY(currentView());
        MyTermView *v = currentView();
        // Fetched here to read its text; answer() below then finds the same dialog still open and
        // returns from its wait at once.
        QPointer<QDialog> dialog = waitForQuestion();
        QVERIFY(dialog);
        const QString text = dialog->findChild<QLabel *>(QStringLiteral("confirmText"))->text();
        QVERIFY2(text.contains("ssh-ed25519 " + fingerprint), qPrintable(text));
        answer("confirmCancel");
        QTRY_VERIFY_WITH_TIMEOUT(showed(v, "was not accepted; not connecting"), 5000);
        QVERIFY(!v->term()->connected());
        // Both outcomes are right: init() removed the file, so a refused key may leave no file at
        // all, or one without this host.
        QVERIFY(!QFile::exists(KnownHosts::defaultPath()) ||
                !SshFixture::readFile(KnownHosts::defaultPath()).contains(m_fixture.host.toUtf8()));

        // Accepted on the next try: connected and remembered.
        ScreenHistory history;
        history.watch(v);
        clickReconnect(v);
        answer("confirmOk");
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->connected(), 20000);
        QVERIFY(history.showed("Host key ssh-ed25519 " + fingerprint + " remembered"));
        // Puts the setting back to off, the state this test expects at its start.
        findController<HostStorage>()->setConfig(QStringLiteral("askNewHostKey"), false);
    }

    // A key made in the dialog is installed on a saved host and then logs in.
    void generatedKeyIsInstalledOnAHost()
    {
        // Saved before the dialog opens, because the host is then looked up by its uuid in the
        // dialog's list.
        const SSHAccountPtr host = savedHost(m_fixture.port);
        // The QPointer lets the test see the dialog delete itself once the key has been saved.
        QPointer<GenerateKeyDialog> dialog =
            GenerateKeyDialog::open(findController<HostStorage>(), m_window);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("generateKeyName"));
        UserInput::click(name);
        UserInput::type(QStringLiteral("installed"));
        UserInput::click(dialog->findChild<QPushButton *>(QStringLiteral("generateKeyButton")));
        auto *install = dialog->findChild<QPushButton *>(QStringLiteral("installKeyOnHost"));
        // The install button shows up only after the key has been generated, so its visibility
        // marks the end of that work.
        QTRY_VERIFY_WITH_TIMEOUT(install->isVisible(), 20000);
        auto *hosts = dialog->findChild<QComboBox *>(QStringLiteral("installKeyHost"));
        const int index = hosts->findData(host->uuid);
        // findData() gives -1 when no entry carries the uuid.
        QVERIFY(index >= 0);
        hosts->setCurrentIndex(index);
        auto *status = dialog->findChild<QLabel *>(QStringLiteral("installKeyStatus"));
        UserInput::click(install);
        QTRY_VERIFY_WITH_TIMEOUT(
            status->text().contains(
                i18n(QStringLiteral("公钥已加入 %1 的 authorized_keys")).arg(host->host)),
            20000);
        // A click on a disabled button does nothing, so the second install waits until the first
        // has released it. The two status texts differ, so the leftover first message can't
        // satisfy the second wait.
        QTRY_VERIFY(install->isEnabled());
        // Again: the line is there already, nothing added.
        UserInput::click(install);
        QTRY_VERIFY_WITH_TIMEOUT(
            status->text().contains(
                i18n(QStringLiteral("%1 的 authorized_keys 里已有这个公钥")).arg(host->host)),
            20000);

        const QString publicLine =
            dialog->findChild<QPlainTextEdit *>(QStringLiteral("generatedKeyPublic"))
                ->toPlainText();
        // The second field of the public line is the base64 key itself. Counting it in
        // authorized_keys ignores the comment, and exactly one hit proves that the second install
        // added nothing.
        const QByteArray blob = publicLine.section(u' ', 1, 1).toLatin1();
        const QByteArray authorized =
            SshFixture::readFile(m_fixture.home + QStringLiteral("/.ssh/authorized_keys"));
        QCOMPARE(authorized.count(blob), 1);

        UserInput::click(dialog->findChild<QPushButton *>(QStringLiteral("saveGeneratedKey")));
        QTRY_VERIFY(!dialog);
        // The key is stored under the name typed into the dialog.
        const SecureItemPtr key =
            findController<HostStorage>()->getSecureOne(QStringLiteral("installed"));
        QVERIFY(key);
        auto keys = SshKeyPair::parse(key->privateKey.toLatin1(), QByteArray());
        QVERIFY2(keys.ok(), qPrintable(keys.error().message()));
        // Only the key pair is filled in, without a password, so a successful login proves that
        // the installed key was accepted.
        SshCredentials credentials;
        credentials.keys = *keys;
        SshConnection connection;
        connection.setKnownHostsFile(KnownHosts::defaultPath());
        // waitFor() runs an event loop until the coroutine is done, which lets this test use the
        // asynchronous connection step by step. The returned error tests true on failure.
        SshError error = QCoro::waitFor(connection.connectToHost(m_fixture.host, m_fixture.port));
        QVERIFY2(!error, qPrintable(error.message()));
        error = QCoro::waitFor(connection.authenticate(m_fixture.user, credentials));
        QVERIFY2(!error, qPrintable(error.message()));
    }
};

QTEST_MAIN(TestHostKeyFlows)
#include "tst_host_key_flows.moc"
