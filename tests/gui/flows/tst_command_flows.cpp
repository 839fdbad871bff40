#include "app/app_startup.h"
#include "app_fixture.h"
#include "cloud/http_service.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "fake_ai_fixture.h"
#include "running_app.h"
#include "server_fixture.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "ssh_fixture.h"
#include "ui/codes/codes_page.h"
#include "ui/codes/command_editor.h"
#include "ui/codes/command_list_view.h"
#include "ui/codes/command_window.h"
#include "ui/common/fill_button.h"
#include "ui/dialogs/message_box.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_ai.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/markdown_view.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/notice/toasts.h"
#include "ui/overlay/overlays.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kNowhere = QStringLiteral("http://127.0.0.1:9");
}

class TestCommandFlows : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    Kestrun *m_window = nullptr;

    static HostStorage *storage() { return findController<HostStorage>(); }
    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    MyTermView *view(const QString &title)
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(title).data());
    }
    CodesPage *codesPage() { return m_window->findChild<CodesPage *>(); }

    void showCodesPage()
    {
        MenuItem *item = m_window->leftSide()->menuPage()->item("codes");
        QVERIFY(item);
        UserInput::click(item);
        QTRY_VERIFY(codesPage()->isVisible());
        QTRY_COMPARE(UserInput::widgetAt(codesPage()->saveButton()), codesPage()->saveButton());
    }
    // Stores commands as if saved earlier, the first named last (the store
    // puts each new one in front).
    static void seedCommands(const QStringList &names)
    {
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            QVERIFY(storage()->storageCommand(
                Command::create(*it, QStringLiteral("echo ") + *it, 0, 1, false)));
    }
    // Replaces the whole text of a field or the editor by typing.
    static void retype(QWidget *target, const QString &text)
    {
        // A toast may still float over the target; a user waits for it to go.
        QTRY_VERIFY_WITH_TIMEOUT(reaches(target), 10000);
        UserInput::click(target);
        UserInput::key(Qt::Key_A, Qt::ControlModifier);
        UserInput::key(Qt::Key_Delete);
        UserInput::type(text);
    }
    void clickRow(CommandListView *list, int row)
    {
        QTRY_VERIFY(list->rowRect(row).isValid());
        QWidget *viewport = list->viewport();
        UserInput::click(viewport, Qt::LeftButton, list->rowRect(row).center());
    }
    static void expectToast(Toast::Kind kind, const QString &title, const QString &message)
    {
        // The toast of the step before may still be up until this one replaces
        // it, or gone before this one shows: none may be current in between.
        auto shown = [] { return Toasts::current() ? Toasts::current()->message() : QString(); };
        QTRY_COMPARE(shown(), message);
        Toast *toast = Toasts::current();
        QVERIFY(toast);
        QCOMPARE(toast->kind(), kind);
        QCOMPARE(toast->title(), i18n(title));
    }
    // Presses a button of the open confirmation through its window.
    static void answerDialog(const QString &buttonText)
    {
        QTRY_VERIFY(MessageBox::openDialog() && MessageBox::openDialog()->isVisible());
        QDialog *dialog = MessageBox::openDialog();
        QPushButton *button = nullptr;
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == i18n(buttonText))
                button = b;
        QVERIFY(button);
        UserInput::click(button);
        QTRY_VERIFY(!MessageBox::openDialog() || !MessageBox::openDialog()->isVisible());
    }
    static bool reaches(QWidget *target)
    {
        QWidget *hit = UserInput::widgetAt(target);
        return hit && (hit == target || target->isAncestorOf(hit));
    }
    static void press(QWidget *target)
    {
        QTRY_VERIFY_WITH_TIMEOUT(reaches(target), 10000);
        UserInput::click(target);
    }
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Toast texts are joined from translated parts, as the page joins them.
    static QString tr2(const char *head, const QString &name, const char *tail)
    {
        return i18n(QString::fromUtf8(head)) + QStringLiteral(":") + name +
               i18n(QString::fromUtf8(tail));
    }
    CommandWindow *commandWindow() { return m_window->findChild<CommandWindow *>(); }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        // A prompt sent by a test that brings no AI server of its own goes
        // nowhere outside this machine.
        httpService().setAiBaseUrl(kNowhere);
    }

    void init()
    {
        m_app.start();
        m_window = m_app.window();
    }

    void cleanup() { m_app.stop(); }

    void firstShowThenSaveNewAndEdited()
    {
        showCodesPage();
        CodesPage *page = codesPage();
        QCOMPARE(page->chipTexts(), (QStringList{"parameter name", "new folder"}));
        for (QWidget *chip : page->chips())
            QVERIFY(chip->isVisible());
        QCOMPARE(page->editor()->text(), i18n(CodesPage::firstPlaceholder));
        QCOMPARE(page->nameField()->text(), QStringLiteral("未命名命令"));
        QVERIFY(!page->deleteButton()->isVisible());

        // Saved as it stands: the comment lines go with it, trimmed.
        press(page->saveButton());
        expectToast(Toast::Success, "保存成功", tr2("命令", "未命名命令", "已被保存"));
        QCOMPARE(storage()->commands().size(), 1);
        const CommandPtr saved = storage()->commands().first();
        QCOMPARE(saved->name, QStringLiteral("未命名命令"));
        QCOMPARE(saved->statement, i18n(CodesPage::firstPlaceholder).trimmed());
        QCOMPARE(saved->version, 0);
        QCOMPARE(page->selectedIndex(), 0);
        QTRY_VERIFY(page->deleteButton()->isVisible());
        const QString uuid = saved->uuid;

        // Typed text: the chips follow the placeholders in order.
        retype(page->editor(), "mkdir {[$a]} {[$b]}");
        QTRY_COMPARE(page->chipTexts(), (QStringList{"a", "b"}));
        retype(page->nameField(), "mk");
        press(page->saveButton());
        expectToast(Toast::Success, "保存成功", tr2("命令", "mk", "已被保存"));
        QCOMPARE(storage()->commands().size(), 1);
        QCOMPARE(storage()->commands().first()->uuid, uuid);
        QCOMPARE(storage()->commands().first()->version, 1);
        QCOMPARE(storage()->commands().first()->statement, QStringLiteral("mkdir {[$a]} {[$b]}"));
        // What was written reads back the same.
        HostStorage reopened;
        reopened.onInit();
        QCOMPARE(reopened.commands().size(), 1);
        QCOMPARE(reopened.commands().first()->version, 1);
        QCOMPARE(reopened.commands().first()->name, QStringLiteral("mk"));

        // Empty name, then empty statement: refused, nothing stored.
        retype(page->nameField(), "  ");
        press(page->saveButton());
        expectToast(Toast::Fail, "输入不能为空", i18n("命令名称不能为空"));
        retype(page->nameField(), "mk2");
        retype(page->editor(), " ");
        press(page->saveButton());
        expectToast(Toast::Fail, "输入不能为空", i18n("命令不能为空"));
        QCOMPARE(storage()->commands().first()->name, QStringLiteral("mk"));
        QCOMPARE(storage()->commands().first()->version, 1);
    }

    void newCommandButton()
    {
        seedCommands({"one"});
        showCodesPage();
        CodesPage *page = codesPage();
        QCOMPARE(page->selectedIndex(), -1);
        retype(page->editor(), "ls");
        // The first press counts although the selection is already -1.
        press(page->addButton());
        QCOMPARE(page->editor()->text(), i18n(CodesPage::newPlaceholder));
        QCOMPARE(page->nameField()->text(), QStringLiteral("未命名命令"));
        // A later press keeps what is being written.
        retype(page->editor(), "pwd");
        press(page->addButton());
        QCOMPARE(page->editor()->text(), QStringLiteral("pwd"));
        // With a saved command selected it starts afresh.
        clickRow(page->commandList(), 0);
        QCOMPARE(page->selectedIndex(), 0);
        QCOMPARE(page->editor()->text(), QStringLiteral("echo one"));
        QCOMPARE(page->nameField()->text(), QStringLiteral("one"));
        press(page->addButton());
        QCOMPARE(page->selectedIndex(), -1);
        QCOMPARE(page->editor()->text(), i18n(CodesPage::newPlaceholder));
    }

    void deleteRules()
    {
        seedCommands({"one", "two", "three"});
        showCodesPage();
        CodesPage *page = codesPage();

        // The last one deleted: the new last is shown.
        clickRow(page->commandList(), 2);
        QCOMPARE(page->nameField()->text(), QStringLiteral("three"));
        press(page->deleteButton());
        answerDialog("确定");
        expectToast(Toast::Success, "删除成功", tr2("命令", "three", "已被删除"));
        QCOMPARE(storage()->commands().size(), 2);
        QCOMPARE(page->selectedIndex(), 1);
        QCOMPARE(page->nameField()->text(), QStringLiteral("two"));
        QCOMPARE(page->editor()->text(), QStringLiteral("echo two"));

        // Cancelled: nothing happens.
        clickRow(page->commandList(), 0);
        press(page->deleteButton());
        answerDialog("不删除");
        QCOMPARE(storage()->commands().size(), 2);

        // The first of two: the one that followed takes its place.
        press(page->deleteButton());
        answerDialog("确定");
        QCOMPARE(storage()->commands().size(), 1);
        QCOMPARE(page->selectedIndex(), 0);
        QCOMPARE(page->nameField()->text(), QStringLiteral("two"));

        // The only one left is kept, without a question.
        press(page->deleteButton());
        expectToast(Toast::Fail, "删除失败", "至少保留一个命令");
        QVERIFY(!MessageBox::openDialog() || !MessageBox::openDialog()->isVisible());
        QCOMPARE(storage()->commands().size(), 1);
    }

    // Enter in the prompt asks whoever streams the answer; each piece lands at
    // the end of the editor and clears the prompt.
    void aiPromptAsksAndPiecesAppend()
    {
        // A server that takes the request and never answers: no failure line
        // joins the pieces this test appends itself.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        httpService().setAiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        const auto restore = qScopeGuard([] { httpService().setAiBaseUrl(kNowhere); });
        showCodesPage();
        CodesPage *page = codesPage();
        QSignalSpy asked(page, &CodesPage::aiRequested);
        retype(page->aiField(), "");
        UserInput::key(Qt::Key_Return);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().toString(), QString());
        QCOMPARE(page->editor()->text(), i18n(CodesPage::firstPlaceholder) + QStringLiteral("\n"));
        retype(page->aiField(), "  find big files ");
        UserInput::key(Qt::Key_Return);
        QCOMPARE(asked.count(), 2);
        QCOMPARE(asked.last().first().toString(), QStringLiteral("find big files"));
        page->appendAiPiece(QStringLiteral("find / -size +100M"));
        QVERIFY(page->aiField()->text().isEmpty());
        QVERIFY(page->editor()->text().endsWith(QStringLiteral("\n\nfind / -size +100M")));
    }

    // Against the real server and the stand-in AI backend: the answer to a
    // "type" 3 request streams into the editor after the added line break.
    void aiPromptStreamsIntoTheEditor()
    {
        FakeAiFixture backend;
        QVERIFY2(backend.start(), qPrintable(backend.failure()));
        ServerFixture server;
        QVERIFY2(server.addUser("coder", "coder@example.org", "secret-pass"),
                 qPrintable(server.failure()));
        QVERIFY2(server.start(backend.serverSettings()), qPrintable(server.failure()));
        const QString token = server.login("coder", "secret-pass");
        QVERIFY2(!token.isEmpty(), qPrintable(server.failure()));
        QVERIFY(storage()->saveLoginToken(token));
        httpService().setAiBaseUrl(server.baseUrl());
        const auto restore = qScopeGuard([] { httpService().setAiBaseUrl(kNowhere); });

        showCodesPage();
        CodesPage *page = codesPage();
        retype(page->aiField(), "find big files");
        UserInput::key(Qt::Key_Return);
        const QString before = i18n(CodesPage::firstPlaceholder) + QStringLiteral("\n");
        QTRY_VERIFY_WITH_TIMEOUT(page->editor()->text().endsWith(QStringLiteral("fin.\n")), 15000);
        const QString answer = page->editor()->text().mid(before.size());
        QVERIFY(page->editor()->text().startsWith(before));
        QVERIFY(answer.startsWith(
            QStringLiteral("model: test-model\nsystem: You write shell commands")));
        QVERIFY(answer.contains(QStringLiteral("\nprompt: find big files\n")));
        QVERIFY(answer.endsWith(QStringLiteral("Grüße aus 東京 🚀 — fin.\n")));
        QVERIFY(page->aiField()->text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(httpService().pendingCount(), 0, 5000);
    }

    // The AI page of a real SSH session, driven through the window: the
    // header's AI entry, a question typed and sent with Enter, the answer
    // typed out as Markdown; then the tab closed with its answer streaming.
    void aiPanelAnswersInTheWindow()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        FakeAiFixture backend;
        QVERIFY2(backend.start(), qPrintable(backend.failure()));
        ServerFixture server;
        QVERIFY2(server.addUser("asker", "asker@example.org", "secret-pass"),
                 qPrintable(server.failure()));
        QVERIFY2(server.start(backend.serverSettings()), qPrintable(server.failure()));
        const QString token = server.login("asker", "secret-pass");
        QVERIFY2(!token.isEmpty(), qPrintable(server.failure()));
        QVERIFY(storage()->saveLoginToken(token));
        httpService().setAiBaseUrl(server.baseUrl());
        const auto restore = qScopeGuard([] { httpService().setAiBaseUrl(kNowhere); });

        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        host->password = fixture.password;
        findController<HostsLogic>()->openTerm(host);
        QTRY_VERIFY(!tabs()->titles().isEmpty());
        const QString title = tabs()->currentTitle();
        MyTermView *v = view(title);
        QVERIFY(v);
        QPointer<TermInfo> info = v->term()->termInfo();
        QTRY_VERIFY_WITH_TIMEOUT(info->present(), 30000);

        press(v->findChild<QPushButton *>(QStringLiteral("termTabEntry1")));
        QTRY_VERIFY(v->aiPage()->isVisible());
        QCOMPARE(v->aiPage()->transcript()->markdownText(), ItermAI::bannerMarkdown());
        press(v->aiPage()->questionField());
        const QString question = QStringLiteral("[[echo]]**done** in `ls`");
        UserInput::type(question);
        UserInput::key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(info->aiInfo().isEmpty() &&
                                     info->ai().endsWith(QStringLiteral("**done** in `ls`")),
                                 15000);
        QCOMPARE(info->ai(),
                 QStringLiteral("\n\n") + question + QStringLiteral("\n\n**done** in `ls`"));
        // Shown as Markdown: the marks are gone from the text.
        QVERIFY(v->aiPage()->transcript()->toPlainText().endsWith(QStringLiteral("done in ls")));
        QVERIFY(v->aiPage()->questionField()->text().isEmpty());

        // The stand-in sends one piece of this answer and then stays silent.
        press(v->aiPage()->questionField());
        UserInput::type(QStringLiteral("[[stall]]more"));
        UserInput::key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(info->ai().contains(QStringLiteral("model")), 10000);
        QSignalSpy finished(&httpService(), &HttpService::requestFinished);
        UserInput::key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!tabs()->titles().contains(title));
        QTRY_VERIFY(!info);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(finished.first().at(1).toBool(), false);
    }

    // The command window of a real SSH session: Escape closes it from the
    // field and from the editor; a placeholder left empty is put to the user
    // before anything is sent, and "返回修改" keeps the window open.
    void commandWindowEscapeAndUnfilledWarning()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        QVERIFY(storage()->storageCommand(Command::create(
            "mk", QStringLiteral("mkdir {[$新文件夹]} && ls -d {[$新文件夹]}"), 0, 1, false)));
        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        host->password = fixture.password;
        findController<HostsLogic>()->openTerm(host);
        QTRY_VERIFY(!tabs()->titles().isEmpty());
        MyTermView *ssh = view(tabs()->currentTitle());
        QVERIFY(ssh);
        QTRY_VERIFY_WITH_TIMEOUT(ssh->term()->termInfo()->present(), 30000);
        press(ssh->findChild<QPushButton *>(QStringLiteral("termTabEntry2")));
        QTRY_VERIFY(ssh->commandList()->isVisible());

        for (bool fromEditor : {false, true}) {
            clickRow(ssh->commandList(), 0);
            QTRY_VERIFY(commandWindow());
            QPointer<CommandWindow> window = commandWindow();
            // One field for the name used twice.
            QCOMPARE(window->paramFields().size(), 1);
            QWidget *target = fromEditor ? static_cast<QWidget *>(window->editor())
                                         : window->paramFields().first();
            press(target);
            QTRY_VERIFY(target->hasFocus());
            UserInput::type(QStringLiteral("d1"));
            UserInput::key(Qt::Key_Escape);
            QTRY_VERIFY(!window);
            QVERIFY(overlayEntries().isEmpty());
        }

        clickRow(ssh->commandList(), 0);
        QTRY_VERIFY(commandWindow());
        QPointer<CommandWindow> window = commandWindow();
        press(window->sendCurrentButton());
        answerDialog("返回修改");
        QVERIFY(window);
        // Offscreen and xcb runs share the sshd user's home.
        const QString made =
            QStringLiteral("kestrun-made-%1").arg(QCoreApplication::applicationPid());
        press(window->paramFields().first());
        UserInput::type(made);
        QCOMPARE(window->editor()->text(), QStringLiteral("mkdir %1 && ls -d %1").arg(made));
        press(window->sendCurrentButton());
        QTRY_VERIFY(!window);
        QTRY_VERIFY2_WITH_TIMEOUT(ssh->term()->terminal()->allText().contains(
                                      QStringLiteral("\n") + made + QStringLiteral("\n")),
                                  qPrintable(ssh->term()->terminal()->allText()), 15000);
        QVERIFY(!ssh->term()->terminal()->allText().contains(QStringLiteral("{[$")));
        QDir(fixture.home).rmdir(made);
    }

    // The snippets page's AI prompt against a server that cannot be
    // reached says so in the editor instead of adding an empty line only.
    void aiPromptFailureSaysWhy()
    {
        showCodesPage();
        CodesPage *page = codesPage();
        retype(page->aiField(), "find big files");
        UserInput::key(Qt::Key_Return);
        const QString expected = QStringLiteral("\n# ") + i18n(QStringLiteral("无法连接AI服务器"));
        QTRY_VERIFY2_WITH_TIMEOUT(page->editor()->text().contains(expected),
                                  qPrintable(page->editor()->text()), 10000);
        QVERIFY(page->editor()->text().startsWith(i18n(CodesPage::firstPlaceholder) +
                                                  QStringLiteral("\n")));
        QVERIFY(page->editor()->text().endsWith(QStringLiteral("\n")));
    }

    void commandWindowSendsToTabs()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        QVERIFY(storage()->storageCommand(
            Command::create("greet", QStringLiteral("echo {[$x]}-done"), 0, 1, false)));

        // Three local shells, each with cat writing what it is given to a file.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        MenuItem *local = m_window->leftSide()->menuPage()->item("localhost");
        for (int i = 0; i < 3; ++i)
            UserInput::click(local);
        QTRY_COMPARE(tabs()->titles(), (QStringList{"Bash(2)", "Bash(1)", "Bash"}));
        QStringList files;
        for (const QString &title : tabs()->titles()) {
            MyTermView *v = view(title);
            const QString file = dir.filePath(QStringLiteral("tab%1").arg(files.size()));
            files << file;
            findController<ItermLogic>()->addTermsTitle(title);
            QTRY_VERIFY(v->terminalWidget()->isVisible());
            UserInput::click(v->terminalWidget());
            QTRY_VERIFY(v->terminalWidget()->hasFocus());
            UserInput::type(QStringLiteral("cat > ") + file);
            UserInput::key(Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), 15000);
        }

        // An SSH session shows the side panel with the command list.
        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        host->password = fixture.password;
        findController<HostsLogic>()->openTerm(host);
        QTRY_VERIFY(tabs()->titles().size() == 4);
        MyTermView *ssh = view(tabs()->currentTitle());
        QVERIFY(ssh);
        QTRY_VERIFY_WITH_TIMEOUT(ssh->term()->termInfo()->present(), 30000);
        QPushButton *entry = ssh->findChild<QPushButton *>(QStringLiteral("termTabEntry2"));
        QVERIFY(entry);
        press(entry);
        QTRY_VERIFY(ssh->commandList()->isVisible());

        // A tap outside closes the window and sends nothing.
        clickRow(ssh->commandList(), 0);
        QTRY_VERIFY(commandWindow());
        QPointer<CommandWindow> window = commandWindow();
        QCOMPARE(window->size(), QSize(CommandWindow::boxWidth, CommandWindow::boxHeight));
        QCOMPARE(window->paramFields().size(), 1);
        QCOMPARE(window->paramFields().first()->placeholderText(), QStringLiteral("x"));
        QCOMPARE(window->editor()->text(), QStringLiteral("echo {[$x]}-done"));
        UserInput::click(m_window, Qt::LeftButton, QPoint(20, m_window->height() - 20));
        QTRY_VERIFY(!window);
        QVERIFY(overlayEntries().isEmpty());

        // Sent to all: every tab, local shells included, gets it and CR LF.
        clickRow(ssh->commandList(), 0);
        QTRY_VERIFY(commandWindow());
        window = commandWindow();
        UserInput::click(window->paramFields().first());
        UserInput::type("abc");
        QCOMPARE(window->editor()->text(), QStringLiteral("echo abc-done"));
        press(window->sendAllButton());
        QTRY_VERIFY(!window);
        // The terminal's paste turns the CR LF into one Enter (CR), which the
        // line discipline hands to cat as LF: the command arrives once, whole.
        for (const QString &file : files)
            QTRY_COMPARE_WITH_TIMEOUT(contents(file), QByteArray("echo abc-done\n"), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(ssh->term()->terminal()->allText().contains("\nabc-done"),
                                  qPrintable(ssh->term()->terminal()->allText()), 15000);

        // Sent to the current window: only the SSH session gets it.
        clickRow(ssh->commandList(), 0);
        QTRY_VERIFY(commandWindow());
        window = commandWindow();
        UserInput::click(window->paramFields().first());
        UserInput::type("xyz");
        press(window->sendCurrentButton());
        QTRY_VERIFY(!window);
        QTRY_VERIFY2_WITH_TIMEOUT(ssh->term()->terminal()->allText().contains("\nxyz-done"),
                                  qPrintable(ssh->term()->terminal()->allText()), 15000);
        QTest::qWait(300);
        for (const QString &file : files)
            QCOMPARE(contents(file), QByteArray("echo abc-done\n"));
    }
};

QTEST_MAIN(TestCommandFlows)
#include "tst_command_flows.moc"
