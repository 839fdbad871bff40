#include "app/app_startup.h"
#include "app_fixture.h"
#include "session/my_term.h"
#include "ssh_fixture.h"
#include "ui/common/bound_line_edit.h"
#include "ui/frame/kestrun.h"
#include "ui/home/home_logic.h"
#include "ui/hosts/host_form.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_page.h"
#include "ui/hosts/hosts_table_model.h"
#include "ui/hosts/hosts_table_view.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/menu/menu_logic.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QPushButton>
#include <QTest>

using namespace AppFixture;

// The whole application: a host typed into the form on the hosts page is
// connected and saved, and is then opened again from its row.
class TestHostsEndToEnd : public QObject
{
    Q_OBJECT
private:
    AppStartup *m_startup = nullptr;
    // Handed out by AppStartup::start() and not deleted here; use it only while m_startup exists.
    Kestrun *m_window = nullptr;

    HostsPage *page() { return m_window->findChild<HostsPage *>(); }
    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    // Gives null for an unknown title or a view that is not a MyTermView, so callers check it
    // before use.
    MyTermView *view(const QString &title)
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(title).data());
    }

private slots:
    void initTestCase()
    {
        // Closing the window between tests must not ask the whole application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        // Set before init() starts the application, so it is in place from the start; the loopback
        // address keeps the requests on this machine.
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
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

    void connectAndSaveFromTheForm()
    {
        SshFixture fixture;
        const QStringList missing = SshFixture::load(fixture);
        QVERIFY2(missing.isEmpty(), qPrintable("sshd fixture missing " + missing.join(", ")));
        // Someone saved a host before; the new one goes above it.
        findController<HostStorage>()->storageAccount(
            SSHAccount::create(QStringLiteral("127.9.9.9"), 22, QStringLiteral("old")));

        findController<MenuLogic>()->showHosts();
        HostsPage *hosts = page();
        QVERIFY(hosts);
        QTRY_VERIFY(hosts->isVisible());
        HostForm *form = hosts->form();
        QTest::keyClicks(form->addressField(), fixture.host);
        QVERIFY(form->usernameField()->isVisible());
        QTest::keyClicks(form->usernameField(), fixture.user);
        QTest::keyClicks(form->passwordField(), fixture.password);
        QTest::keyClicks(form->nameField(), "fixture");
        // Typing replaces the selected text. Without this, 2222 typed after an existing 22 would
        // become 222222.
        form->portField()->selectAll();
        QTest::keyClicks(form->portField(), QString::number(fixture.port));
        QTest::mouseClick(form->connectAndSaveButton(), Qt::LeftButton);

        // The tab opens and logs in.
        QCOMPARE(tabs()->currentTitle(), QStringLiteral("fixture"));
        QCOMPARE(findController<HomeLogic>()->state()->currentPage(), QStringLiteral("iterm"));
        MyTermView *ssh = view("fixture");
        QVERIFY(ssh);
        QTRY_VERIFY_WITH_TIMEOUT(ssh->term()->connected(), 20000);
        // The shell works out 6*7, so "saved-42" can only come from the command's output; the
        // echoed input still contains the formula. The \r acts as Enter.
        ssh->term()->terminal()->sendText("echo saved-$((6*7))\r");
        QTRY_VERIFY_WITH_TIMEOUT(ssh->term()->terminal()->allText().contains("saved-42"), 10000);

        // The host is saved at the top of the table.
        findController<MenuLogic>()->showHosts();
        HostsTableModel *model = hosts->table()->hostsModel();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->hostName(0), QStringLiteral("fixture"));
        QCOMPARE(model->hostAddress(0), fixture.host);
        QCOMPARE(model->hostAddress(1), QStringLiteral("127.9.9.9"));
        const SSHAccountPtr saved = model->hostAt(0);
        QCOMPARE(saved->port, fixture.port);
        QCOMPARE(saved->username, fixture.user);
        QVERIFY(!model->hostTime(0).startsWith('-'));

        // A double click on its row opens it again under a second title.
        HostsTableView *table = hosts->table();
        // Item views take mouse events on their viewport, and visualRect() is in viewport
        // coordinates.
        QTest::mouseDClick(
            table->viewport(), Qt::LeftButton, {},
            table->visualRect(model->index(0, HostsTableModel::AddressColumn)).center());
        // The first tab is still open and holds the plain title, hence the suffix.
        QCOMPARE(tabs()->currentTitle(), QStringLiteral("fixture(1)"));
        MyTermView *again = view("fixture(1)");
        QVERIFY(again);
        // Nothing is typed this time, so the login must work from the saved account alone.
        QTRY_VERIFY_WITH_TIMEOUT(again->term()->connected(), 20000);
    }
};

QTEST_MAIN(TestHostsEndToEnd)
#include "tst_hosts_end_to_end.moc"
