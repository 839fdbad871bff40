// Logging in and out as a user does: the login page through the real window,
// fields typed, "登录" clicked, against the real kestrun-server.
#include "app/app_startup.h"
#include "app_fixture.h"
#include "cloud/http_service.h"
#include "cloud/sync_ledger.h"
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/ssh_account.h"
#include "core/translator.h"
#include "running_app.h"
#include "server_fixture.h"
#include "ui/common/bound_line_edit.h"
#include "ui/common/link_text.h"
#include "ui/dialogs/text_input_dialog.h"
#include "ui/frame/left_side.h"
#include "ui/frame/right_side.h"
#include "ui/home/home_logic.h"
#include "ui/home/home_page.h"
#include "ui/hosts/host_form.h"
#include "ui/hosts/hosts_page.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_logic.h"
#include "ui/menu/menu_page.h"
#include "ui/notice/toast.h"
#include "ui/notice/toasts.h"
#include "ui/setting/account_card.h"
#include "ui/setting/setting_logic.h"
#include "ui/user/choice_dialog.h"
#include "ui/user/login.h"
#include "user_input.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// The account that initTestCase() adds to the server; the tests that log in as another user make
// their own accounts.
const QString kUser = QStringLiteral("bob");

// Every diagnostic line of the run, to prove that no secret reaches one.
QStringList g_logLines;
// Set by initTestCase() to whatever handler qInstallMessageHandler() replaced; recordLine() passes
// each line on to it, so the test output still appears.
QtMessageHandler g_previousHandler = nullptr;
// Keeps the bare message text, without its type or context, before forwarding it. The list grows
// over the whole run and is not cleared between tests, so a check in a late test also covers lines
// logged by the earlier ones.
void recordLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_logLines.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Joins the raw bytes of the files in the directory of path whose names begin with its file name.
// For a path ending in "store.db" that takes in "store.db" itself and also "store.db-journal". A
// file that can't be opened adds nothing, and a missing directory gives an empty result, so the
// caller has to check that something was read.
QByteArray filesStartingWith(const QString &path)
{
    QByteArray all;
    const QFileInfo info(path);
    for (const QFileInfo &file : QDir(info.absolutePath()).entryInfoList(QDir::Files)) {
        if (!file.fileName().startsWith(info.fileName()))
            continue;
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}
// The blanks inside it matter: the row that types it with spaces around is accepted only if the
// ends are trimmed and the inner blanks are kept. The same string is looked for in the recorded
// log lines.
const QString kPassword = QStringLiteral("a long passphrase");

} // namespace

// Drives the login page, the account card and the logout question through the window and compares
// three sides: what is shown, what HostStorage keeps and what the server says about a token. One
// server with its accounts serves the whole run, while the application is started and stopped
// around each test function and each data row. A test that points httpService() at another server
// has to put the address back, because the service is shared by the tests that follow.
class TestLoginFlow : public QObject
{
    Q_OBJECT

    ServerFixture m_server;
    // Started in init() and stopped in cleanup(), so pointers to its pages and controllers must
    // not be carried from one test to the next.
    RunningApp m_app;
    // Borrowed from m_app and renewed by init(); usable between init() and cleanup().
    Kestrun *m_window = nullptr;

    // Looked up at each call instead of being kept, since init() starts the application anew for
    // every test.
    HostStorage *storage() { return findController<HostStorage>(); }
    QString currentPage() { return findController<HomeLogic>()->state()->currentPage(); }
    Login *loginPage() { return m_window->findChild<Login *>(); }
    // Finds an input by its object name below the login page. A name that isn't there gives null,
    // and the callers use the result without a check, so renaming a field in the page means
    // renaming it here too.
    QLineEdit *field(const char *name) { return loginPage()->findChild<QLineEdit *>(name); }
    QPushButton *loginButton()
    {
        return loginPage()->findChild<QPushButton *>(QStringLiteral("loginButton"));
    }

    // Clicks the field as a user would and types only once it has the focus, because key events go
    // to whichever widget holds it. The last comparison is with the whole content, so the field is
    // expected to be empty at the start. A failing QTRY macro leaves this helper but not the test
    // that called it.
    void typeInto(QLineEdit *edit, const QString &text)
    {
        UserInput::click(edit);
        QTRY_VERIFY(edit->hasFocus());
        UserInput::type(text);
        QTRY_COMPARE(edit->text(), text);
    }

    // Opens the page through MenuLogic, without a click on the menu, and returns when the login
    // button can really be clicked. Each wait covers a later stage: the page is chosen, the page
    // is visible, the button is visible, and the button is the topmost widget at its place.
    void showLoginPage()
    {
        findController<MenuLogic>()->showLogin();
        QTRY_COMPARE(currentPage(), QStringLiteral("login"));
        QTRY_VERIFY(loginPage()->isVisible());
        QVERIFY(QTest::qWaitFor([this] { return loginButton()->isVisible(); }, 5000));
        // The page fades in; the pointer must reach the page, not the one
        // leaving.
        QTRY_COMPARE(UserInput::widgetAt(loginButton()), static_cast<QWidget *>(loginButton()));
    }

    // The "code" of GET /user with this token ("200" or "401").
    QString userReplyCode(const QString &token)
    {
        // A manager of its own keeps this request out of httpService(): it doesn't count as
        // pending there, and a 401 here doesn't set off what the application does with one.
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(m_server.baseUrl() + QStringLiteral("/user")));
        request.setRawHeader("itoken", token.toUtf8());
        QNetworkReply *reply = network.get(request);
        // On a timeout the empty string comes back, which equals neither "200" nor "401", so the
        // caller's comparison fails instead of passing by accident.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
            return {};
        // The code is read from the JSON body, not from the HTTP status line, and has to be a JSON
        // string: toString() makes an empty string of a number.
        const QString code =
            QJsonDocument::fromJson(reply->readAll()).object().value("code").toString();
        reply->deleteLater();
        return code;
    }

    // The same button serves both directions: it reads "登录" while nobody is logged in and "退出登录"
    // afterwards.
    QPushButton *accountButton() { return m_window->findChild<AccountCard *>()->accountButton(); }
    QString accountText(const char *name)
    {
        return m_window->findChild<AccountCard *>()->findChild<QLabel *>(name)->text();
    }
    // Waits, like showLoginPage(), until the button is the topmost widget at its place; a click
    // sent while the pages change could land on the page that is leaving.
    void showSettingsPage()
    {
        findController<MenuLogic>()->showSetting();
        QTRY_COMPARE(currentPage(), QStringLiteral("setting"));
        QTRY_COMPARE(UserInput::widgetAt(accountButton()), static_cast<QWidget *>(accountButton()));
    }

private slots:
    // Runs once, before the first init(). The message handler goes in first, so that lines logged
    // while the server starts are recorded as well.
    void initTestCase()
    {
        // The logout tests close the window. By default Qt quits the application when its last
        // window closes, which would disturb the tests that still follow.
        QApplication::setQuitOnLastWindowClosed(false);
        g_previousHandler = qInstallMessageHandler(recordLine);
        QVERIFY2(m_server.addUser(kUser, QStringLiteral("bob@example.org"), kPassword),
                 qPrintable(m_server.failure()));
        QVERIFY2(m_server.start(), qPrintable(m_server.failure()));
        // The address is put into the environment and also handed to httpService() directly. The
        // tests that redirect the service for a while restore this same address.
        qputenv("KESTRUN_API_URL", m_server.baseUrl().toUtf8());
        httpService().setBaseUrl(m_server.baseUrl());
    }

    // Called by Qt Test before every test function and also before every data row, so each row
    // begins with a newly started application.
    void init()
    {
        m_app.start(RunningApp::Pages::All);
        m_window = m_app.window();
    }

    // Called after each test or row, also after a failed one. Requests still on their way are
    // waited for first, so that no reply arrives while the application is being taken down.
    void cleanup()
    {
        QTRY_COMPARE(httpService().pendingCount(), 0);
        m_app.stop();
        // pageShowsTheForm() installs an opener that holds a reference to one of its local
        // variables. It must be dropped here, or a later click on a link would write into a
        // variable that no longer exists.
        LinkText::setUrlOpener({});
    }

    void pageShowsTheForm()
    {
        showLoginPage();
        const QLabel *title = loginPage()->findChild<QLabel *>(QStringLiteral("loginTitle"));
        // The title is compared through i18n() and so holds in either language, while the texts
        // further down are spelled out to prove that the translation itself took place.
        QCOMPARE(title->text(), i18n(QStringLiteral("欢迎使用Kestrun")));
        QVERIFY(!loginPage()->findChild<QLabel *>(QStringLiteral("loginLogo"))->pixmap().isNull());
        QCOMPARE(field("loginUserName")->size(), QSize(330, 40));
        QCOMPARE(field("loginPassword")->size(), QSize(330, 40));
        QCOMPARE(loginButton()->size(), QSize(330, 40));
        // The user-facing texts go through the translations: the English
        // interface (the default) shows their English forms.
        QCOMPARE(field("loginUserName")->placeholderText(), QStringLiteral("User name / email"));
        QCOMPARE(field("loginPassword")->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(loginButton()->text(), QStringLiteral("Log in"));

        typeInto(field("loginPassword"), QStringLiteral("abc"));
        // displayText() is what the user sees, text() would be what was typed: three letters must
        // appear as three bullets.
        QCOMPARE(field("loginPassword")->displayText(), QStringLiteral("•••"));

        // The register link opens the form in the program, not a web page.
        QUrl opened;
        // Stands in for the web browser. Returning true reports the link as opened; the variable
        // stays an empty QUrl unless a link really asks for a web page.
        LinkText::setUrlOpener([&](const QUrl &url) {
            opened = url;
            return true;
        });
        UserInput::click(loginPage()->findChild<LinkText *>(QStringLiteral("loginRegister")));
        QTRY_VERIFY(TextInputDialog::openDialog() && TextInputDialog::openDialog()->isVisible());
        // In order: user name, e-mail, password and the password again, as registerInTheApp()
        // fills them in.
        QCOMPARE(TextInputDialog::openDialog()->lineEdits().size(), 4);
        TextInputDialog::openDialog()->reject();
        QCOMPARE(opened, QUrl());
    }

    // The in-app form posts to the server's /user/register; a server with
    // registration closed says so.
    void registerInTheApp_data()
    {
        // One flag drives both the setting the server is started with and the outcome expected in
        // the toast.
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("toastTitle");
        QTest::addColumn<QString>("toastMessage");
        QTest::newRow("open") << true << "Account created"
                              << "Log in with the new account";
        QTest::newRow("closed") << false << "Registration failed"
                                << "Registration is closed on this server";
    }

    // Each row starts a server of its own. That allows different registration settings, lets both
    // rows use the same new name, and leaves m_server with just the accounts the other tests
    // expect.
    void registerInTheApp()
    {
        QFETCH(bool, open);
        QFETCH(QString, toastTitle);
        QFETCH(QString, toastMessage);
        ServerFixture server;
        // The setting is passed as a NAME=value entry, for example
        // "KESTRUN_SERVER_OPEN_REGISTRATION=true" in the first row.
        QVERIFY2(server.start({QStringLiteral("KESTRUN_SERVER_OPEN_REGISTRATION=") +
                               (open ? "true" : "false")}),
                 qPrintable(server.failure()));
        httpService().setBaseUrl(server.baseUrl());
        // A guard and not a last statement, because a failing check returns early. Declared after
        // the server, it is destroyed before it, so the service is turned back while the row's
        // server still exists.
        const auto restore = qScopeGuard([this] { httpService().setBaseUrl(m_server.baseUrl()); });
        showLoginPage();
        UserInput::click(loginPage()->findChild<LinkText *>(QStringLiteral("loginRegister")));
        TextInputDialog *form = nullptr;
        // The condition is evaluated again at each poll, so form takes the dialog as soon as there
        // is one. The null check has to come before isVisible().
        QTRY_VERIFY((form = TextInputDialog::openDialog()) && form->isVisible());
        // Keys reach the active window, so typing has to wait until the dialog is active and not
        // merely visible.
        QTRY_VERIFY(QTest::qWaitForWindowActive(form));
        const QList<QLineEdit *> edits = form->lineEdits();
        QCOMPARE(edits.size(), 4);
        QCOMPARE(edits[2]->echoMode(), QLineEdit::Password);
        QCOMPARE(edits[3]->echoMode(), QLineEdit::Password);
        const QStringList typed{QStringLiteral("newcomer"), QStringLiteral("new@example.org"),
                                QStringLiteral("newcomer-pass-1"),
                                QStringLiteral("newcomer-pass-1")};
        // Waiting for the focus before each text keeps the characters from ending up in the
        // previous field.
        for (int i = 0; i < 4; ++i) {
            UserInput::click(edits[i]);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(edits[i]));
            UserInput::type(typed[i]);
        }
        // The form is submitted from the keyboard while the focus is in its last field.
        UserInput::key(Qt::Key_Return);
        // Waits for the title and not just for some toast, so a different notice that is still
        // showing doesn't end the wait too early.
        QTRY_VERIFY_WITH_TIMEOUT(Toasts::current() && Toasts::current()->title() == toastTitle,
                                 10000);
        QCOMPARE(Toasts::current()->message(), toastMessage);
        // Made on the server or not: the login with it says.
        QCOMPARE(server.login(typed[0], typed[2]).isEmpty(), !open);
        // After a successful registration the new name is already filled in on the login page.
        // With registration closed nothing is asserted about that field.
        if (open)
            QCOMPARE(field("loginUserName")->text(), typed[0]);
    }

    // The rows cover button and Enter, right and wrong credentials, both interface languages and
    // empty input.
    void loginThroughThePage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("toastTitle");
        QTest::addColumn<QString>("toastMessage");
        // Enter in the password field instead of the button.
        QTest::addColumn<bool>("enter");
        QTest::addColumn<bool>("chinese");
        // The field must still hold "  bob " afterwards, yet the greeting reads "bob Welcome
        // back!": trimming applies to what is sent, not to what is displayed.
        QTest::newRow("right, typed with spaces around")
            << "  " + kUser + " "
            << " " + kPassword + "  " << true << "Logged in" << kUser + " Welcome back!" << false
            << false;
        QTest::newRow("right, Enter in the password") << kUser << kPassword << true << "Logged in"
                                                      << kUser + " Welcome back!" << true << false;
        // The server's refusal is shown in the interface's language.
        QTest::newRow("wrong password")
            << kUser << QStringLiteral("not it") << false << "Login failed"
            << "Wrong user name or password" << false << false;
        QTest::newRow("wrong password, Enter, Chinese")
            << kUser << QStringLiteral("not it") << false << "登录失败"
            << "用户名或密码错误" << true << true;
        // The button works with empty fields as well, and the result is the same refusal as for a
        // wrong password.
        QTest::newRow("both fields empty") << QString() << QString() << false << "Login failed"
                                           << "Wrong user name or password" << false << false;
    }

    // Fills in the form, submits it and checks the toast. An accepted login is then followed into
    // the store, the store's files, the log and the next request; a refused one must leave no
    // trace.
    void loginThroughThePage()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        QFETCH(QString, toastTitle);
        QFETCH(QString, toastMessage);
        QFETCH(bool, enter);
        QFETCH(bool, chinese);
        if (chinese)
            findController<SettingLogic>()->setLanguage(QStringLiteral("中文"));
        // Runs after every row, also after those that never changed the language, so the next test
        // finds the English texts it compares with.
        const auto english = qScopeGuard(
            [] { findController<SettingLogic>()->setLanguage(QStringLiteral("English")); });
        showLoginPage();
        // Empty input is not typed at all; the field of the newly started application is relied on
        // to be empty already.
        if (!name.isEmpty())
            typeInto(field("loginUserName"), name);
        if (!password.isEmpty())
            typeInto(field("loginPassword"), password);
        if (enter) {
            // The focus is still in the password field because that field was typed into last.
            // Enter anywhere else would test something different.
            QTRY_VERIFY(field("loginPassword")->hasFocus());
            UserInput::key(Qt::Key_Return);
        } else {
            UserInput::click(loginButton());
        }

        QTRY_VERIFY_WITH_TIMEOUT(Toasts::current(), 10000);
        QCOMPARE(Toasts::current()->title(), toastTitle);
        QCOMPARE(Toasts::current()->message(), toastMessage);
        QCOMPARE(findController<SettingLogic>()->isLogin(), accepted);
        // The fields keep what was typed, whatever came back.
        QCOMPARE(field("loginUserName")->text(), name);
        QCOMPARE(field("loginPassword")->text(), password);
        // A refusal stores no token and leaves the login page open. The checks below concern an
        // accepted login, so the row ends here.
        if (!accepted) {
            QVERIFY(storage()->loginToken().isEmpty());
            QCOMPARE(currentPage(), QStringLiteral("login"));
            return;
        }
        QTRY_COMPARE(currentPage(), QStringLiteral("hosts"));
        const QString token = storage()->loginToken();
        QCOMPARE(token.size(), 64);
        const QJsonObject user = storage()->configs().value("user_info").toObject();
        QCOMPARE(user.value("name").toString(), kUser);
        QCOMPARE(user.value("email").toString(), QStringLiteral("bob@example.org"));
        // The token is read through loginToken(); a second copy inside the user record would end
        // up wherever that record is used.
        QVERIFY(!user.contains("token"));
        // Kept for the next start: the store reads back the same.
        HostStorage reread(HostStorage::defaultStorePath());
        // A second storage object on the same path shows what was written to disk, not what the
        // running application merely holds in memory.
        reread.onInit();
        QCOMPARE(reread.loginToken(), token);
        QCOMPARE(reread.configs().value("user_info").toObject(), user);
        // Sealed at rest (store file and its journal), and in no log line.
        const QByteArray stored = filesStartingWith(HostStorage::defaultStorePath());
        // Without this, a wrong path would read as empty and the search for the token would
        // succeed without having looked at anything.
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(token.toUtf8()));
        // Guards the loop in the same way: with no recorded lines it would check nothing and still
        // pass.
        QVERIFY(!g_logLines.isEmpty());
        for (const QString &line : std::as_const(g_logLines)) {
            QVERIFY2(!line.contains(token), qPrintable(line));
            // Rows that typed the password with blanks around it are covered too, since the padded
            // text contains kPassword.
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
        }
        // And the next request carries it: the server knows the user.
        findController<MenuLogic>()->showSetting();
        QTRY_COMPARE(
            storage()->configs().value("user_info").toObject().value("createdAt").isDouble(), true);
    }

    // A "successful" reply without a token (the real server never sends
    // one) is not a login: nothing is stored and nothing is shown.
    void replyWithoutTokenStoresNothing()
    {
        // Plays the server on a free local port. The handlers refer to local variables, which is
        // fine because the sockets belong to peer and the function waits for the reply before it
        // returns.
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        QByteArray request;
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = peer.nextPendingConnection();
            // A request may arrive in several pieces and readyRead comes with each of them, so the
            // bytes are gathered across calls. The answer waits until the form part named "pwd"
            // has turned up.
            connect(socket, &QTcpSocket::readyRead, socket, [&request, socket] {
                request += socket->readAll();
                if (!request.contains("name=\"pwd\""))
                    return;
                // Well-formed and marked as a success, with a user name in it but no token:
                // exactly the one thing the test is about.
                const QByteArray body = R"({"success":true,"data":{"name":"mallory"}})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Connection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // disconnectFromHost() first sends what is still buffered and then closes, so the
                // reply goes out whole.
                socket->disconnectFromHost();
            });
        });
        httpService().setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(peer.serverPort()));
        auto restore = qScopeGuard([this] { httpService().setBaseUrl(m_server.baseUrl()); });
        // Requests begun at start-up must be over before the spy exists; otherwise its first entry
        // could be one of them and not the login.
        QTRY_COMPARE(httpService().pendingCount(), 0);
        QSignalSpy finished(&httpService(), &HttpService::requestFinished);
        showLoginPage();
        typeInto(field("loginUserName"), kUser);
        typeInto(field("loginPassword"), kPassword);
        UserInput::click(loginButton());
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
        // The first argument of the signal names the request and the second tells whether it
        // succeeded. It has to be false here although the body says "success".
        QCOMPARE(finished.first().at(0).toString(), QStringLiteral("POST /user/login"));
        QVERIFY(request.contains(kUser.toUtf8()));
        QCOMPARE(finished.first().at(1).toBool(), false);
        QVERIFY(storage()->loginToken().isEmpty());
        QVERIFY(!storage()->configs().contains("user_info"));
        QCOMPARE(Toasts::current(), nullptr);
        QCOMPARE(currentPage(), QStringLiteral("login"));
    }

    // Any reply that says the login is missing brings the login page to the
    // front, whichever page is open.
    void missingLoginBringsTheLoginPage()
    {
        // Starts from another page, so that the change to the login page can be observed.
        findController<MenuLogic>()->showHosts();
        QTRY_COMPARE(currentPage(), QStringLiteral("hosts"));
        bool succeeded = false;
        auto task = httpService().get(
            QStringLiteral("/syncs/ids"), [] {}, [](const QString &) {},
            [&](const QJsonValue &) { succeeded = true; });
        QTRY_VERIFY(succeeded);
        // Compared without waiting: by the time the callback's result is seen, the login page must
        // already have been chosen.
        QCOMPARE(currentPage(), QStringLiteral("login"));
        QTRY_VERIFY(loginPage()->isVisible());
    }

    // A login the server no longer takes is told once and forgotten; the
    // settings and the snippets stay usable, and only a cloud action brings
    // the login page.
    void endedLoginLeavesThePagesUsable()
    {
        // What the server answers for a token it no longer knows is what it
        // answers for one that expired or was revoked.
        storage()->saveLoginToken(QString(64, QLatin1Char('e')));
        // The user record is stored along with the made-up token, so the account card has a name
        // that must disappear when the login ends.
        storage()->setConfig(QStringLiteral("user_info"),
                             QJsonObject{{"name", kUser}, {"email", "bob@example.org"}});
        storage()->storeConfig();
        MenuPage *menu = m_window->leftSide()->menuPage();
        UserInput::click(menu->item(QStringLiteral("setting")));
        QTRY_VERIFY_WITH_TIMEOUT(Toasts::current(), 10000);
        QCOMPARE(Toasts::current()->title(), QStringLiteral("Login expired"));
        // Kept to compare addresses with later and not dereferenced, because the toast may be gone
        // by then.
        Toast *told = Toasts::current();
        QTRY_COMPARE(httpService().pendingCount(), 0);
        // A fixed wait, since something is to be proven absent: an unwanted jump to the login page
        // gets 300 ms to happen after the last reply before the page is compared.
        QTest::qWait(300);
        QCOMPARE(currentPage(), QStringLiteral("setting"));
        QVERIFY(storage()->loginToken().isEmpty());
        QTRY_COMPARE(accountButton()->text(), i18n(QStringLiteral("登录")));
        QCOMPARE(accountText("accountUserName"), QStringLiteral("-"));

        UserInput::click(menu->item(QStringLiteral("codes")));
        QTRY_COMPARE(currentPage(), QStringLiteral("codes"));
        QTRY_COMPARE(httpService().pendingCount(), 0);
        QTest::qWait(300);
        QCOMPARE(currentPage(), QStringLiteral("codes"));
        // Not told a second time.
        QVERIFY(!Toasts::current() || Toasts::current() == told);

        UserInput::click(menu->item(QStringLiteral("hosts")));
        QTRY_COMPARE(currentPage(), QStringLiteral("hosts"));
        auto *page = m_window->findChild<HostsPage *>();
        QTRY_VERIFY(page->form()->syncButton()->isVisible());
        // Syncing needs the cloud, so this click, unlike the visits to the settings and the
        // snippets, does lead to the login page.
        UserInput::click(page->form()->syncButton());
        QTRY_COMPARE(currentPage(), QStringLiteral("login"));
    }

    // The settings page's account button: "登录" leads to the login page,
    // and after the login the page shows the user and offers "退出登录",
    // which logs out and closes the window.
    void logoutForgetsTheLoginAndCloses()
    {
        showSettingsPage();
        QCOMPARE(accountButton()->text(), i18n(QStringLiteral("登录")));
        QCOMPARE(accountText("accountUserName"), QStringLiteral("-"));
        QCOMPARE(accountText("accountEmail"), QStringLiteral("-"));
        UserInput::click(accountButton());
        QTRY_COMPARE(currentPage(), QStringLiteral("login"));
        QTRY_COMPARE(UserInput::widgetAt(loginButton()), static_cast<QWidget *>(loginButton()));
        typeInto(field("loginUserName"), kUser);
        typeInto(field("loginPassword"), kPassword);
        UserInput::click(loginButton());
        QTRY_VERIFY_WITH_TIMEOUT(findController<SettingLogic>()->isLogin(), 10000);
        QVERIFY(!storage()->loginToken().isEmpty());
        // No waiting here or in the next two lines: the account card must have changed by the time
        // isLogin() is seen to be true.
        QCOMPARE(accountButton()->text(), i18n(QStringLiteral("退出登录")));
        QCOMPARE(accountText("accountUserName"), kUser);
        QCOMPARE(accountText("accountEmail"), QStringLiteral("bob@example.org"));

        showSettingsPage();
        QTRY_COMPARE(httpService().pendingCount(), 0);
        // Copied before the logout, because the store forgets it and the server is asked about it
        // at the end.
        const QString token = storage()->loginToken();
        UserInput::click(accountButton());
        // Asked first what becomes of the data here; kept.
        QDialog *question = nullptr;
        QTRY_VERIFY((question = ChoiceDialog::openDialog()) && question->isVisible());
        QPushButton *keep = question->findChild<QPushButton *>(QStringLiteral("logoutKeep"));
        QVERIFY(keep);
        QCOMPARE(keep->text(), QStringLiteral("Keep them on this computer"));
        QVERIFY(question->findChild<QPushButton *>(QStringLiteral("logoutRemove")));
        // Opening the question must not log out yet; that happens only with an answer.
        QVERIFY(findController<SettingLogic>()->isLogin());
        QElapsedTimer clock;
        // Started before the click, so the elapsed time covers the whole span from the answer to
        // the closed window.
        clock.start();
        UserInput::click(keep);
        QTRY_VERIFY(!findController<SettingLogic>()->isLogin());
        QVERIFY(storage()->loginToken().isEmpty());
        QCOMPARE(findController<SettingLogic>()->userName(), QStringLiteral("-"));
        QCOMPARE(findController<SettingLogic>()->email(), QStringLiteral("-"));
        QVERIFY(Toasts::current());
        QCOMPARE(Toasts::current()->title(), QStringLiteral("Logged out"));
        QCOMPARE(Toasts::current()->message(),
                 QStringLiteral("Takes effect after restarting Kestrun"));
        HostStorage reread(HostStorage::defaultStorePath());
        reread.onInit();
        QVERIFY(reread.loginToken().isEmpty());
        QVERIFY(!reread.configs().contains("user_info"));

        // The login is gone while the window still stands. It has to close within five seconds but
        // not before 1.9 seconds have passed since the answer, which leaves the toast time to be
        // read.
        QVERIFY(m_window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 5000);
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        // The server ended that login too.
        QCOMPARE(userReplyCode(token), QStringLiteral("401"));
    }

    // "Remove them": the records, the sync password and the login go.
    void logoutRemovingTheData()
    {
        // Logs in on the server directly and stores the token by hand, so the test doesn't depend
        // on the login page.
        const QString token = m_server.login(kUser, kPassword);
        QVERIFY(!token.isEmpty());
        storage()->saveLoginToken(token);
        storage()->setConfig(QStringLiteral("user_info"), QJsonObject{{"name", kUser}});
        storage()->storeConfig();
        storage()->setSynPwd(QStringLiteral("sync-pass-to-go"));
        storage()->saveSynPwd();
        auto host = SSHAccount::create(QStringLiteral("127.0.0.1"), 22, QStringLiteral("gone"));
        storage()->storageAccount(host);
        showSettingsPage();
        // Proves that the token works before the logout; only then does the 401 further down show
        // that the logout ended it.
        QCOMPARE(userReplyCode(token), QStringLiteral("200"));
        UserInput::click(accountButton());
        QDialog *question = nullptr;
        QTRY_VERIFY((question = ChoiceDialog::openDialog()) && question->isVisible());
        UserInput::click(question->findChild<QPushButton *>(QStringLiteral("logoutRemove")));
        QTRY_VERIFY(!findController<SettingLogic>()->isLogin());
        // Each poll sends a new request, because the server may hear of the logout a little after
        // the application has forgotten the login.
        QTRY_COMPARE(userReplyCode(token), QStringLiteral("401"));
        HostStorage reread(HostStorage::defaultStorePath());
        reread.onInit();
        QCOMPARE(reread.hosts().size(), 0);
        QVERIFY(reread.synPwd().isEmpty());
        QVERIFY(reread.loginToken().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 5000);
    }

    // Logging in as another account than the one the records here were
    // synced with asks first: merge them into it, start empty, or cancel.
    void loginAsAnotherAccountAsksFirst_data()
    {
        // The choice is the object name of the button to press. One host is stored beforehand, so
        // 1 means it was kept and 0 that it was removed.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("hostsAfter");
        QTest::newRow("cancel") << "switchCancel" << false << 1;
        QTest::newRow("start empty") << "switchEmpty" << true << 0;
        QTest::newRow("merge") << "switchMerge" << true << 1;
    }

    void loginAsAnotherAccountAsksFirst()
    {
        QFETCH(QString, choice);
        QFETCH(bool, loggedIn);
        QFETCH(int, hostsAfter);
        // Counts through the rows of one run. m_server keeps its accounts, so each row needs a new
        // name: carol1, carol2 and carol3.
        static int round = 0;
        const QString other = QStringLiteral("carol%1").arg(++round);
        QVERIFY2(m_server.addUser(other, other + QStringLiteral("@example.org"), kPassword),
                 qPrintable(m_server.failure()));
        // The records here were last synced as bob.
        auto host = SSHAccount::create(QStringLiteral("127.0.0.1"), 22, QStringLiteral("bobs"));
        storage()->storageAccount(host);
        SyncLedger ledger;
        // Builds the state a sync by bob would have left: the ledger names his account and holds a
        // mark for the stored host. Both are needed, the account to bring up the question and the
        // mark to see afterwards whether it was dropped.
        ledger.load(*storage());
        ledger.setAccount(kUser);
        ledger.set(host->uuid, 0, SyncLedger::digest(host->toJson()));
        QVERIFY(ledger.save(*storage()));

        showLoginPage();
        typeInto(field("loginUserName"), other);
        typeInto(field("loginPassword"), kPassword);
        UserInput::click(loginButton());
        QDialog *question = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((question = ChoiceDialog::openDialog()) && question->isVisible(),
                                 10000);
        // Nothing is kept before the answer.
        QVERIFY(storage()->loginToken().isEmpty());
        const QString text = question->findChild<QLabel *>(QStringLiteral("choiceText"))->text();
        // The question has to name both accounts, or the user couldn't tell whose records are
        // meant.
        QVERIFY2(text.contains(kUser) && text.contains(other), qPrintable(text));
        QPushButton *button = question->findChild<QPushButton *>(choice);
        QVERIFY(button);
        UserInput::click(button);
        QTRY_VERIFY(!ChoiceDialog::openDialog());
        QTRY_COMPARE(findController<SettingLogic>()->isLogin(), loggedIn);
        QCOMPARE(storage()->loginToken().isEmpty(), !loggedIn);
        QCOMPARE(storage()->hosts().size(), hostsAfter);
        // Loaded afresh from the storage, as the object above still holds what the test itself put
        // in. After "cancel" it must still name bob and keep the mark; after the other two choices
        // it names the new account and the mark is gone.
        SyncLedger after;
        after.load(*storage());
        QCOMPARE(after.account(), loggedIn ? other : kUser);
        // Merged records are new to the other account's cloud.
        QCOMPARE(after.mark(host->uuid).has_value(), !loggedIn);
        if (loggedIn)
            QTRY_COMPARE(currentPage(), QStringLiteral("hosts"));
        else
            QCOMPARE(currentPage(), QStringLiteral("login"));
        // Removes the host and the ledger, so that the next row's count starts from its own single
        // host.
        storage()->deleteAllLocalData();
    }
};

// Expands to a main() that creates the QApplication and runs the private slots. The moc file has
// to be included below because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestLoginFlow)
#include "tst_login_flow.moc"
