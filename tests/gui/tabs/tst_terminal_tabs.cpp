/*
 * Drives the fully started application through its own widgets and controllers, with a new
 * AppStartup and window for each test. Clicks in the side menu or calls on the controllers open
 * terminals; the checks then compare the title list, the page's strip of tabs and which terminal
 * view is visible. One test works with local shells, the other logs in to the fixture sshd. The
 * window may be used only between init() and cleanup(), and wipe() runs before the start and after
 * the end of that span, so one test does not build on another's leftovers.
 */
#include "app/app_startup.h"
#include "app_fixture.h"
#include "core/text_input_prompt.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "ssh_fixture.h"
#include "test_prompts.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/home/home_logic.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/iterm_page.h"
#include "ui/iterm/terms_title.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QTest>
#include <QToolButton>

using namespace AppFixture;

// The whole application as a user drives it: local shells from the side menu,
// an SSH tab, hover selection, switching and closing.
class TestTerminalTabs : public QObject
{
    Q_OBJECT
private:
    AppStartup *m_startup = nullptr;
    Kestrun *m_window = nullptr;

    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    ItermPage *page() { return findChild<ItermPage>(); }
    template<typename T> T *findChild(const QString &name = {})
    {
        return m_window->findChild<T *>(name);
    }
    // An unknown title gives null: the lookup falls back to an empty value and the cast passes the
    // null on.
    MyTermView *view(const QString &title)
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(title).data());
    }
    void clickLocalEntry()
    {
        MenuItem *item = m_window->leftSide()->menuPage()->item("localhost");
        QVERIFY(item);
        QTest::mouseClick(item, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        // The window goes away after each test. Without this, closing the last one could tell the
        // application to quit while later tests still need it.
        QApplication::setQuitOnLastWindowClosed(false);
        // Set before init() starts the application for the first time, so that requests built from
        // this variable stay on the local machine.
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    void init()
    {
        wipe();
        m_startup = new AppStartup;
        m_window = m_startup->start();
    }

    void cleanup()
    {
        // The application goes before its data is wiped. Qt Test calls this after a failed test
        // too, so the next init() starts from the same state.
        delete m_startup;
        m_startup = nullptr;
        wipe();
    }

    void localShellsFromTheMenu()
    {
        clickLocalEntry();
        clickLocalEntry();
        clickLocalEntry();
        // A new title goes to the front and takes a number while "Bash" is in use, so three clicks
        // read newest first.
        QCOMPARE(tabs()->titles(), (QStringList{"Bash(2)", "Bash(1)", "Bash"}));
        QCOMPARE(tabs()->currentTitle(), QStringLiteral("Bash(2)"));
        QCOMPARE(findController<HomeLogic>()->state()->currentPage(), QStringLiteral("iterm"));
        QVERIFY(!page()->showsEmptyState());
        const QList<TermsTitle *> strip = page()->tabs();
        QCOMPARE(strip.size(), 3);
        QCOMPARE(strip[0]->title(), QStringLiteral("Bash(2)"));

        // Type into the visible one; switch away and back: screen kept.
        MyTermView *first = view("Bash(2)");
        QVERIFY(first->isVisibleTo(m_window));
        // The shell works out the sum, so "tab-9" can only be its output; the echoed command line
        // holds "tab-$((3*3))" instead.
        first->term()->terminal()->sendText("echo tab-$((3*3))\r");
        QTRY_VERIFY_WITH_TIMEOUT(first->term()->terminal()->allText().contains("tab-9"), 10000);

        // strip[2] is the oldest tab, "Bash". The event goes straight to the widget, so the real
        // pointer position does not matter, and the switch is polled for because it need not be
        // immediate.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), strip[2]->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(strip[2], &enter);
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("Bash"));
        QVERIFY(view("Bash")->isVisibleTo(m_window));
        QVERIFY(!first->isVisibleTo(m_window));
        tabs()->setCurrentTitle("Bash(2)");
        // "Bash(2)" is open already. Adding it again must not make a second entry, which the title
        // list after the next close confirms.
        findController<ItermLogic>()->addTermsTitle("Bash(2)");
        QVERIFY(first->isVisibleTo(m_window));
        QVERIFY(first->term()->terminal()->allText().contains("tab-9"));

        // Close the middle tab while the first is current: the left neighbour
        // of the closed one becomes current.
        page()->tabs()[1]->closeMark()->click();
        QCOMPARE(tabs()->titles(), (QStringList{"Bash(2)", "Bash"}));
        QCOMPARE(tabs()->currentTitle(), QStringLiteral("Bash(2)"));
        // The title list has to be right at once, while the strip's widgets are given time to
        // follow.
        QTRY_COMPARE(page()->tabs().size(), 2);

        // A freed title is used again by the next shell.
        clickLocalEntry();
        // "Bash" and "Bash(2)" are still open, so the lowest free number is 1.
        QCOMPARE(tabs()->titles().first(), QStringLiteral("Bash(1)"));

        // Closing changes the title list, so the loop runs over a copy.
        const QStringList open = tabs()->titles();
        for (const QString &title : open)
            findController<ItermLogic>()->closeTerm(title);
        // With no terminal left, the current title falls back to this fixed word.
        QCOMPARE(tabs()->currentTitle(), QStringLiteral("normal"));
        QVERIFY(page()->showsEmptyState());
    }

    void sshTabConnectsAndClosesCleanly()
    {
        SshFixture fixture;
        const QStringList missing = SshFixture::load(fixture);
        QVERIFY2(missing.isEmpty(), qPrintable("sshd fixture missing " + missing.join(", ")));
        // No password given (as from the command line): the credentials
        // dialog asks, and the real one is entered.
        TestPrompts::take().onTextInput =
            [password = fixture.password](
                QString, QString,
                QList<TextInputPrompt::Field> fields) -> QCoro::Task<std::optional<QStringList>> {
            // The answers stand in the order of the fields: the first keeps the value the dialog
            // proposes, the second is the password.
            co_return QStringList{fields.value(0).initial, password};
        };
        auto account = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        findController<HostsLogic>()->openTerm(account);
        const QString title = fixture.host;
        QCOMPARE(tabs()->currentTitle(), title);
        MyTermView *ssh = view(title);
        QVERIFY(ssh);
        QTRY_VERIFY_WITH_TIMEOUT(ssh->term()->connected(), 20000);
        QVERIFY(ssh->sidePanelShown());
        // Guarded pointers, here and for the session below, turn null when the object is deleted,
        // so the checks after the close do not touch freed memory.
        QPointer<TermInfo> info = tabs()->termInfo(title);
        QVERIFY(info);
        QCOMPARE(info.data(), ssh->term()->termInfo());
        QTRY_VERIFY_WITH_TIMEOUT(info->parsedData().init, 20000);
        QCOMPARE(info->tapIndex(), 0);

        ssh->term()->terminal()->sendText("echo ssh-$((5*5))\r");
        QTRY_VERIFY_WITH_TIMEOUT(ssh->term()->terminal()->allText().contains("ssh-25"), 10000);

        QPointer<MyTerm> session = ssh->term();
        findController<ItermLogic>()->closeTerm(title);
        QVERIFY(!tabs()->termInfo(title));
        // Emptied at once, gone with the session.
        QVERIFY(!info || (!info->present() && !info->parsedData().init));
        // The session is deleted some time after closeTerm() returns, hence the polling. Its
        // TermInfo must be gone by that same moment, so that check does not wait.
        QTRY_VERIFY(session.isNull());
        QVERIFY(info.isNull());
        QVERIFY(page()->showsEmptyState());
    }
};

QTEST_MAIN(TestTerminalTabs)
#include "tst_terminal_tabs.moc"
