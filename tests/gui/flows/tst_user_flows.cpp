#include "app/app_startup.h"
#include "app/quick_connect.h"
#include "app_fixture.h"
#include "core/host_storage.h"
#include "ink_centre.h"
#include "running_app.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "ssh/known_hosts.h"
#include "ssh_fixture.h"
#include "ui/dialogs/file_open_dialog.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/text_input_dialog.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/panel_info.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/iterm_page.h"
#include "ui/iterm/terms_title.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/setting/appearance_card.h"
#include "ui/setting/highlight_rules_dialog.h"
#include "ui/term_view/monitor_popup.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_appearance.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <csignal>

namespace {

QString keygenFingerprint(const QString &pubFile)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                  QStringLiteral("-f"), pubFile});
    if (!keygen.waitForFinished(10000) || keygen.exitCode() != 0)
        return QString();
    // "256 SHA256:... comment (ED25519)"
    return QString::fromLatin1(keygen.readAllStandardOutput()).section(u' ', 1, 1);
}

// The screen row showing exactly this text, or -1.
int screenRowOf(const TerminalModel *model, const QString &text)
{
    for (int r = 0; r < model->rows(); ++r) {
        if (model->lineText(model->scrollbackCount() + r) == text)
            return r;
    }
    return -1;
}

} // namespace

class TestUserFlows : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    // Handed out by m_startup->start() and not deleted here; init() sets it anew before each test.
    Kestrun *m_window = nullptr;

    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    ItermPage *page() { return m_window->findChild<ItermPage *>(); }
    MyTermView *view(const QString &title)
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(title).data());
    }
    MyTermView *currentView() { return view(tabs()->currentTitle()); }
    TermsTitle *tab(const QString &title)
    {
        for (TermsTitle *t : page()->tabs()) {
            if (t->title() == title)
                return t;
        }
        return nullptr;
    }
    void openLocalShell()
    {
        MenuItem *item = m_window->leftSide()->menuPage()->item("localhost");
        QVERIFY(item);
        UserInput::click(item);
    }
    // The current view's terminal takes the keys, as after a click into it.
    void focusCurrentTerminal()
    {
        MyTermView *v = currentView();
        QVERIFY(v);
        UserInput::click(v->terminalWidget());
        QTRY_VERIFY(v->terminalWidget()->hasFocus());
    }
    // Scrolls the page holding a widget until the widget is in sight, as a
    // user scrolls to a card further down.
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
    static void waitForText(MyTermView *v, const QString &text, int timeout = 15000)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(v->term()->terminal()->allText().contains(text),
                                  qPrintable(v->term()->terminal()->allText()), timeout);
    }
    static TextInputDialog *waitForDialog()
    {
        (void)QTest::qWaitFor(
            [] {
                return TextInputDialog::openDialog() && TextInputDialog::openDialog()->isVisible();
            },
            20000);
        return TextInputDialog::openDialog();
    }
    // Answers the credentials dialog through its window: the keyboard focus
    // must already be in the password field.
    void answerPassword(const QString &password)
    {
        TextInputDialog *dialog = waitForDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(QTest::qWaitForWindowActive(dialog));
        QTRY_COMPARE(QApplication::focusWidget(), dialog->lineEdits().value(1));
        UserInput::type(password);
        UserInput::key(Qt::Key_Return);
        QTRY_VERIFY(!TextInputDialog::openDialog() || !TextInputDialog::openDialog()->isVisible());
    }

private slots:
    void initTestCase()
    {
        // Windows come and go between tests, so closing the last one must not ask the application
        // to quit while tests remain.
        QApplication::setQuitOnLastWindowClosed(false);
        // Set before init() makes the first AppStartup, so the variable is there from the start.
        // The address is this machine's own.
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    void init()
    {
        m_app.start();
        m_window = m_app.window();
    }

    void cleanup()
    {
        MyTerm::setKeepAliveInterval(std::chrono::seconds(15));
        MyTerm::setReconnectTimings(ReconnectTimings{});
        m_app.stop();
    }

    void tabsAnswerThePointerAndTheKeys()
    {
        openLocalShell();
        openLocalShell();
        openLocalShell();
        // New tabs go in front, so the first one opened, "Bash", ends up rightmost.
        QCOMPARE(tabs()->titles(), (QStringList{"Bash(2)", "Bash(1)", "Bash"}));
        // The titles come from the state, the tabs from the page; the widgets may follow later, so
        // they are waited for separately.
        QTRY_COMPARE(page()->tabs().size(), 3);

        // Every tab and close mark is what the pointer reaches where it is drawn.
        for (TermsTitle *t : page()->tabs()) {
            // A child of the tab counts as a hit too. With no widget at all, isAncestorOf(nullptr)
            // is false and the message says "nothing".
            QWidget *hit = UserInput::widgetAt(t);
            QVERIFY2(hit == t || t->isAncestorOf(hit),
                     qPrintable(QStringLiteral("%1 is covered by %2")
                                    .arg(t->title(), hit ? hit->objectName() : "nothing")));
            QCOMPARE(UserInput::widgetAt(t->closeMark()), t->closeMark());
        }

        // Hovering switches; so does a click.
        UserInput::hover(tab("Bash"));
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("Bash"));
        QVERIFY(view("Bash")->isVisible());
        QVERIFY(!view("Bash(2)")->isVisible());
        UserInput::click(tab("Bash(1)"));
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("Bash(1)"));
        QVERIFY(view("Bash(1)")->isVisible());

        // Keys: Ctrl+Tab goes right, Ctrl+Shift+Tab left, wrapping; none of
        // them reaches the shell.
        focusCurrentTerminal();
        // The current tab is "Bash(1)", the middle one, so there is a neighbour on both sides. The
        // QPointer shows later whether closing the tab really destroyed its view.
        const QString first = tabs()->currentTitle();
        QPointer<MyTermView> shell = currentView();
        UserInput::type("echo ready-$((1+1))");
        UserInput::key(Qt::Key_Return);
        // The typed command holds "$((1+1))", so "ready-2" can only be the shell's output, and its
        // leading line break puts it at the start of a line.
        waitForText(shell, QStringLiteral("\nready-2"));
        // cat -v shows every key it is given, a tab as ^I.
        UserInput::type("cat -v");
        UserInput::key(Qt::Key_Return);
        // cat prints nothing on starting, so the echoed command is all there is to wait for. The
        // short pause after it gives cat time to take over the input.
        QTRY_VERIFY_WITH_TIMEOUT(
            shell->term()->terminal()->allText().endsWith(QStringLiteral("cat -v")), 15000);
        QTest::qWait(200);
        // From the middle tab, going right reaches "Bash" and then wraps to "Bash(2)"; going left
        // wraps back to "Bash" and ends on "Bash(1)".
        UserInput::key(Qt::Key_Tab, Qt::ControlModifier);
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("Bash"));
        UserInput::key(Qt::Key_Tab, Qt::ControlModifier);
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("Bash(2)"));
        // Qt reports Tab pressed with Shift as Key_Backtab, not Key_Tab.
        UserInput::key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("Bash"));
        UserInput::key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(tabs()->currentTitle(), first);
        QTRY_VERIFY(shell->terminalWidget()->hasFocus());
        UserInput::type("xyz");
        UserInput::key(Qt::Key_Return);
        // The first xyz is the terminal's echo, the second is cat's copy. Both following the
        // command directly shows that the switching keys left nothing on the line.
        waitForText(shell, QStringLiteral("cat -v\nxyz\nxyz"));
        QVERIFY(!shell->term()->terminal()->allText().contains(QStringLiteral("^I")));
        QVERIFY(!shell->term()->terminal()->allText().contains(QStringLiteral("^W")));
        UserInput::key(Qt::Key_D, Qt::ControlModifier);

        // Ctrl+Shift+W closes the current tab; its left neighbour follows.
        UserInput::key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(tabs()->titles(), (QStringList{"Bash(2)", "Bash"}));
        QCOMPARE(tabs()->currentTitle(), QStringLiteral("Bash(2)"));
        // The view may be deleted after the tab has left the list, so this is polled too.
        QTRY_VERIFY(shell.isNull());

        // The close mark closes its own tab.
        QTRY_COMPARE(page()->tabs().size(), 2);
        UserInput::click(tab("Bash")->closeMark());
        QTRY_COMPARE(tabs()->titles(), QStringList{"Bash(2)"});
        QCOMPARE(tabs()->currentTitle(), QStringLiteral("Bash(2)"));
        QVERIFY(view("Bash(2)")->isVisible());
        QTRY_COMPARE(page()->tabs().size(), 1);
        UserInput::click(tab("Bash(2)")->closeMark());
        QTRY_VERIFY(tabs()->titles().isEmpty());
        QTRY_VERIFY(page()->showsEmptyState());
    }

    // Renaming by double-click keeps titles unique; a drag moves a tab; the
    // middle button closes one; output in a tab out of sight marks it.
    void tabsRenameMoveCloseAndMarkOutput()
    {
        openLocalShell();
        openLocalShell();
        openLocalShell();
        QTRY_COMPARE(page()->tabs().size(), 3);
        QCOMPARE(tabs()->titles(), (QStringList{"Bash(2)", "Bash(1)", "Bash"}));
        // Every shell's first prompt is out.
        for (const QString &title : tabs()->titles())
            QTRY_VERIFY_WITH_TIMEOUT(
                !view(title)->term()->terminal()->allText().trimmed().isEmpty(), 15000);

        // Double-click, type a name, Enter.
        UserInput::doubleClick(tab("Bash(1)"));
        QTRY_VERIFY(tab("Bash(1)") && tab("Bash(1)")->renameEditor());
        QTRY_VERIFY(tab("Bash(1)")->renameEditor()->hasFocus());
        UserInput::type("web");
        UserInput::key(Qt::Key_Return);
        QTRY_COMPARE(tabs()->titles(), (QStringList{"Bash(2)", "web", "Bash"}));
        QTRY_VERIFY(tab("web"));
        QVERIFY(view("web"));
        QCOMPARE(tabs()->currentTitle(), QStringLiteral("web"));
        // A name another tab has gets the next free number, as new tabs do.
        UserInput::doubleClick(tab("Bash"));
        QTRY_VERIFY(tab("Bash") && tab("Bash")->renameEditor());
        QTRY_VERIFY(tab("Bash")->renameEditor()->hasFocus());
        UserInput::type("web");
        UserInput::key(Qt::Key_Return);
        QTRY_COMPARE(tabs()->titles(), (QStringList{"Bash(2)", "web", "web(1)"}));
        // Escape keeps the old name.
        UserInput::doubleClick(tab("Bash(2)"));
        QTRY_VERIFY(tab("Bash(2)") && tab("Bash(2)")->renameEditor());
        QTRY_VERIFY(tab("Bash(2)")->renameEditor()->hasFocus());
        UserInput::type("db");
        UserInput::key(Qt::Key_Escape);
        QTRY_VERIFY(!tab("Bash(2)")->renameEditor());
        QCOMPARE(tabs()->titles(), (QStringList{"Bash(2)", "web", "web(1)"}));
        // A renamed tab's shell is the same shell, and still takes keys.
        UserInput::click(tab("web"));
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("web"));
        focusCurrentTerminal();
        UserInput::type("echo renamed-$((2+3))");
        UserInput::key(Qt::Key_Return);
        waitForText(view("web"), QStringLiteral("\nrenamed-5"));

        // Dragging the first tab onto the last moves it there.
        UserInput::drag(tab("Bash(2)"), tab("web(1)"));
        QTRY_COMPARE(tabs()->titles(), (QStringList{"web", "web(1)", "Bash(2)"}));
        QTRY_COMPARE(page()->tabs().size(), 3);
        QCOMPARE(page()->tabs().first()->title(), QStringLiteral("web"));
        QCOMPARE(page()->tabs().last()->title(), QStringLiteral("Bash(2)"));

        // Output while out of sight marks the tab; showing it clears the mark.
        UserInput::click(tab("web"));
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("web"));
        focusCurrentTerminal();
        UserInput::type("sleep 1; echo late-$((3*3))");
        UserInput::key(Qt::Key_Return);
        QTest::qWait(300);
        UserInput::click(tab("web(1)"));
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("web(1)"));
        QVERIFY(!tab("web")->activityMark()->isVisible());
        waitForText(view("web"), QStringLiteral("\nlate-9"));
        QTRY_VERIFY(tab("web")->activityMark()->isVisible());
        QVERIFY(!tab("web(1)")->activityMark()->isVisible());
        QVERIFY(!tab("Bash(2)")->activityMark()->isVisible());
        UserInput::click(tab("web"));
        QTRY_COMPARE(tabs()->currentTitle(), QStringLiteral("web"));
        QTRY_VERIFY(!tab("web")->activityMark()->isVisible());

        // The middle button closes the tab under the pointer, as its close
        // mark does.
        QPointer<MyTermView> closing = view("web(1)");
        UserInput::click(tab("web(1)"), Qt::MiddleButton);
        QTRY_COMPARE(tabs()->titles(), (QStringList{"web", "Bash(2)"}));
        QTRY_VERIFY(closing.isNull());
        QTRY_COMPARE(page()->tabs().size(), 2);
    }

    // Chinese, committed by an input method into the window, reaches a local
    // bash byte for byte, and bash runs in a UTF-8 locale even where the
    // environment names one this machine does not have.
    void typedChineseReachesTheLocalShell()
    {
        // Kept until the shell has started: the tab may start it a moment
        // after the click.
        const QByteArray oldLang = qgetenv("LANG");
        qputenv("LANG", "xx_XX.UTF-8");
        const auto restoreLang = qScopeGuard([&] { qputenv("LANG", oldLang); });
        openLocalShell();
        focusCurrentTerminal();
        MyTermView *v = currentView();
        QTRY_VERIFY_WITH_TIMEOUT(!v->term()->terminal()->allText().trimmed().isEmpty(), 15000);
        UserInput::type("printf '%s' ");
        UserInput::commitText(QStringLiteral("中文"));
        UserInput::type(" | od -An -c; echo \"[$LANG]\"");
        UserInput::key(Qt::Key_Return);
        QTRY_VERIFY2_WITH_TIMEOUT(
            v->term()->terminal()->lines().contains(QStringLiteral(" 344 270 255 346 226 207")),
            qPrintable(v->term()->terminal()->allText()), 15000);
        QVERIFY(v->term()->terminal()->lines().contains(QStringLiteral("[C.UTF-8]")));
        QVERIFY(v->term()->terminal()->allText().contains(QStringLiteral("printf '%s' 中文 |")));
    }

    // A theme chosen on the settings page repaints every open tab at once,
    // the one shown and the ones behind it; the choice, the font size and an
    // imported scheme are there again after a restart.
    void themeSwitchRepaintsEveryTabAndSurvivesARestart()
    {
        openLocalShell();
        openLocalShell();
        QTRY_COMPARE(page()->tabs().size(), 2);
        const QStringList titles = tabs()->titles();
        // The ground of a terminal, sampled in its padding.
        auto ground = [this](const QString &title) {
            TerminalWidget *terminal = view(title)->terminalWidget();
            return QColor(terminal->grab().toImage().pixel(2, 2)).rgb();
        };
        const QRgb before = ground(titles.first());

        UserInput::click(m_window->leftSide()->menuPage()->item("setting"));
        auto *card = m_window->findChild<AppearanceCard *>();
        QVERIFY(card);
        QTRY_VERIFY(card->isVisible());
        QComboBox *theme = card->themeChooser();
        scrollIntoView(theme);
        QCOMPARE(theme->currentData().toString(), QStringLiteral("dark"));
        // Open the chooser, go down to "Solarized light", Enter.
        UserInput::click(theme);
        QTRY_VERIFY(theme->view()->isVisible());
        const int target = theme->findData(QStringLiteral("solarized-light"));
        for (int i = theme->currentIndex(); i < target; ++i)
            UserInput::key(Qt::Key_Down);
        UserInput::key(Qt::Key_Return);
        QTRY_COMPARE(theme->currentData().toString(), QStringLiteral("solarized-light"));
        for (const QString &title : titles)
            QTRY_COMPARE(ground(title), qRgb(0xFD, 0xF6, 0xE3));
        QVERIFY(before != qRgb(0xFD, 0xF6, 0xE3));
        // The font size box, as typed.
        scrollIntoView(card->sizeBox());
        UserInput::click(card->sizeBox());
        UserInput::key(Qt::Key_A, Qt::ControlModifier);
        UserInput::type("17");
        UserInput::key(Qt::Key_Tab);
        QTRY_COMPARE(AppGlobals::instance().terminalStyle().fontSize, 17.0);
        for (const QString &title : titles)
            QTRY_COMPARE(view(title)->terminalWidget()->terminalStyle().fontSize, 17.0);

        m_app.restart();
        m_window = m_app.window();
        QCOMPARE(TerminalAppearance::instance().themeKey(), QStringLiteral("solarized-light"));
        QCOMPARE(AppGlobals::instance().terminalStyle().fontSize, 17.0);
        openLocalShell();
        QTRY_VERIFY(currentView());
        QTRY_COMPARE(ground(tabs()->currentTitle()), qRgb(0xFD, 0xF6, 0xE3));

        // An Alacritty colour file, picked with the import button.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("theme.toml"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("[colors.primary]\nbackground = '#203040'\nforeground = '#e0e0e0'\n");
        out.close();
        UserInput::click(m_window->leftSide()->menuPage()->item("setting"));
        card = m_window->findChild<AppearanceCard *>();
        QTRY_VERIFY(card && card->isVisible());
        QCOMPARE(card->themeChooser()->currentData().toString(), QStringLiteral("solarized-light"));
        FileOpenDialog::setNextPath(file);
        scrollIntoView(card->importButton());
        UserInput::click(card->importButton());
        QTRY_COMPARE(card->themeChooser()->currentData().toString(),
                     TerminalAppearance::importedKey);
        QTRY_COMPARE(ground(tabs()->currentTitle()), qRgb(0x20, 0x30, 0x40));
        m_app.restart();
        m_window = m_app.window();
        QCOMPARE(TerminalAppearance::instance().themeKey(), TerminalAppearance::importedKey);
        QCOMPARE(uint(TerminalAppearance::instance().palette().background), 0xFF203040u);
    }

    void chineseTextStaysInItsCells()
    {
        openLocalShell();
        focusCurrentTerminal();
        MyTermView *v = currentView();
        // A line with a wide character, and the same line with two blanks in
        // its place (typed as octal escapes: the keyboard here is ASCII).
        UserInput::type("clear; printf '[\\344\\270\\255]|\\n[  ]|\\n'");
        UserInput::key(Qt::Key_Return);
        const TerminalModel *model = v->term()->terminal();
        // The line with blanks is printed last, so once it is on the screen the one with the wide
        // character is there as well. The echoed command contains both texts but is longer, so
        // screenRowOf() does not take it for either.
        QTRY_VERIFY_WITH_TIMEOUT(screenRowOf(model, QStringLiteral("[  ]|")) >= 0, 15000);
        const int wide = screenRowOf(model, QStringLiteral("[中]|"));
        const int narrow = screenRowOf(model, QStringLiteral("[  ]|"));
        QVERIFY(wide >= 0);
        TerminalWidget *terminal = v->terminalWidget();
        QTest::qWait(100); // one frame
        const QImage image = terminal->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QSizeF cell = terminal->cellSize();
        const qreal dpr = image.devicePixelRatio();
        // The wide character fills columns 1 and 2, so "[" is in column 0, "]" in 3 and "|" in 4
        // on both rows. Only these hold the same glyph twice and can be compared.
        for (int col : {0, 3, 4}) {
            auto box = [&](int row) {
                // Cell sizes and padding are in logical pixels, the grabbed image in device
                // pixels. With a padding of 10, cells 8 wide and a ratio of 2, column 3 starts at
                // (10 + 24) * 2 = 68.
                return QRect(int((terminal->padding().left() + col * cell.width()) * dpr),
                             int((terminal->padding().top() + row * cell.height()) * dpr),
                             int(cell.width() * dpr), int(cell.height() * dpr));
            };
            // The background is read from the box's own top left pixel, so the check does not
            // depend on the colour scheme. The row with blanks gives the reference position.
            const qreal expected =
                inkCentre(image, box(narrow), image.pixel(box(narrow).topLeft()), 90);
            const qreal drawn = inkCentre(image, box(wide), image.pixel(box(wide).topLeft()), 90);
            QVERIFY2(expected >= 0, qPrintable(QStringLiteral("no ink in cell %1").arg(col)));
            // One logical pixel of drift is allowed, which is two image pixels at a ratio of 2.
            QVERIFY2(std::abs(drawn - expected) <= 1.0 * dpr,
                     qPrintable(QStringLiteral("cell %1 drawn at %2, expected %3")
                                    .arg(col)
                                    .arg(drawn)
                                    .arg(expected)));
        }
    }

    // A rule made on the settings page colours the word in a terminal; what
    // the shell printed is the same text.
    void highlightRuleColoursOutputOnly()
    {
        MenuItem *settings = m_window->leftSide()->menuPage()->item("setting");
        QVERIFY(settings);
        UserInput::click(settings);
        auto *edit = m_window->findChild<QPushButton *>(QStringLiteral("highlightEditButton"));
        QTRY_VERIFY(edit && edit->isVisible());
        UserInput::click(edit);
        HighlightRulesDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->findChild<HighlightRulesDialog *>()) &&
                    dialog->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        UserInput::click(dialog->addButton());
        QTRY_COMPARE(QApplication::focusWidget(), dialog->patternField());
        UserInput::type("ERROR");
        auto *box = dialog->findChild<QDialogButtonBox *>();
        UserInput::click(box->button(QDialogButtonBox::Ok));
        QTRY_VERIFY(!m_window->findChild<HighlightRulesDialog *>());

        openLocalShell();
        focusCurrentTerminal();
        MyTermView *v = currentView();
        UserInput::type("clear; printf 'x %s y\\n' ERR''OR | cat -v");
        UserInput::key(Qt::Key_Return);
        const TerminalModel *model = v->term()->terminal();
        QTRY_VERIFY_WITH_TIMEOUT(screenRowOf(model, QStringLiteral("x ERROR y")) >= 0, 15000);
        const int row = screenRowOf(model, QStringLiteral("x ERROR y"));
        TerminalWidget *terminal = v->terminalWidget();
        const QSizeF cell = terminal->cellSize();
        auto redInk = [&](int col, int cells) {
            const QImage image = terminal->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const qreal dpr = image.devicePixelRatio();
            int red = 0;
            for (int y = int((terminal->padding().top() + row * cell.height()) * dpr);
                 y < int((terminal->padding().top() + (row + 1) * cell.height()) * dpr); ++y) {
                for (int x = int((terminal->padding().left() + col * cell.width()) * dpr);
                     x < int((terminal->padding().left() + (col + cells) * cell.width()) * dpr);
                     ++x) {
                    const QRgb c = image.pixel(x, y);
                    red += qRed(c) > 150 && qGreen(c) < 120 && qBlue(c) < 120;
                }
            }
            return red;
        };
        QTRY_VERIFY(redInk(2, 5) > 10);
        QCOMPARE(redInk(0, 1), 0); // "x" as printed

        // Copy on select, switched on the same card, reaches the open terminal.
        QVERIFY(!terminal->copyOnSelect());
        UserInput::click(settings);
        auto *copy = m_window->findChild<QCheckBox *>(QStringLiteral("copyOnSelectBox"));
        QTRY_VERIFY(copy && copy->isVisible());
        UserInput::click(copy);
        QTRY_VERIFY(terminal->copyOnSelect());
    }

    void sshUrlAsksForThePasswordAndLogsIn()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        QuickConnect::openFromArguments(
            {QStringLiteral("kestrun"),
             QStringLiteral("ssh://%1@%2:%3").arg(fixture.user, fixture.host).arg(fixture.port)});
        QTRY_VERIFY(currentView());
        MyTermView *v = currentView();

        // No password on the command line: the login is refused and the
        // dialog asks. A wrong answer is refused again, and every status
        // line stands on its own line.
        answerPassword(QStringLiteral("wrong-") + fixture.password);
        // Two failures are expected: the login without a password and the wrong answer. Waiting
        // for the second means the lines of the whole retry are present.
        QTRY_VERIFY_WITH_TIMEOUT(
            v->term()->terminal()->lines().filter("Connect fail: ").size() == 2, 20000);
        const QStringList lines = v->term()->terminal()->lines();
        const qsizetype retry = lines.indexOf(QStringLiteral("Connecting...."), 1);
        QVERIFY2(retry > 0, qPrintable(lines.join('\n')));
        QVERIFY(lines.at(retry - 1).startsWith(QStringLiteral("Connect fail: ")));
        // "Connected" appears although the password is then refused, since the connection stands
        // before the login is tried.
        QCOMPARE(lines.at(retry + 1), QStringLiteral("Connected"));

        answerPassword(fixture.password);
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->connected(), 20000);

        // A command typed into the window runs on the server.
        focusCurrentTerminal();
        UserInput::type("echo remote-$((6*7)) $USER");
        UserInput::key(Qt::Key_Return);
        // The echoed command shows "$((6*7))" and "$USER" unexpanded, so this text proves that a
        // shell ran it as the fixture's user.
        waitForText(v, QStringLiteral("remote-42 ") + fixture.user);

        // The server ends the connection: both closing lines, each on its own.
        UserInput::type("kill -9 $PPID");
        // $PPID is the shell's parent, the server process of this connection, so killing it breaks
        // the connection from the far side.
        UserInput::key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(
            v->term()->terminal()->lines().contains(QStringLiteral("Connection closed")), 20000);
        const QStringList after = v->term()->terminal()->lines();
        const qsizetype closed = after.indexOf(QStringLiteral("Connection closed"));
        QVERIFY(after.at(closed - 1).startsWith(QStringLiteral("Connection closed with error: ")));
    }

    void monitorStripOpensItsPopups()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        // One file big enough to lead the big-file list.
        // The offscreen and xcb runs share the home folder: one name each.
        QFile big(
            fixture.home +
            QStringLiteral("/kestrun-monitor-big-%1.bin").arg(QCoreApplication::applicationPid()));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(3 * 1024 * 1024, 'm'));
        // Closing flushes what was written, so the search finds the file at its full 3 MiB.
        big.close();
        // A failed check returns from the test early; the guard removes the file in that case too.
        const auto removeBig = qScopeGuard([&big] { big.remove(); });

        QuickConnect::openFromArguments(
            {QStringLiteral("kestrun"),
             QStringLiteral("ssh://%1@%2:%3").arg(fixture.user, fixture.host).arg(fixture.port)});
        QTRY_VERIFY(currentView());
        MyTermView *v = currentView();
        answerPassword(fixture.password);
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->connected(), 20000);
        // Held as a QPointer so that the end of the test can see the session data being destroyed.
        QPointer<TermInfo> info = v->term()->termInfo();
        QWidget *strip = v->findChild<QWidget *>(QStringLiteral("monitorStrip"));
        QVERIFY(strip);
        QTRY_VERIFY_WITH_TIMEOUT(info->parsedData().init && strip->isVisible(), 30000);
        // Searched afresh on each call, because popups are created and destroyed as the test goes
        // on. For the same reason popup is assigned again after each opening.
        auto popups = [this] { return m_window->findChildren<MonitorPopup *>(); };
        QVERIFY(popups().isEmpty());

        // CPU: this machine's figures in the first row.
        UserInput::click(strip->findChild<QWidget *>(QStringLiteral("cpuItem")));
        QTRY_COMPARE(popups().size(), 1);
        MonitorPopup *popup = popups().first();
        QCOMPARE(popup->content()->size(), QSize(700, 300));
        auto *cpuRow = popup->content()->findChild<PanelInfo *>(QStringLiteral("cpuRow"));
        QVERIFY(cpuRow);
        QCOMPARE(cpuRow->cells().first().value.value_or(QString()), QStringLiteral("CPU"));
        QVERIFY(cpuRow->cells().at(1).value.value_or(QString()).endsWith(QLatin1Char('%')));
        // The backdrop, far from the content, closes it.
        UserInput::click(popup, Qt::LeftButton, QPoint(popup->width() - 20, 60));
        QTRY_VERIFY(popups().isEmpty());

        // Disk: a new search on the server, whose result the open popup shows.
        UserInput::click(strip->findChild<QWidget *>(QStringLiteral("diskItem")));
        QTRY_COMPARE(popups().size(), 1);
        popup = popups().first();
        QCOMPARE(popup->content()->size(), QSize(700, 500));
        // (Other tests may leave bigger files in the home folder.)
        auto searched = [&] {
            for (const BigFile &file : info->bigFiles()) {
                if (file.path == big.fileName())
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(searched(), 30000);
        // The labels are built from the search result and may appear after it, so they get a wait
        // of their own. Their order is that of bigFiles(), first entry first.
        QTRY_VERIFY(
            !popup->content()->findChildren<QLabel *>(QStringLiteral("bigFilePath")).isEmpty());
        QCOMPARE(
            popup->content()->findChildren<QLabel *>(QStringLiteral("bigFilePath")).first()->text(),
            info->bigFiles().first().path);
        // A click on a path keeps the popup.
        UserInput::click(
            popup->content()->findChildren<QLabel *>(QStringLiteral("bigFilePath")).first());
        // Gives a popup that was wrongly closing time to disappear; without the pause the count
        // could still be 1.
        QTest::qWait(100);
        QCOMPARE(popups().size(), 1);
        UserInput::click(popup, Qt::LeftButton, QPoint(popup->width() - 20, 60));
        QTRY_VERIFY(popups().isEmpty());

        // Network: choosing the last interface is what the next cycles sample.
        UserInput::click(strip->findChild<QWidget *>(QStringLiteral("netItem")));
        QTRY_COMPARE(popups().size(), 1);
        popup = popups().first();
        QCOMPARE(popup->content()->size(), QSize(750, 300));
        const QList<QWidget *> buttons =
            popup->content()->findChildren<QWidget *>(QStringLiteral("interfaceButton"));
        QVERIFY(info->eth());
        QCOMPARE(buttons.size(), info->eth()->names.size());
        // With a single interface the last button is already the only choice and the click would
        // prove nothing. With three, the selected index must become 2.
        if (buttons.size() > 1) {
            UserInput::click(buttons.last());
            QTRY_COMPARE(info->eth()->selected, int(buttons.size() - 1));
        }

        // Closing the tab with the popup open: the popup goes with the session.
        findController<ItermLogic>()->closeTerm(tabs()->currentTitle());
        // The session data has to be gone first; the popup showing it must not outlive it for
        // long.
        QTRY_VERIFY(info.isNull());
        QTRY_VERIFY(popups().isEmpty());
    }

    void silentServerIsNoticedAndTheSessionGoesOn()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        MyTerm::setKeepAliveInterval(std::chrono::milliseconds(400));
        // Answering again before the reconnect is due keeps the session.
        ReconnectTimings slow;
        slow.first = std::chrono::seconds(20);
        MyTerm::setReconnectTimings(slow);
        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        host->password = fixture.password;
        findController<HostsLogic>()->openTerm(host);
        QTRY_VERIFY(currentView());
        MyTermView *v = currentView();
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->connected(), 20000);
        focusCurrentTerminal();

        // The shell's parent is the server process that speaks to us.
        UserInput::type("echo SERVER=$PPID.");
        UserInput::key(Qt::Key_Return);
        const QRegularExpression serverPid(QStringLiteral("\nSERVER=(\\d+)\\."));
        QTRY_VERIFY_WITH_TIMEOUT(serverPid.match(v->term()->terminal()->allText()).hasMatch(),
                                 10000);
        const pid_t pid =
            pid_t(serverPid.match(v->term()->terminal()->allText()).captured(1).toInt());
        QVERIFY(pid > 1);
        QVERIFY(!v->term()->terminal()->allText().contains(QStringLiteral("not responding")));

        QVERIFY(::kill(pid, SIGSTOP) == 0);
        const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        QTRY_VERIFY_WITH_TIMEOUT(
            v->term()->terminal()->allText().contains(QStringLiteral("server not responding")),
            5000);
        UserInput::type("echo back-$((6*7))");
        UserInput::key(Qt::Key_Return);
        ::kill(pid, SIGCONT);
        waitForText(v, QStringLiteral("\nback-42"));
        QVERIFY(v->term()->connected());
        // The next keep-alive's answer ends the wait for a reconnect.
        QTRY_VERIFY_WITH_TIMEOUT(!v->term()->reconnecting(), 5000);
        QVERIFY(!v->term()->terminal()->allText().contains(QStringLiteral("reconnecting (")));
    }

    void retryCredentialsStayWithTheSession()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        auto *storage = findController<HostStorage>();
        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        // A wrong saved password makes the first login fail, which brings up the dialog answered
        // below.
        host->password = QStringLiteral("stale");
        QVERIFY(storage->storageAccount(host));
        findController<HostsLogic>()->openTerm(host);
        QTRY_VERIFY(currentView());
        MyTermView *v = currentView();
        answerPassword(fixture.password);
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->connected(), 20000);

        // The saved host is as it was, in memory and on disk, even after an
        // unrelated save.
        QCOMPARE(host->password.value_or(QString()), QStringLiteral("stale"));
        // Writes out what is in memory, so a password taken over from the dialog would reach the
        // disk here. The second HostStorage then reads the file independently of the running one.
        QVERIFY(storage->storeConfig());
        HostStorage reopened;
        reopened.onInit();
        QCOMPARE(reopened.hosts().size(), 1);
        QCOMPARE(reopened.hosts().first()->password.value_or(QString()), QStringLiteral("stale"));

        // Reconnecting keeps using what was entered.
        QToolButton *reconnect = v->findChild<QToolButton *>(QStringLiteral("reconnectButton"));
        QVERIFY(reconnect);
        // Created after the first refusal, so it counts only failures of the reconnect.
        QSignalSpy failures(v->term(), &MyTerm::connectFailed);
        UserInput::click(reconnect);
        // Checked without waiting, straight after the click: if the old session were still set,
        // the wait below would be satisfied by it and prove nothing.
        QVERIFY(!v->term()->sshSession()); // the old shell went with the old connection
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->sshSession() != nullptr, 20000);
        QCOMPARE(failures.count(), 0);
        // No failure and no open dialog together mean the entered password was used again, not the
        // stale one.
        QVERIFY(!TextInputDialog::openDialog() || !TextInputDialog::openDialog()->isVisible());
    }

    // A server whose host key differs from the remembered one: Return and
    // Escape on the question both refuse (nothing remembered, no login
    // asked for); only a click on the button naming the new key trusts it.
    void changedHostKeyNeedsADeliberateClick()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        // The alternate server poses as a host remembered with the main
        // server's key.
        const QString knownHosts = KnownHosts::defaultPath();
        const QByteArray mainKey =
            SshFixture::readFile(fixture.hostKeyPub).trimmed().split(' ').mid(0, 2).join(' ');
        const QByteArray altKey =
            SshFixture::readFile(fixture.altHostKeyPub).trimmed().split(' ').mid(0, 2).join(' ');
        const QByteArray hostField =
            QStringLiteral("[%1]:%2 ").arg(fixture.host).arg(fixture.altPort).toUtf8();
        {
            QFile file(knownHosts);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(hostField + mainKey + '\n');
        }
        const QByteArray before = SshFixture::readFile(knownHosts);
        const QString oldFingerprint = keygenFingerprint(fixture.hostKeyPub);
        const QString newFingerprint = keygenFingerprint(fixture.altHostKeyPub);
        QVERIFY(oldFingerprint.startsWith("SHA256:") && newFingerprint.startsWith("SHA256:"));

        // No password saved: a login that went ahead would ask for one.
        auto host = SSHAccount::create(fixture.host, fixture.altPort, fixture.user);
        QVERIFY(findController<HostStorage>()->storageAccount(host));
        findController<HostsLogic>()->openTerm(host);
        QTRY_VERIFY(currentView());
        MyTermView *v = currentView();
        auto *reconnect = v->findChild<QToolButton *>(QStringLiteral("reconnectButton"));
        QVERIFY(reconnect);

        const auto waitForQuestion = [] {
            (void)QTest::qWaitFor(
                [] { return MessageBox::openDialog() && MessageBox::openDialog()->isVisible(); },
                20000);
            return MessageBox::openDialog();
        };
        const auto refusals = [v] {
            return v->term()
                ->terminal()
                ->lines()
                .filter("Host key not trusted; not connecting")
                .size();
        };
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            const qsizetype refused = refusals();
            QPointer<QDialog> dialog = waitForQuestion();
            QVERIFY(dialog);
            const QString text = dialog->findChild<QLabel *>(QStringLiteral("confirmText"))->text();
            QVERIFY2(text.contains("ssh-ed25519 " + oldFingerprint) &&
                         text.contains("ssh-ed25519 " + newFingerprint),
                     qPrintable(text));
            // The key goes where the user's would: into the question.
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            QTRY_COMPARE(UserInput::focusWindow(), dialog->windowHandle());
            UserInput::key(key);
            QTRY_VERIFY(!dialog || !dialog->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(refusals() == refused + 1, 5000);
            // Long enough for a login to have asked.
            QTest::qWait(1500);
            QVERIFY(!TextInputDialog::openDialog() || !TextInputDialog::openDialog()->isVisible());
            QCOMPARE(SshFixture::readFile(knownHosts), before);
            QVERIFY(!v->term()->connected());
            UserInput::click(reconnect);
            // The click activates the main window; the next question must
            // not come up before that has settled, or the window would take
            // the focus back from it.
            QVERIFY(QTest::qWaitForWindowActive(m_window));
        }

        QPointer<QDialog> dialog = waitForQuestion();
        QVERIFY(dialog);
        auto *trust = dialog->findChild<QPushButton *>(QStringLiteral("confirmOk"));
        QVERIFY2(trust->text().contains(newFingerprint), qPrintable(trust->text()));
        UserInput::click(trust);
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(SshFixture::readFile(knownHosts).contains(hostField + altKey),
                                 5000);
        QVERIFY(!SshFixture::readFile(knownHosts).contains(mainKey));
        answerPassword(fixture.password);
        QTRY_VERIFY_WITH_TIMEOUT(v->term()->connected(), 20000);
    }
};

QTEST_MAIN(TestUserFlows)
#include "tst_user_flows.moc"
