#include "cloud/http_service.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "fake_ai_fixture.h"
#include "server_fixture.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "ssh_fixture.h"
#include "ui/iterm/ai_typewriter.h"
#include "ui/iterm/iterm_ai.h"
#include "ui/iterm/markdown_view.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <memory>

using namespace std::chrono_literals;

namespace {

// One session's state and its AI page, as a tab holds them.
struct Page
{
    explicit Page(bool present = true)
    {
        if (present)
            info->ensurePresent();
        ai = new ItermAI(info.get(), holder.get());
        holder->resize(320, 600);
        holder->show();
    }
    std::unique_ptr<TermInfo> info = std::make_unique<TermInfo>();
    std::unique_ptr<QWidget> holder = std::make_unique<QWidget>();
    ItermAI *ai = nullptr;

    // The transcript once the typewriter has caught up.
    bool settled() const { return info->aiInfo().isEmpty() && ai->streamsRunning() == 0; }
};

QString echoOf(const QString &question)
{
    return QStringLiteral("\n\n") + question + QStringLiteral("\n\n");
}

} // namespace

class TestItermAi : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_data;
    HostStorage *m_storage = nullptr;
    FakeAiFixture m_backend;
    ServerFixture m_server;

    static HttpService &service() { return httpService(); }
    void useServer() { service().setAiBaseUrl(m_server.baseUrl()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        m_storage = ControllerRegistry::instance().put<HostStorage>(
            new HostStorage(m_data.filePath("store.db")));
        service().setHostStorage(m_storage);
        QVERIFY2(m_backend.start(), qPrintable(m_backend.failure()));
        QVERIFY2(m_server.addUser("ai-user", "ai@example.org", "secret-pass"),
                 qPrintable(m_server.failure()));
        QVERIFY2(m_server.start(m_backend.serverSettings()), qPrintable(m_server.failure()));
        const QString token = m_server.login("ai-user", "secret-pass");
        QVERIFY2(!token.isEmpty(), qPrintable(m_server.failure()));
        QVERIFY(m_storage->saveLoginToken(token));
    }

    void init() { useServer(); }

    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(service().pendingCount(), 0, 10000); }

    void bannerUntilFirstQuestion()
    {
        Page page;
        QCOMPARE(page.ai->transcript()->markdownText(), ItermAI::bannerMarkdown());
        QVERIFY(ItermAI::bannerMarkdown().startsWith(QStringLiteral("![Kestrun大模型](")));
        QCOMPARE(page.ai->questionField()->placeholderText(), QStringLiteral("请输入您的问题"));
        page.ai->questionField()->setText(QStringLiteral("[[echo]]ok"));
        QTest::keyClick(page.ai->questionField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(page.settled(), 10000);
        QCOMPARE(page.info->ai(), echoOf(QStringLiteral("[[echo]]ok")) + QStringLiteral("ok"));
        QCOMPARE(page.ai->transcript()->markdownText(), page.info->ai());
        // The field is cleared once an answer arrives.
        QVERIFY(page.ai->questionField()->text().isEmpty());
    }

    // The answer is typed at one character per 20 ms whatever the server's
    // pace: 100 characters take about two seconds from first to last.
    void hundredCharactersTakeAboutTwoSeconds()
    {
        Page page;
        const QString answer =
            QString(QStringLiteral("0123456789")).repeated(9) + QStringLiteral("东京🚀grüße!!");
        QCOMPARE(answer.toUcs4().size(), 100);
        const QString question = QStringLiteral("[[echo]]") + answer;
        const int echoLength = int(echoOf(question).toUcs4().size());
        QElapsedTimer clock;
        qint64 first = -1;
        qint64 last = -1;
        connect(page.info.get(), &TermInfo::aiChanged, page.ai, [&] {
            const int typed = int(page.info->ai().toUcs4().size());
            if (typed == echoLength + 1 && first < 0)
                first = clock.elapsed();
            if (typed == echoLength + 100 && last < 0)
                last = clock.elapsed();
        });
        clock.start();
        page.ai->submitQuestion(question);
        QTRY_VERIFY_WITH_TIMEOUT(last >= 0, 15000);
        QCOMPARE(page.info->ai(), echoOf(question) + answer);
        const qint64 typing = last - first;
        QVERIFY2(typing >= 1500 && typing <= 6000, qPrintable(QString::number(typing)));
    }

    // Straight from the stand-in backend, which cuts characters between
    // chunks; every character still arrives whole.
    void splitCharactersArriveWhole()
    {
        service().setAiBaseUrl(m_backend.baseUrl());
        Page page;
        const QString question = QStringLiteral("ü東京🚀 grüße — ok");
        page.ai->submitQuestion(question);
        QTRY_VERIFY_WITH_TIMEOUT(page.settled(), 15000);
        QCOMPARE(page.info->ai(), echoOf(question) + QStringLiteral("type 1: ") + question);
        QVERIFY(!page.info->ai().contains(QChar::ReplacementCharacter));
    }

    void unreachableServerLeavesTheQuestion()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        service().setAiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
        Page page;
        page.ai->questionField()->setText(QStringLiteral("ls"));
        QSignalSpy ended(page.ai, &ItermAI::answerEnded);
        QTest::keyClick(page.ai->questionField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(page.settled(), 10000);
        // The transcript says why nothing came, below the question.
        QVERIFY2(page.info->ai().startsWith(echoOf(QStringLiteral("ls")) +
                                            QStringLiteral("> 无法连接AI服务器:")),
                 qPrintable(page.info->ai()));
        QVERIFY(page.info->ai().endsWith(QStringLiteral("\n\n")));
        // No answer came, so the question stays in its field.
        QCOMPARE(page.ai->questionField()->text(), QStringLiteral("ls"));
    }

    // The server refuses with a JSON envelope under status 200; that is not
    // an answer: only the question stays, and a missing login shows the
    // login page.
    void refusalIsNoAnswer_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("loginShown");
        QTest::addColumn<QString>("why");
        QTest::newRow("logged out")
            << QStringLiteral("ls") << false << 1 << QStringLiteral("请先登录后再使用AI");
        QTest::newRow("blank question")
            << QStringLiteral("   ") << true << 0 << QStringLiteral("问题不能为空");
    }

    void refusalIsNoAnswer()
    {
        QFETCH(QString, question);
        QFETCH(bool, loggedIn);
        QFETCH(int, loginShown);
        const QString token = m_storage->loginToken();
        const auto restore = qScopeGuard([&] { m_storage->saveLoginToken(token); });
        if (!loggedIn)
            QVERIFY(m_storage->saveLoginToken(QString()));
        QSignalSpy login(&service(), &HttpService::loginRequired);
        Page page;
        QSignalSpy ended(page.ai, &ItermAI::answerEnded);
        page.ai->submitQuestion(question);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QFETCH(QString, why);
        QTRY_VERIFY_WITH_TIMEOUT(page.settled(), 10000);
        // No answer, but the reason in the transcript.
        QCOMPARE(page.info->ai(),
                 echoOf(question) + QStringLiteral("> ") + why + QStringLiteral("\n\n"));
        QCOMPARE(login.count(), loginShown);
    }

    // Our own server started without an AI backend refuses the question;
    // the transcript says so instead of staying silent.
    void serverWithoutBackendSaysSo()
    {
        ServerFixture bare;
        QVERIFY2(bare.addUser("plain", "plain@example.org", "secret-pass"),
                 qPrintable(bare.failure()));
        QVERIFY2(bare.start(), qPrintable(bare.failure()));
        const QString token = m_storage->loginToken();
        const auto restore = qScopeGuard([&] { m_storage->saveLoginToken(token); });
        QVERIFY(m_storage->saveLoginToken(bare.login("plain", "secret-pass")));
        service().setAiBaseUrl(bare.baseUrl());
        Page page;
        QSignalSpy ended(page.ai, &ItermAI::answerEnded);
        page.ai->submitQuestion(QStringLiteral("ls"));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(page.settled(), 10000);
        QCOMPARE(page.info->ai(),
                 echoOf(QStringLiteral("ls")) + QStringLiteral("> 该服务器未配置AI服务\n\n"));
    }

    // An answer whose connection breaks off after its first piece keeps
    // that piece and says it ended early.
    void answerCutOffSaysItEndedEarly()
    {
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        connect(&peer, &QTcpServer::newConnection, this, [&peer] {
            QTcpSocket *socket = peer.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n5\r\nhalf \r\n");
                socket->flush();
                QTimer::singleShot(200, socket, [socket] { socket->abort(); });
            });
        });
        service().setAiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(peer.serverPort()));
        Page page;
        QSignalSpy ended(page.ai, &ItermAI::answerEnded);
        page.ai->submitQuestion(QStringLiteral("ls"));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(page.settled(), 10000);
        QVERIFY2(page.info->ai().startsWith(echoOf(QStringLiteral("ls")) +
                                            QStringLiteral("half \n\n> 回答提前结束:")),
                 qPrintable(page.info->ai()));
    }

    void twoTabsKeepTheirOwnTranscripts()
    {
        Page first;
        Page second;
        first.ai->submitQuestion(QStringLiteral("[[echo]]alpha answer"));
        second.ai->submitQuestion(QStringLiteral("[[echo]]beta answer"));
        QTRY_VERIFY_WITH_TIMEOUT(first.settled() && second.settled(), 15000);
        QCOMPARE(first.info->ai(),
                 echoOf(QStringLiteral("[[echo]]alpha answer")) + QStringLiteral("alpha answer"));
        QCOMPARE(second.info->ai(),
                 echoOf(QStringLiteral("[[echo]]beta answer")) + QStringLiteral("beta answer"));
    }

    // Nothing keeps a second question out; both answers are typed as they come.
    void secondQuestionWhileAnswering()
    {
        Page page;
        page.ai->submitQuestion(QStringLiteral("[[echo]]one"));
        page.ai->submitQuestion(QStringLiteral("[[echo]]two"));
        QCOMPARE(page.ai->streamsRunning(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(page.settled(), 15000);
        const QString ai = page.info->ai();
        QVERIFY(ai.startsWith(echoOf(QStringLiteral("[[echo]]one")) +
                              echoOf(QStringLiteral("[[echo]]two"))));
        QVERIFY(ai.contains(QStringLiteral("one")) && ai.contains(QStringLiteral("two")));
        QCOMPARE(ai.size(), 2 * echoOf(QStringLiteral("[[echo]]one")).size() + 6);
    }

    void sessionWithoutStateKeepsTheBanner()
    {
        Page page(false);
        QSignalSpy finished(&service(), &HttpService::requestFinished);
        page.ai->questionField()->setText(QStringLiteral("ls"));
        QTest::keyClick(page.ai->questionField(), Qt::Key_Return);
        QCOMPARE(service().pendingCount(), 0);
        QTest::qWait(3 * AiTypewriter::tickMs);
        QVERIFY(page.info->aiInfo().isEmpty());
        QVERIFY(page.info->ai().isEmpty());
        QCOMPARE(page.ai->transcript()->markdownText(), ItermAI::bannerMarkdown());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(page.ai->questionField()->text(), QStringLiteral("ls"));
    }

    // Closing the tab mid-answer: its state takes nothing more and the
    // stream is ended rather than read to its end.
    void closingTheTabEndsItsStream()
    {
        auto info = std::make_unique<TermInfo>();
        info->ensurePresent();
        auto *holder = new QWidget;
        auto *ai = new ItermAI(info.get(), holder);
        holder->show();
        QSignalSpy finished(&service(), &HttpService::requestFinished);
        // The stand-in sends one piece and then stays silent for a minute.
        ai->submitQuestion(QStringLiteral("[[stall]]question"));
        QTRY_VERIFY_WITH_TIMEOUT(info->ai().contains(QStringLiteral("model: ")) ||
                                     info->aiInfo().join(QString()).contains(QStringLiteral("mod")),
                                 10000);
        info->close();
        delete holder;
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(finished.first().at(1).toBool(), false);
        QTest::qWait(200);
        QVERIFY(info->ai().isEmpty());
        QVERIFY(info->aiInfo().isEmpty());
    }

    void markdownLook()
    {
        MarkdownView view;
        view.resize(400, 600);
        view.show();
        view.setMarkdownText(QStringLiteral("# Title\n\nplain *slanted* **bold** `ls -l`\n\n"
                                            "```\nfind / -size +1G\n```\n\n> quoted\n\n---\n\n"
                                            "[link](http://127.0.0.1:9/)\n"));
        QTextDocument *doc = view.document();
        auto formatAt = [doc](const QString &text) {
            const QTextCursor found = doc->find(text);
            QTextCursor at(doc);
            at.setPosition(found.selectionStart() + 1);
            return at.charFormat();
        };
        QCOMPARE(formatAt("Title").fontPointSize(), 20.0);
        QCOMPARE(formatAt("Title").foreground().color(), QColor(0xFF81D4FA));
        QCOMPARE(formatAt("plain").foreground().color(), QColor(0xFFE0E0E0));
        QCOMPARE(formatAt("plain").fontPointSize(), 14.0);
        QCOMPARE(formatAt("slanted").foreground().color(), QColor(Qt::white));
        QVERIFY(formatAt("slanted").fontItalic());
        QCOMPARE(formatAt("bold").foreground().color(), QColor(Qt::white));
        QCOMPARE(formatAt("ls -l").foreground().color(), QColor(0xFF00BCD4));
        QVERIFY(formatAt("ls -l").fontFixedPitch());
        QCOMPARE(formatAt("link").foreground().color(), QColor(0xFF40C4FF));
        QVERIFY(formatAt("find /").foreground().color() != QColor(0xFF00BCD4));
        QVERIFY(view.openLinks() == false && view.openExternalLinks() == false);
        // Code blocks and quotes get their backdrops painted.
        const QImage shot = view.viewport()->grab().toImage();
        const QTextBlock code = doc->find(QStringLiteral("find /")).block();
        const QRectF codeBox = doc->documentLayout()->blockBoundingRect(code);
        QCOMPARE(QColor(shot.pixel(QPoint(int(codeBox.right()) - 4, int(codeBox.center().y())))),
                 QColor(0xFF1E1E1E));
        const QTextBlock quote = doc->find(QStringLiteral("quoted")).block();
        const QRectF quoteBox = doc->documentLayout()->blockBoundingRect(quote);
        QCOMPARE(QColor(shot.pixel(QPoint(18, int(quoteBox.center().y())))), QColor(0xFF69F0AE));
    }

    // The terminal's right-click "AI" against a real session: the selection
    // goes out with "type" 2, the answer lands in the same transcript and the
    // side panel turns to the AI page.
    void rightClickAiAsksAboutTheSelection()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        host->password = fixture.password;
        auto *term = new MyTerm(host, "ai", false, m_storage);
        MyTermView view(term, "ai");
        view.resize(1100, 650);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(term->termInfo()->present(), 20000);
        term->terminal()->sendText("echo kestrun-$((40+2))\r");
        TerminalModel *model = term->terminal();
        int line = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int i = 0; i < model->lineCount(); ++i)
                    if (model->lineText(i).startsWith(QStringLiteral("kestrun-42")))
                        line = i;
                return line >= 0;
            }(),
            10000);
        TerminalWidget *terminal = view.terminalWidget();
        terminal->selection()->start(*model, {model->firstLineNumber() + line, 0},
                                     TerminalSelection::Mode::Line);
        QCOMPARE(terminal->selectedText().trimmed(), QStringLiteral("kestrun-42"));
        emit terminal->secondaryClicked(QPoint(10, 10), terminal->mapToGlobal(QPoint(10, 10)));
        QMenu *menu = view.contextMenu();
        QVERIFY(menu);
        // Copy, Paste, AI, Find and the pane's session log.
        QCOMPARE(menu->actions().size(), 5);
        QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("AI"));
        menu->actions().at(2)->trigger();
        TermInfo *info = term->termInfo();
        QTRY_COMPARE_WITH_TIMEOUT(info->tapIndex(), int(TermInfo::AiTap), 10000);
        QCOMPARE(view.findChild<QStackedWidget *>("panelContent")->currentWidget(), view.aiPage());
        // The stand-in answers with what it was given: the type-2 instructions
        // of the server and the selected text.
        QTRY_VERIFY_WITH_TIMEOUT(info->ai().endsWith(QStringLiteral("fin.\n\n\n")), 20000);
        QVERIFY(info->ai().startsWith(QStringLiteral("\n\nmodel: test-model\nsystem: ")));
        QVERIFY(info->ai().contains(QStringLiteral("selected the following text in a terminal")));
        QVERIFY(info->ai().contains(QStringLiteral("prompt: kestrun-42\n")));
    }

    // An SSH session before its first monitor cycle has no state to hold a
    // transcript: asking is dropped, nothing is sent.
    void rightClickAiWithoutStateDoesNothing()
    {
        MyTerm::setConnectTimeout(std::chrono::milliseconds(200));
        const auto restore =
            qScopeGuard([] { MyTerm::setConnectTimeout(std::chrono::seconds(10)); });
        auto *term = new MyTerm(SSHAccount::create("127.0.0.1", 1, "nobody"), "remote", false,
                                m_storage);
        MyTermView view(term, "remote");
        view.show();
        QVERIFY(!term->termInfo()->present());
        QSignalSpy finished(&service(), &HttpService::requestFinished);
        view.askAiAbout(QStringLiteral("anything"));
        QCOMPARE(service().pendingCount(), 0);
        QVERIFY(term->termInfo()->aiInfo().isEmpty());
        QCOMPARE(finished.count(), 0);
    }

    // The tab closes while its answer streams: the view and its session go,
    // the stream is aborted and nothing touches the freed objects.
    void closingTheViewMidStream()
    {
        SshFixture fixture;
        REQUIRE_SSH_FIXTURE(fixture);
        auto host = SSHAccount::create(fixture.host, fixture.port, fixture.user);
        host->password = fixture.password;
        auto *term = new MyTerm(host, "ai-close", false, m_storage);
        auto *view = new MyTermView(term, "ai-close");
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(term->termInfo()->present(), 20000);
        QSignalSpy finished(&service(), &HttpService::requestFinished);
        QPointer<TermInfo> info = term->termInfo();
        view->aiPage()->submitQuestion(QStringLiteral("[[stall]]page"));
        view->askAiAbout(QStringLiteral("[[stall]]selection"));
        QTRY_VERIFY_WITH_TIMEOUT(info->ai().contains(QStringLiteral("model")), 10000);
        view->stopMonitor(); // what closing the tab does first
        view->deleteLater();
        QTRY_VERIFY(!info);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 5000);
    }
};

QTEST_MAIN(TestItermAi)
#include "tst_iterm_ai.moc"
