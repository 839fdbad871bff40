/*
 * Tests one terminal view with its side panel, font zoom, context menu, clipboard requests, folder
 * tracking and download progress. The tests build a MyTerm, either a local shell or an SSH
 * session, put a MyTermView around it and then send events, click buttons or write escape
 * sequences into the terminal model. Sessions that only need the widgets point at a port where no
 * login is expected; the others use the fixture sshd. A HostStorage on a temporary file is shared
 * by the whole run, while AppGlobals is reset after each test.
 */
#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "platform/file_manager.h"
#include "session/directory_tracker.h"
#include "session/file_transfers.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "ssh_fixture.h"
#include "ui/dialogs/message_box.h"
#include "ui/files/file_explorer.h"
#include "ui/files/file_explorer_state.h"
#include "ui/iterm/iterm_ai.h"
#include "ui/iterm/markdown_view.h"
#include "ui/term_view/forwards_panel.h"
#include "ui/term_view/my_term_view.h"
#include "ui/term_view/term_tab.h"
#include "ui/term_view/transfer_progress.h"
#include "ui/terminal/terminal_search_bar.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Keysyms and key codes of the two Control keys as X11 reports them.
constexpr quint32 kLeftControl = 0xffe3;
constexpr quint32 kRightControl = 0xffe4;
constexpr quint32 kLeftControlCode = 37;
constexpr quint32 kRightControlCode = 105;

// The key event always says Qt::Key_Control, for the left and the right key alike. What tells them
// apart is native data: the key code goes in as the scan code and the keysym as the virtual key. A
// release carries no modifier, since the key is no longer down.
void sendControl(QWidget *target, QEvent::Type type, quint32 keysym,
                 quint32 keyCode = kLeftControlCode)
{
    QKeyEvent event(type, Qt::Key_Control,
                    type == QEvent::KeyPress ? Qt::ControlModifier : Qt::NoModifier, keyCode,
                    keysym, 0);
    QApplication::sendEvent(target, &event);
}

// Turns the wheel over the middle of the target. The distance is in eighths of a degree, so 120 is
// one notch of a common mouse, and a positive value turns it up. Control is the default modifier
// because the zoom tests need it.
void wheel(QWidget *target, int dy, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
{
    const QPointF pos(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestMyTermView : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_data;
    // Lives across the tests, so a size stored by one is still there for the next. Tests that
    // check "fontSize" exactly remove it first.
    HostStorage *m_storage = nullptr;

    // Starts a real shell and returns a shown view that the caller must delete. A shell that fails
    // to start ends the whole run, because the tests use the result without a check.
    MyTermView *localView()
    {
        QString error;
        MyTerm *term =
            MyTerm::createLocal(SSHAccount::create("host", 0, "username"), "Bash", &error);
        if (!term)
            qFatal("local shell did not start");
        auto *view = new MyTermView(term, "Bash");
        view->resize(1000, 600);
        view->show();
        return view;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        // Registered once, before a view is built, and also kept here so that the tests can pass
        // it to MyTerm and look into it.
        m_storage = ControllerRegistry::instance().put<HostStorage>(
            new HostStorage(m_data.filePath("store.db")));
    }

    // Runs after each data row too, so a font size set by one row does not reach the next.
    void cleanup() { AppGlobals::instance().reset(); }

    void buttonsCarryTheirTooltips()
    {
        std::unique_ptr<MyTermView> view(localView());
        const QList<std::pair<const char *, const char *>> expected{
            {"copyButton", "复制"},
            {"pasteButton", "粘贴"},
            {"reconnectButton", "重新连接"},
            {"focusModeButton", "专注模式"}};
        for (const auto &[name, tooltip] : expected) {
            auto *button = view->findChild<QToolButton *>(name);
            QVERIFY2(button, name);
            // The expected text goes through i18n() as well, so the comparison does not depend on
            // the interface language.
            QCOMPARE(button->toolTip(), i18n(QString::fromUtf8(tooltip)));
        }
    }

    // A local shell has no remote files, but the AI page and the commands
    // are there as for SSH; the AI page, with its banner, comes first.
    void localSessionShowsAiAndCommandsOnly()
    {
        std::unique_ptr<MyTermView> view(localView());
        QVERIFY(view->sidePanelShown());
        QVERIFY(view->findChild<QWidget *>("sidePanel")->isVisible());
        QVERIFY(view->findChild<QWidget *>("panelHandle")->isVisible());
        // Entries 0 and 3 are the files and the forwards, which need an SSH session. The entries
        // are hidden and not removed, so 1 and 2 keep their numbers.
        QVERIFY(!view->findChild<QPushButton *>("termTabEntry0")->isVisible());
        QVERIFY(!view->findChild<QPushButton *>("termTabEntry3")->isVisible());
        auto *content = view->findChild<QStackedWidget *>("panelContent");
        auto *ai = view->findChild<ItermAI *>();
        QVERIFY(ai);
        // Entry 0 is the default elsewhere, but it is hidden here, so the panel must open on the
        // AI page.
        QCOMPARE(content->currentWidget(), ai);
        QVERIFY(ai->isVisible());
        QCOMPARE(ai->transcript()->markdownText(), ItermAI::bannerMarkdown());

        QTest::mouseClick(view->findChild<QPushButton *>("termTabEntry2"), Qt::LeftButton);
        QCOMPARE(content->currentWidget(), view->findChild<QWidget *>("commandsPlace"));
        QTest::mouseClick(view->findChild<QPushButton *>("termTabEntry1"), Qt::LeftButton);
        QCOMPARE(content->currentWidget(), ai);
        QVERIFY(!view->findChild<FileExplorer *>()->isVisible());

        // A question is asked as in an SSH tab: echoed, and answered or told why not.
        ai->submitQuestion(QStringLiteral("what is ls"));
        // The question is in the transcript as soon as submitQuestion() returns, before any reply.
        QVERIFY(view->term()->termInfo()->aiInfo().join(QString()).contains("what is ls"));
        // Waits until no reply stream is left, however it ended, so the test does not need a
        // working AI service.
        QTRY_COMPARE_WITH_TIMEOUT(ai->streamsRunning(), 0, 10000);
        QVERIFY(view->term()->termInfo()->aiInfo().join(QString()).contains("> "));
    }

    void focusModeHidesThePanel()
    {
        auto host = SSHAccount::create("127.0.0.1", 1, "nobody");
        // The test needs the widgets and not a login, so the connection attempt may give up
        // quickly. The timeout is static and reaches sessions in later tests, which is why it is
        // set back at the end.
        MyTerm::setConnectTimeout(200ms);
        auto *term = new MyTerm(host, "remote", false, m_storage);
        MyTermView view(term, "remote");
        view.resize(1000, 600);
        view.show();
        QVERIFY(view.sidePanelShown());
        QVERIFY(view.findChild<QWidget *>("sidePanel")->isVisible());
        view.findChild<QToolButton *>("focusModeButton")->click();
        QVERIFY(view.focusMode());
        QVERIFY(!view.findChild<QWidget *>("sidePanel")->isVisible());
        // The handle stays when the panel is hidden; only the panel itself comes and goes with
        // focus mode.
        QVERIFY(view.findChild<QWidget *>("panelHandle")->isVisible());
        view.findChild<QToolButton *>("focusModeButton")->click();
        QVERIFY(view.findChild<QWidget *>("sidePanel")->isVisible());
        MyTerm::setConnectTimeout(10s);
    }

    // Moves are pointer steps to the right, which make the panel narrower: 315 - (-10) = 325. The
    // bounds are 100 and 500, and they are applied to the width found at the start of a step, not
    // to its result.
    void panelDragBounds_data()
    {
        QTest::addColumn<QList<double>>("moves");
        QTest::addColumn<QList<double>>("widths");
        QTest::newRow("widen") << QList<double>{-10} << QList<double>{325};
        QTest::newRow("narrow") << QList<double>{20} << QList<double>{295};
        // 315 + 200 = 515 passes at first. The next step finds 515 above 500 and sets 500,
        // ignoring its own move; the third finds 500 within the bounds and gives 505.
        QTest::newRow("crossing the top is bounded one update later")
            << QList<double>{-200, -5, -5} << QList<double>{515, 500, 505};
        // The same at the lower end: 315 - 250 = 65, then 65 is lifted to 100, then 100 - 5 = 95.
        QTest::newRow("crossing the bottom is bounded one update later")
            << QList<double>{250, 5, 5} << QList<double>{65, 100, 95};
    }

    void panelDragBounds()
    {
        QFETCH(QList<double>, moves);
        QFETCH(QList<double>, widths);
        std::unique_ptr<MyTermView> view(localView());
        // The widths in the data rows are counted from this starting width.
        QCOMPARE(view->panelWidth(), 315.0);
        for (int i = 0; i < moves.size(); ++i) {
            // The steps build on each other, so the width is compared after each one and not just
            // at the end.
            view->dragPanel(moves[i]);
            QCOMPARE(view->panelWidth(), widths[i]);
        }
    }

    // One notch changes the size by 1. The row that starts at 8 shows the lower limit, and the row
    // from 30 shows that 30 is not an upper one.
    void fontZoom_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<quint32>("control");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("expected");
        QTest::newRow("down from 9") << 9.0 << kLeftControl << -120 << 8.0;
        QTest::newRow("down from 8 stays") << 8.0 << kLeftControl << -120 << 8.0;
        QTest::newRow("up from 30") << 30.0 << kLeftControl << 120 << 31.0;
        QTest::newRow("right control does not zoom") << 14.0 << kRightControl << 120 << 14.0;
    }

    // Which Control key is held (none, left, right; the right one also as
    // keyboards that name it only by its key code, or only by its keysym)
    // while the wheel turns either way.
    void wheelZoomByControlKey_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<quint32>("keysym");
        QTest::addColumn<quint32>("keyCode");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("expected");
        // The last two members are the sizes expected after one notch up and one notch down from
        // 20. The left key gives 21 and 19, while the right key and no key leave 20.
        const struct
        {
            const char *name;
            bool held;
            quint32 keysym;
            quint32 keyCode;
            double up;
            double down;
        } keys[] = {
            {"none", false, 0, 0, 20.0, 20.0},
            {"left", true, kLeftControl, kLeftControlCode, 21.0, 19.0},
            {"left by key code", true, 0, kLeftControlCode, 21.0, 19.0},
            {"right", true, kRightControl, kRightControlCode, 20.0, 20.0},
            {"right by key code", true, 0, kRightControlCode, 20.0, 20.0},
            {"right by keysym", true, kRightControl, 0, 20.0, 20.0},
        };
        // Two rows for each key, so the six entries make twelve runs. The key's name goes into the
        // row name to tell them apart in the output.
        for (const auto &key : keys) {
            QTest::addRow("%s, wheel up", key.name)
                << key.held << key.keysym << key.keyCode << 120 << key.up;
            QTest::addRow("%s, wheel down", key.name)
                << key.held << key.keysym << key.keyCode << -120 << key.down;
        }
    }

    void wheelZoomByControlKey()
    {
        QFETCH(bool, held);
        QFETCH(quint32, keysym);
        QFETCH(quint32, keyCode);
        QFETCH(int, delta);
        QFETCH(double, expected);
        // Set before the view is made, so that it starts at 20. The stored size is removed as
        // well, so an earlier row cannot supply another value.
        AppGlobals::instance().setTerminalStyle(TerminalStyle{}.withFontSize(20));
        m_storage->removeConfig("fontSize");
        std::unique_ptr<MyTermView> view(localView());
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        TerminalWidget *terminal = view->terminalWidget();
        view->activateWindow();
        terminal->setFocus();
        // The view forgets a held Control when the terminal loses the focus, so the focus must
        // have settled before the key goes down.
        QTRY_VERIFY(terminal->hasFocus());
        if (held)
            sendControl(terminal, QEvent::KeyPress, keysym, keyCode);
        // The wheel event carries the same modifier for the left and the right key. Only the key
        // press before it can tell the view which one is held.
        wheel(terminal, delta, held ? Qt::ControlModifier : Qt::NoModifier);
        QCOMPARE(terminal->terminalStyle().fontSize, expected);
        // The zoom has to reach the shared style as well as this widget, so both are compared.
        QCOMPARE(AppGlobals::instance().terminalStyle().fontSize, expected);
        if (held)
            sendControl(terminal, QEvent::KeyRelease, keysym, keyCode);
        // Once it is released, the wheel only scrolls.
        wheel(terminal, delta, Qt::NoModifier);
        QCOMPARE(terminal->terminalStyle().fontSize, expected);
    }

    void fontZoom()
    {
        QFETCH(double, start);
        QFETCH(quint32, control);
        QFETCH(int, delta);
        QFETCH(double, expected);
        AppGlobals::instance().setTerminalStyle(TerminalStyle{}.withFontSize(start));
        // Without this, a size stored by an earlier row would defeat the check below that an
        // unchanged size is not stored.
        m_storage->removeConfig("fontSize");
        std::unique_ptr<MyTermView> view(localView());
        TerminalWidget *terminal = view->terminalWidget();
        // The press has to come before the wheel, since the view learns from it which Control key
        // is down.
        sendControl(terminal, QEvent::KeyPress, control);
        wheel(terminal, delta);
        sendControl(terminal, QEvent::KeyRelease, control);
        QCOMPARE(AppGlobals::instance().terminalStyle().fontSize, expected);
        QCOMPARE(terminal->terminalStyle().fontSize, expected);
        // The zoom may change the size only; the rest of the style, such as the fallback fonts,
        // has to survive the new value.
        QCOMPARE(AppGlobals::instance().terminalStyle().fallbackFamilies,
                 TerminalStyle{}.fallbackFamilies);
        // The size is stored only when it changed. From 9 to 8 it is written; at the lower limit,
        // or with the right key, the store has to stay without an entry.
        if (expected != start) {
            QCOMPARE(m_storage->configs().value("fontSize").toDouble(), expected);
            // Stored: a new store on the same file reads it back.
            HostStorage reopened(m_data.filePath("store.db"));
            // Needed before configs() is read, because this is where the new store takes in the
            // file's content.
            reopened.onInit();
            QCOMPARE(reopened.configs().value("fontSize").toDouble(), expected);
        } else {
            QVERIFY(!m_storage->configs().contains("fontSize"));
        }
        // Without Control the wheel only scrolls.
        wheel(terminal, 120);
        QCOMPARE(AppGlobals::instance().terminalStyle().fontSize, expected);
    }

    void reconnectButtonGivesALocalTabANewShell()
    {
        std::unique_ptr<MyTermView> view(localView());
        TerminalModel *model = view->term()->terminal();
        // The shell ends by itself but the tab stays, with the exit message as its last text.
        // Waiting for that message makes sure that the button is pressed on a finished shell.
        model->sendText("exit 0\r");
        QTRY_VERIFY_WITH_TIMEOUT(model->allText().contains("the process exited with exit code 0"),
                                 10000);
        auto *reconnect = view->findChild<QToolButton *>(QStringLiteral("reconnectButton"));
        QVERIFY(reconnect);
        reconnect->click();
        // The same model pointer is used on purpose: the new shell has to be wired to the existing
        // terminal.
        model->sendText("echo again-$((6*7))\r");
        QTRY_VERIFY_WITH_TIMEOUT(model->allText().contains("again-42"), 10000);
        // The old text is still there, so the new shell continues on the same screen and does not
        // start with a cleared one.
        QVERIFY(model->allText().contains("the process exited with exit code 0"));
    }

    void controlIsForgottenWhenFocusLeaves()
    {
        AppGlobals::instance().setTerminalStyle(TerminalStyle{}.withFontSize(14));
        std::unique_ptr<MyTermView> view(localView());
        TerminalWidget *terminal = view->terminalWidget();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // Only serves to take the focus away from the terminal. The view is its parent and deletes
        // it.
        auto *other = new QLineEdit(view.get());
        other->show();
        view->activateWindow();
        terminal->setFocus();
        QTRY_VERIFY(terminal->hasFocus());
        // Left Control goes down here, and is released while the focus is
        // elsewhere (another window, another widget).
        sendControl(terminal, QEvent::KeyPress, kLeftControl);
        QVERIFY(view->ctrlDown());
        // No key release is sent to the terminal, as it would go to the widget that has the focus
        // by then. Losing the focus alone must clear the state.
        other->setFocus();
        QTRY_VERIFY(!terminal->hasFocus());
        QVERIFY(!view->ctrlDown());
        terminal->setFocus();
        QTRY_VERIFY(terminal->hasFocus());
        // A wheel turned with the right Control held does not zoom.
        wheel(terminal, 120);
        QCOMPARE(AppGlobals::instance().terminalStyle().fontSize, 14.0);
        // The last fontZoom row removed the entry and stored none, so one found here would come
        // from this wheel turn.
        QVERIFY(!m_storage->configs().contains("fontSize"));
    }

    void rightClickCopiesWholeBufferWithoutSelection()
    {
        std::unique_ptr<MyTermView> view(localView());
        // The shell works out the sum, so "kestrun-42" appears only once the command has run, not
        // when it is echoed.
        view->term()->terminal()->sendText("echo kestrun-$((40+2))\r");
        QTRY_VERIFY_WITH_TIMEOUT(view->term()->terminal()->allText().contains("kestrun-42"), 10000);
        // Emptied first, so the text found later must come from the Copy action.
        QApplication::clipboard()->clear();
        TerminalWidget *terminal = view->terminalWidget();
        // Emits the signal itself instead of sending a mouse event, with the position inside the
        // widget and the one on the screen. The menu is left open, so its actions can be read and
        // triggered here.
        emit terminal->secondaryClicked(QPoint(10, 10), terminal->mapToGlobal(QPoint(10, 10)));
        QMenu *menu = view->contextMenu();
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        // The actions are addressed by position below, so a new menu entry means that these
        // indexes have to be checked.
        QCOMPARE(actions.size(), 5);
        QCOMPARE(actions[0]->text(), QStringLiteral("Copy"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Paste"));
        QCOMPARE(actions[2]->text(), QStringLiteral("AI"));
        // Find opens the terminal's find bar.
        actions[3]->trigger();
        QVERIFY(terminal->searchBar() && terminal->searchBar()->isVisible());
        terminal->searchBar()->close();
        // The pane's session log, not running yet.
        QCOMPARE(actions[4]->text(), i18n(QStringLiteral("记录日志")));
        // Nothing is selected, so Copy falls back to the whole buffer, which is compared with
        // allText().
        actions[0]->trigger();
        QCOMPARE(QApplication::clipboard()->text(), view->term()->terminal()->allText());
        QVERIFY(QApplication::clipboard()->text().contains("kestrun-42"));
    }

    // A program's request to write the clipboard (OSC 52) is asked once per
    // session; the answer holds for the session's later requests. Reading
    // the clipboard is never offered.
    void clipboardWritesAreAskedOncePerSession_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("refused") << false;
    }

    void clipboardWritesAreAskedOncePerSession()
    {
        QFETCH(bool, allow);
        QByteArray answers;
        std::unique_ptr<MyTermView> view(localView());
        TerminalModel *model = view->term()->terminal();
        QApplication::clipboard()->setText(QStringLiteral("mine"));
        // Collects what the terminal would send back to the program. It has to stay empty to the
        // end, since a reply would give away the clipboard's content.
        model->setOutputHandler([&](const QByteArray &b) { answers += b; });

        // Prepared before the request is written, because the question is raised by the request
        // and nobody is there to click.
        MessageBox::setNextAnswer(allow ? MessageBox::Ok : MessageBox::Cancel);
        // The request names the clipboard with "c", carries the text as Base64 and ends with the
        // bell character.
        model->write(QByteArray("\x1b]52;c;") + QByteArray("first").toBase64() + "\x07");
        // The prepared answer arrives on the next turn of the event loop.
        QTest::qWait(50);
        QCOMPARE(QApplication::clipboard()->text(),
                 allow ? QStringLiteral("first") : QStringLiteral("mine"));

        // No second question: nothing is answered in advance, and no dialog
        // opens.
        MessageBox::clearNextAnswer();
        model->write(QByteArray("\x1b]52;c;") + QByteArray("second").toBase64() + "\x07");
        QVERIFY(!MessageBox::openDialog());
        // Compared without waiting: once the session has its answer, a write takes effect, or is
        // dropped, within the call.
        QCOMPARE(QApplication::clipboard()->text(),
                 allow ? QStringLiteral("second") : QStringLiteral("mine"));

        // A question mark in place of the text asks for the clipboard's content. No reply may
        // follow, even in the session where writing was allowed.
        model->write(QByteArray("\x1b]52;c;?\x07"));
        QCOMPARE(answers, QByteArray());
    }

    void shellReportedFolderIsTheSessionsFolder()
    {
        std::unique_ptr<MyTermView> view(localView());
        // Must be listening before the sequence is written, as the signal comes during the write.
        QSignalSpy changed(view.get(), &MyTermView::currentDirectoryChanged);
        // The shell reports its folder as a file URL. The host name is dropped and the path is
        // decoded, so "%20" becomes a space.
        view->term()->terminal()->write(QByteArray("\x1b]7;file://somehost/srv/a%20b\x07"));
        QCOMPARE(view->term()->termInfo()->currentDirectory(), QStringLiteral("/srv/a b"));
        // One report gives exactly one signal, carrying the decoded path.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("/srv/a b"));
    }

    void termTabStartsOnFiles()
    {
        auto host = SSHAccount::create("127.0.0.1", 1, "nobody");
        MyTerm::setConnectTimeout(200ms);
        auto *term = new MyTerm(host, "tabbed", false, m_storage);
        MyTermView view(term, "tabbed");
        TermInfo *info = term->termInfo();
        auto *panel = view.findChild<QStackedWidget *>("panelContent");
        // Before the first monitor cycle there is nothing to store the choice
        // in: the panel stays on the files.
        view.findChild<QPushButton *>("termTabEntry2")->click();
        QCOMPARE(info->tapIndex(), 0);
        QCOMPARE(panel->currentIndex(), 0);

        // Makes the info present without a monitor cycle. The choice still starts at 0, but from
        // here on a click can be stored.
        info->ensurePresent();
        QCOMPARE(info->tapIndex(), 0);
        view.findChild<QPushButton *>("termTabEntry2")->click();
        QCOMPARE(info->tapIndex(), 2);
        QCOMPARE(panel->currentIndex(), 2);
        // Whoever changes the choice (the AI reply does), header and panel follow.
        info->setTapIndex(1);
        QCOMPARE(panel->currentIndex(), 1);
        QCOMPARE(view.findChild<TermTab *>()->currentIndex(), 1);
        // The fourth entry is the session's forwards.
        view.findChild<QPushButton *>("termTabEntry3")->click();
        QCOMPARE(info->tapIndex(), int(TermInfo::ForwardsTap));
        QCOMPARE(panel->currentWidget(), view.findChild<ForwardsPanel *>());
        MyTerm::setConnectTimeout(10s);
    }

    // Each row gives the folder before the command, the terminal line as it stands on the screen,
    // prompt included, and the folder expected afterwards. Where the line is no cd to follow, or
    // its target is not a folder on the server, the folder stays as it was.
    void directoryTrackingOnARealServer_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected"); // "~" stands for the login folder
        // A relative target is joined to the current folder: "/var" and "log" give "/var/log". The
        // prompt's own "/var" must not be mistaken for the target.
        QTest::newRow("child") << "/var"
                               << "root@web:/var# cd log"
                               << "/var/log";
        QTest::newRow("parent") << "/var/log"
                                << "$ cd .."
                                << "/var";
        QTest::newRow("two up") << "/var/log"
                                << "$ cd ../.."
                                << "/";
        // The root is its own parent, so going up from it changes nothing.
        QTest::newRow("up at root") << "/"
                                    << "$ cd .."
                                    << "/";
        QTest::newRow("home") << "/var"
                              << "$ cd ~"
                              << "~";
        QTest::newRow("in home") << "/var"
                                 << "$ cd ~/kestrun-dir"
                                 << "~/kestrun-dir";
        // The target ends before the "&&"; the second command must not become part of the path.
        QTest::newRow("absolute with && ls") << "/var"
                                             << "$ cd /etc/ssh && ls"
                                             << "/etc/ssh";
        // A cd without a target is not followed, although a shell would go to the home folder.
        QTest::newRow("bare cd") << "/var"
                                 << "$ cd"
                                 << "/var";
        QTest::newRow("quoted name with a space") << "/var"
                                                  << "$ cd \"my dir\""
                                                  << "/var";
        // The host name ends in "cd", which must not be read as the command.
        QTest::newRow("prompt holding cd") << "/var"
                                           << "user@abcd:/var$ ls"
                                           << "/var";
        // The path exists but is a file, so existence alone is not enough to accept it.
        QTest::newRow("a file") << "/etc"
                                << "$ cd passwd"
                                << "/etc";
        QTest::newRow("missing folder") << "/var"
                                        << "$ cd no-such-folder"
                                        << "/var";
    }

    void directoryTrackingOnARealServer()
    {
        QFETCH(QString, current);
        QFETCH(QString, line);
        QFETCH(QString, expected);
        SshFixture fixture;
        const QStringList missing = SshFixture::load(fixture);
        QVERIFY2(missing.isEmpty(), qPrintable("sshd fixture missing " + missing.join(", ")));
        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        // Given in advance, so that the login does not have to ask for it.
        host->password = fixture.password;
        // Set before the session is made. A long interval makes it unlikely that a monitor cycle
        // falls between setting the folder by hand and checking it. The value is static and is set
        // back at the end.
        MyTerm::setMonitorInterval(60s);
        auto *term = new MyTerm(host, "tracked", false, m_storage);
        MyTermView view(term, "tracked");
        // The login folder is empty until the session has connected and asked the server for it.
        QTRY_VERIFY_WITH_TIMEOUT(!term->loginDirectory().isEmpty(), 20000);
        QCOMPARE(term->loginDirectory(), fixture.home);
        // Makes the folder that the "in home" row changes to. The command runs in the shell, so
        // the next step polls the server until the folder is there.
        term->terminal()->sendText("mkdir -p ~/kestrun-dir\r");
        QTRY_VERIFY_WITH_TIMEOUT(
            QCoro::waitFor(term->checkServerPathExist(fixture.home + "/kestrun-dir")), 10000);

        // Sets the starting point by hand; the shell itself stays in its login folder. Only the
        // tracking is tested, so cd is never typed.
        term->termInfo()->setCurrentDirectory(current);
        // Empty when the line holds no cd to follow. The update is then skipped and the folder
        // must still be the starting one.
        const auto target = DirectoryTracker::cdTarget(line);
        if (target)
            QCoro::waitFor(view.updateCurrentDirectory(*target));
        // "~/kestrun-dir" becomes the login folder followed by "/kestrun-dir". Rows without "~"
        // are left as they are.
        expected.replace(QLatin1Char('~'), fixture.home);
        QCOMPARE(term->termInfo()->currentDirectory(), expected);
        term->stopMonitor();
        MyTerm::setMonitorInterval(2s);
    }

    void enterKeyTracksKeypadEnterDoesNot()
    {
        SshFixture fixture;
        QVERIFY(SshFixture::load(fixture).isEmpty());
        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        host->password = fixture.password;
        auto *term = new MyTerm(host, "keys", false, m_storage);
        MyTermView view(term, "keys");
        view.resize(1000, 600);
        view.show();
        // The first folder must be known before the spy is set up, otherwise that first change
        // would be counted as well.
        QTRY_VERIFY_WITH_TIMEOUT(!term->termInfo()->currentDirectory().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!term->terminal()->allText().trimmed().isEmpty(), 10000);
        TerminalWidget *terminal = view.terminalWidget();
        QSignalSpy changed(&view, &MyTermView::currentDirectoryChanged);

        // Sent without a line end. The key press has to find the whole command on the screen, so
        // the test first waits for the echo.
        term->terminal()->sendText("cd /etc");
        QTRY_VERIFY_WITH_TIMEOUT(term->terminal()->allText().contains("cd /etc"), 10000);
        QTest::keyClick(terminal, Qt::Key_Enter, Qt::KeypadModifier);
        // A signal that must not come cannot be polled for, so a fixed time has to pass before the
        // count is checked.
        QTest::qWait(500);
        QCOMPARE(changed.count(), 0);

        term->terminal()->sendText("cd /usr");
        QTRY_VERIFY_WITH_TIMEOUT(term->terminal()->allText().contains("cd /usr"), 10000);
        // The main Enter key is Key_Return in Qt, while Key_Enter is the one on the keypad. Only
        // the former sets off the folder check.
        QTest::keyClick(terminal, Qt::Key_Return);
        // The check is a command on the server; under a loaded test run its
        // answer can take a while.
        QTRY_VERIFY2_WITH_TIMEOUT(changed.count() == 1, qPrintable(term->terminal()->allText()),
                                  30000);
        QCOMPARE(term->termInfo()->currentDirectory(), QStringLiteral("/usr"));
        // The file browser is the panel shown: it lists the shell's new folder.
        QTRY_COMPARE_WITH_TIMEOUT(view.fileExplorer()->state()->currentDirectory(),
                                  QStringLiteral("/usr"), 15000);
        term->stopMonitor();
    }

    void downloadShowsProgressInThePanel()
    {
        SshFixture fixture;
        QVERIFY(SshFixture::load(fixture).isEmpty());
        QTemporaryDir downloads;
        // Set before the download starts, so the file lands in the temporary folder and not in the
        // user's own.
        qputenv("KESTRUN_DOWNLOAD_DIR", downloads.path().toUtf8());
        QStringList shown;
        // Stands in for opening the system's file manager. The path it receives also marks the end
        // of the download further down.
        FileManager::setHandler([&shown](const QString &path) { shown.append(path); });
        // The handler writes to a local list, so it must be gone before that list is. The guard is
        // declared later, is therefore destroyed earlier, and runs after a failed check as well.
        const auto restore = qScopeGuard([] {
            FileManager::setHandler({});
            qunsetenv("KESTRUN_DOWNLOAD_DIR");
        });
        // Big enough for several progress reports.
        // The offscreen and xcb runs share the home folder: one name each.
        QFile big(fixture.home + QStringLiteral("/kestrun-view-download-%1.bin")
                                     .arg(QCoreApplication::applicationPid()));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 64 blocks of 1 MiB give 67108864 bytes, the size the downloaded copy is compared with.
        const QByteArray block(1024 * 1024, 'd');
        for (int i = 0; i < 64; ++i)
            big.write(block);
        big.close();
        const auto removeBig = qScopeGuard([&big] { big.remove(); });

        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        host->password = fixture.password;
        auto *term = new MyTerm(host, "download", false, m_storage);
        MyTermView view(term, "download");
        view.resize(1100, 650);
        view.show();
        // The download needs the file transfer channel, and the panel needs the session's info.
        // They may become ready in either order, so the test waits for both.
        QTRY_VERIFY_WITH_TIMEOUT(term->sshFtp() && term->termInfo()->present(), 20000);
        auto *progress = view.findChild<TransferProgress *>();
        auto *line = view.findChild<QLabel *>(QStringLiteral("transferLine"));
        QVERIFY(progress && line);
        QVERIFY(!progress->isVisible());

        // The bar and the text exist only while the transfer runs, and a later check would miss
        // them. The flags are set on any report that shows them and then stay set.
        bool barSeen = false;
        bool textSeen = false;
        QMetaObject::Connection watch =
            connect(term->fileTransfers(), &FileTransfers::progressChanged, this, [&] {
                barSeen = barSeen || (progress->isVisible() && progress->bar()->value() > 0 &&
                                      progress->rateLabel()->text().contains("/s"));
                textSeen = textSeen || line->text().startsWith(QStringLiteral("Downloading:"));
            });
        // As the browser's row menu does.
        view.fileExplorer()->transferActions().downloadFile(big.fileName(),
                                                            QStringLiteral("view.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 30000);
        // The function above uses local variables by reference, so it is cut off as soon as the
        // transfer is over.
        disconnect(watch);
        QVERIFY(barSeen);
        QVERIFY(textSeen);
        // The panel hides the progress again after the end, though not necessarily before the file
        // is shown.
        QTRY_VERIFY(!progress->isVisible());
        // The download goes to a subfolder of the configured folder, under the name given and not
        // under that of the remote file.
        QFileInfo local(downloads.path() + QStringLiteral("/KestrunDownload/view.bin"));
        QCOMPARE(local.size(), qint64(64) * 1024 * 1024);
        term->stopMonitor();
    }
};

QTEST_MAIN(TestMyTermView)
#include "tst_my_term_view.moc"
