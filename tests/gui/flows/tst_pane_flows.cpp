#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "running_app.h"
#include "session/my_term.h"
#include "ssh_fixture.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/broadcast_frame.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/tab_panes.h"
#include "ui/iterm/workspace.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QClipboard>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

// Panes of a tab, driven as a user drives them: split with the keys or the
// terminal's menu, typing that goes to one pane or to several, closing
// panes, and the split coming back after a restart.
class TestPaneFlows : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    SshFixture m_fixture;

    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    MyTermView *currentView()
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(tabs()->currentTitle()).data());
    }
    TabPanes *currentPanes() { return TabPanes::of(currentView()); }
    static QString text(MyTermView *v) { return v->term()->terminal()->allText(); }
    static bool waitForText(MyTermView *v, const QString &wanted, int timeout = 15000)
    {
        return QTest::qWaitFor([&] { return text(v).contains(wanted); }, timeout);
    }
    // The shell has drawn its prompt: keys typed now are not echoed ahead of it.
    static bool waitForPrompt(MyTermView *v)
    {
        return QTest::qWaitFor(
            [v] {
                const QString shown = text(v).trimmed();
                return shown.endsWith(u'$') || shown.endsWith(u'#');
            },
            20000);
    }
    // Clicks into the pane; keys go there from now on.
    static bool focusPane(MyTermView *v)
    {
        QWidget *top = v->window();
        // A menu that just closed can leave no window with the keyboard.
        if (QGuiApplication::focusWindow() != top->windowHandle()) {
            top->activateWindow();
            (void)QTest::qWaitForWindowActive(top);
        }
        UserInput::click(v->terminalWidget());
        return QTest::qWaitFor(
            [v, top] {
                return v->terminalWidget()->hasFocus() &&
                       QGuiApplication::focusWindow() == top->windowHandle();
            },
            5000);
    }

    MyTermView *openLocalShell()
    {
        MenuItem *item = m_app.window()->leftSide()->menuPage()->item("localhost");
        if (!item)
            return nullptr;
        const int before = int(tabs()->titles().size());
        UserInput::click(item);
        if (!QTest::qWaitFor([&] { return tabs()->titles().size() > before; }, 5000))
            return nullptr;
        MyTermView *v = currentView();
        if (!waitForPrompt(v) || !focusPane(v))
            return nullptr;
        return v;
    }

    MyTermView *openHost()
    {
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        if (!findController<HostStorage>()->storageAccount(host))
            return nullptr;
        findController<HostsLogic>()->openTerm(host);
        if (!QTest::qWaitFor([this] { return currentView() != nullptr; }, 5000))
            return nullptr;
        MyTermView *v = currentView();
        if (!waitForPrompt(v) || !focusPane(v))
            return nullptr;
        return v;
    }

    // Picks an entry of the pane's right-click menu with the pointer.
    static bool chooseFromMenu(MyTermView *v, const char *name)
    {
        UserInput::click(v->terminalWidget(), Qt::RightButton);
        if (!QTest::qWaitFor([v] { return v->contextMenu() && v->contextMenu()->isVisible(); },
                             5000))
            return false;
        QMenu *menu = v->contextMenu();
        QAction *entry = menu->findChild<QAction *>(QString::fromLatin1(name));
        if (!entry)
            return false;
        UserInput::click(menu, Qt::LeftButton, menu->actionGeometry(entry).center());
        return QTest::qWaitFor([v] { return !v->contextMenu() || !v->contextMenu()->isVisible(); },
                               5000);
    }

    // Splits the focused pane of the current tab as the user does; the new
    // pane, once its shell is ready, or nullptr.
    MyTermView *splitFocused(bool byMenu, Qt::Orientation orientation)
    {
        TabPanes *panes = currentPanes();
        if (!panes)
            return nullptr;
        const qsizetype before = panes->panes().size();
        if (byMenu) {
            if (!chooseFromMenu(currentView(), orientation == Qt::Horizontal ? "splitRightAction"
                                                                             : "splitDownAction"))
                return nullptr;
        } else {
            UserInput::key(orientation == Qt::Horizontal ? Qt::Key_D : Qt::Key_E,
                           Qt::ControlModifier | Qt::ShiftModifier);
        }
        if (!QTest::qWaitFor([&] { return panes->panes().size() == before + 1; }, 5000))
            return nullptr;
        MyTermView *pane = panes->focusedPane();
        if (!waitForPrompt(pane) || !focusPane(pane))
            return nullptr;
        return pane;
    }

    // The pane wears the broadcast frame (also while its tab is not shown).
    static bool broadcastMarked(MyTermView *v)
    {
        auto *frame = v->terminalWidget()->findChild<BroadcastFrame *>();
        return frame && !frame->isHidden();
    }
    // Brings the pane's tab to the front.
    bool show(MyTermView *v)
    {
        TabPanes *panes = TabPanes::of(v);
        if (!panes)
            return false;
        findController<ItermLogic>()->addTermsTitle(panes->tabTitle());
        return QTest::qWaitFor([v] { return v->isVisible(); }, 5000);
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    void init() { m_app.start(); }
    void cleanup() { m_app.stop(); }

    void splitPaneGetsItsOwnShell_data()
    {
        QTest::addColumn<bool>("byMenu");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("overSsh");
        QTest::newRow("local, right by keys") << false << int(Qt::Horizontal) << false;
        QTest::newRow("local, down from the menu") << true << int(Qt::Vertical) << false;
        QTest::newRow("ssh, right by keys") << false << int(Qt::Horizontal) << true;
    }
    void splitPaneGetsItsOwnShell()
    {
        QFETCH(bool, byMenu);
        QFETCH(int, orientation);
        QFETCH(bool, overSsh);
        if (overSsh)
            REQUIRE_SSH_FIXTURE(m_fixture);
        MyTermView *first = overSsh ? openHost() : openLocalShell();
        QVERIFY(first);
        const QString title = tabs()->currentTitle();
        MyTermView *second = splitFocused(byMenu, Qt::Orientation(orientation));
        QVERIFY(second);
        QVERIFY(second != first);
        // Still one tab, now of two panes side by side (or one above the other).
        QCOMPARE(tabs()->titles(), QStringList{title});
        TabPanes *panes = currentPanes();
        QCOMPARE(panes->panes(), (QList<MyTermView *>{first, second}));
        auto *splitter = qobject_cast<QSplitter *>(second->parentWidget());
        QVERIFY(splitter);
        QCOMPARE(int(splitter->orientation()), orientation);
        QCOMPARE(second->term()->isLocal(), !overSsh);
        if (overSsh)
            QCOMPARE(second->term()->account()->host, first->term()->account()->host);
        // The tab is the focused pane's: its side panel is the one shown.
        QCOMPARE(currentView(), second);
        QVERIFY(second->panelColumn()->isVisible());
        QVERIFY(!first->panelColumn()->isVisible());

        UserInput::type("echo only-$((6*7))-here");
        UserInput::key(Qt::Key_Return);
        QVERIFY2(waitForText(second, QStringLiteral("\nonly-42-here")), qPrintable(text(second)));
        QTest::qWait(300);
        QVERIFY2(!text(first).contains(QStringLiteral("only-")), qPrintable(text(first)));

        // Alt+Left goes back to the other pane; typing goes there.
        UserInput::key(orientation == Qt::Horizontal ? Qt::Key_Left : Qt::Key_Up, Qt::AltModifier);
        QTRY_VERIFY(first->terminalWidget()->hasFocus());
        QCOMPARE(currentView(), first);
        QVERIFY(first->panelColumn()->isVisible());
        UserInput::type("echo back-$((2+3))");
        UserInput::key(Qt::Key_Return);
        QVERIFY2(waitForText(first, QStringLiteral("\nback-5")), qPrintable(text(first)));
        QVERIFY(!text(second).contains(QStringLiteral("back-")));

        // Zoomed, the focused pane fills the tab; zoomed out, both are back.
        UserInput::key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(panes->zoomed());
        QVERIFY(first->isVisible());
        QVERIFY(!second->isVisible());
        UserInput::key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!panes->zoomed());
        QVERIFY(first->isVisible() && second->isVisible());
    }

    // A local pane beside an SSH one: the tab is named after the pane that
    // has the focus, and shows that pane's side panel.
    void tabFollowsTheFocusedPane()
    {
        REQUIRE_SSH_FIXTURE(m_fixture);
        MyTermView *remote = openHost();
        QVERIFY(remote);
        const QString hostTitle = tabs()->currentTitle();
        QVERIFY(chooseFromMenu(remote, "splitLocalAction"));
        TabPanes *panes = currentPanes();
        QTRY_COMPARE(panes->panes().size(), 2);
        MyTermView *local = panes->panes().at(1);
        QVERIFY(local->term()->isLocal());
        QVERIFY(waitForPrompt(local));
        QTRY_COMPARE(currentView(), local);
        QCOMPARE(tabs()->titles(), QStringList{QStringLiteral("Bash")});
        QVERIFY(local->panelColumn()->isVisible());
        QVERIFY(!remote->panelColumn()->isVisible());

        QVERIFY(focusPane(remote));
        QTRY_COMPARE(tabs()->titles(), QStringList{hostTitle});
        QCOMPARE(currentView(), remote);
        QVERIFY(remote->panelColumn()->isVisible());
        QVERIFY(!local->panelColumn()->isVisible());
        // The tab's session is the focused pane's.
        QCOMPARE(tabs()->termInfo(hostTitle), remote->termInfo());
    }

    void broadcastReachesEveryPaneOnce_data()
    {
        QTest::addColumn<bool>("allTabs");
        QTest::newRow("all panes of the tab") << false;
        QTest::newRow("all tabs") << true;
    }
    void broadcastReachesEveryPaneOnce()
    {
        QFETCH(bool, allTabs);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        // Four shells; the one left out must not hear what the other three do.
        QList<MyTermView *> shells;
        MyTermView *typing = openLocalShell();
        QVERIFY(typing);
        shells.append(typing);
        QVERIFY(shells.emplaceBack(splitFocused(false, Qt::Horizontal)));
        if (allTabs) {
            // A second tab of two panes.
            QVERIFY(shells.emplaceBack(openLocalShell()));
            QVERIFY(shells.emplaceBack(splitFocused(true, Qt::Vertical)));
        } else {
            QVERIFY(shells.emplaceBack(splitFocused(false, Qt::Vertical)));
            QVERIFY(shells.emplaceBack(splitFocused(false, Qt::Horizontal)));
        }
        MyTermView *leftOut = shells.at(1);
        QVERIFY(show(leftOut));
        QVERIFY(focusPane(leftOut));
        QVERIFY(chooseFromMenu(leftOut, "excludePaneAction"));
        QVERIFY(TabPanes::of(leftOut)->isExcluded(leftOut));

        QVERIFY(show(typing));
        QVERIFY(focusPane(typing));
        QVERIFY(chooseFromMenu(typing, allTabs ? "broadcastAllAction" : "broadcastTabAction"));
        QTRY_VERIFY(broadcastMarked(typing));
        for (MyTermView *shell : std::as_const(shells))
            QCOMPARE(broadcastMarked(shell), shell != leftOut);
        QVERIFY(focusPane(typing));

        UserInput::type("echo hit >> " + out.path().toLatin1() + "/$$.out");
        UserInput::key(Qt::Key_Return);
        QDir dir(out.path());
        QTRY_COMPARE_WITH_TIMEOUT(dir.entryList(QDir::Files).size(), 3, 10000);
        // Given a moment, nothing arrives twice and nothing reaches the pane
        // left out.
        QTest::qWait(500);
        const QStringList files = dir.entryList(QDir::Files);
        QCOMPARE(files.size(), 3);
        for (const QString &name : files) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("hit\n"));
        }
        QVERIFY2(!text(leftOut).contains(QStringLiteral("echo hit")), qPrintable(text(leftOut)));

        // A paste is bracketed for each program that asked for it, and only
        // for it: two programs reading raw input, one with bracketed paste on.
        if (allTabs)
            tabs()->setBroadcastAll(false);
        else
            TabPanes::of(typing)->setBroadcast(false);
        QTRY_VERIFY(!broadcastMarked(typing));
        const QString plain = out.path() + QStringLiteral("/plain.in");
        const QString bracketed = out.path() + QStringLiteral("/bracketed.in");
        MyTermView *other = shells.at(2);
        for (MyTermView *shell : {other, typing}) {
            QVERIFY(show(shell));
            QVERIFY(focusPane(shell));
            const QByteArray file = (shell == typing ? plain : bracketed).toLatin1();
            UserInput::type((shell == typing ? "" : "printf '\\033[?2004h'; ") +
                            QByteArray("stty raw -echo; touch ") + file +
                            ".ready; dd bs=1 status=none of=" + file);
            UserInput::key(Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file + ".ready"), 10000);
        }
        if (allTabs)
            tabs()->setBroadcastAll(true);
        else
            TabPanes::of(typing)->setBroadcast(true);
        QVERIFY(focusPane(typing));
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        UserInput::key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        auto contents = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(contents(plain), QByteArray("pasted"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(contents(bracketed), QByteArray("\x1b[200~pasted\x1b[201~"),
                                  10000);
    }

    void closingTheLastPaneClosesTheTab()
    {
        MyTermView *first = openLocalShell();
        QVERIFY(first);
        QPointer<MyTermView> second = splitFocused(false, Qt::Horizontal);
        QVERIFY(second);
        TabPanes *panes = currentPanes();
        // The focused pane goes; its neighbour takes the whole tab and the focus.
        UserInput::key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!second);
        QCOMPARE(panes->panes(), QList<MyTermView *>{first});
        QCOMPARE(tabs()->titles().size(), 1);
        QCOMPARE(currentView(), first);
        QTRY_VERIFY(first->terminalWidget()->hasFocus());
        // The side panel is beside the pane again.
        QCOMPARE(first->panelColumn()->parentWidget(), first);
        UserInput::type("echo still-$((1+1))");
        UserInput::key(Qt::Key_Return);
        QVERIFY2(waitForText(first, QStringLiteral("\nstill-2")), qPrintable(text(first)));

        QPointer<MyTermView> last = first;
        UserInput::key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(tabs()->titles().isEmpty());
        QTRY_VERIFY(!last);
    }

    void restartRestoresTheSplit()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        MyTermView *first = openLocalShell();
        QVERIFY(first);
        MyTermView *right = splitFocused(false, Qt::Horizontal);
        QVERIFY(right);
        UserInput::type("cd " + folder.path().toLatin1());
        UserInput::key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(right->term()->workingDirectory(), folder.path(), 10000);
        QVERIFY(splitFocused(true, Qt::Vertical));
        const QString title = tabs()->currentTitle();

        m_app.restart();
        QTRY_COMPARE_WITH_TIMEOUT(tabs()->titles(), QStringList{title}, 10000);
        TabPanes *panes = currentPanes();
        QVERIFY(panes);
        QTRY_COMPARE(panes->panes().size(), 3);
        // The same shape: a pane on the left, two above each other on the right.
        const QList<MyTermView *> all = panes->panes();
        auto *outer = qobject_cast<QSplitter *>(all.at(0)->parentWidget());
        QVERIFY(outer);
        QCOMPARE(outer->orientation(), Qt::Horizontal);
        auto *inner = qobject_cast<QSplitter *>(all.at(1)->parentWidget());
        QVERIFY(inner && inner != outer);
        QCOMPARE(inner->orientation(), Qt::Vertical);
        QCOMPARE(inner->parentWidget(), outer);
        QCOMPARE(all.at(2)->parentWidget(), inner);
        // The focused pane is again the one focused at the end, and the right
        // pane is back in its folder.
        QCOMPARE(currentView(), all.at(2));
        QTRY_COMPARE_WITH_TIMEOUT(all.at(1)->term()->workingDirectory(), folder.path(), 10000);
        for (MyTermView *pane : all)
            QVERIFY(pane->term()->isLocal());
    }
};

QTEST_MAIN(TestPaneFlows)
#include "tst_pane_flows.moc"
