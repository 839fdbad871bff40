#include "core/host_storage.h"
#include "core/secure_item.h"
#include "core/text_input_prompt.h"
#include "session/my_term.h"
#include "session/term_info_map.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_shell_channel.h"
#include "ssh_fixture.h"
#include "vt/terminal_model.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Answers the dialogs a session asks for, in order, and records each request.
struct DialogScript
{
    struct Request
    {
        QString title;
        QString message;
        QList<TextInputPrompt::Field> fields;
    };
    QList<std::optional<QStringList>> answers;
    QList<Request> requests;

    void install()
    {
        TextInputPrompt::setHandler(
            [this](QString title, QString message, QList<TextInputPrompt::Field> fields) {
                requests.append({title, message, fields});
                std::optional<QStringList> answer;
                if (!answers.isEmpty())
                    answer = answers.takeFirst();
                return ready(answer);
            });
    }
    static QCoro::Task<std::optional<QStringList>> ready(std::optional<QStringList> answer)
    {
        co_return answer;
    }
};

QString screenText(MyTerm *term)
{
    return term->terminal()->allText();
}

} // namespace

class TestMyTerm : public QObject
{
    Q_OBJECT
private:
    SshFixture m_fixture;
    QTemporaryDir m_data;
    HostStorage *m_storage = nullptr;
    TermInfoMap m_info;
    DialogScript m_dialogs;

    SSHAccountPtr account(const QString &password)
    {
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = password;
        return host;
    }

    MyTerm *open(SSHAccountPtr host, const QString &title = QStringLiteral("fixture"))
    {
        auto *term = new MyTerm(std::move(host), title, false, &m_info, m_storage, this);
        return term;
    }

    static bool waitConnected(MyTerm *term)
    {
        QSignalSpy spy(term, &MyTerm::connectedChanged);
        return term->connected() || spy.wait(20000);
    }

private slots:
    void initTestCase()
    {
        const QStringList missing = SshFixture::load(m_fixture);
        QVERIFY2(missing.isEmpty(),
                 qPrintable("sshd fixture not running; missing " + missing.join(", ")));
        QVERIFY(m_data.isValid());
        m_storage = new HostStorage(m_data.filePath("store.db"), this);
        m_storage->onInit();
        MyTerm::setMonitorInterval(300ms);
        qputenv("KESTRUN_DATA_DIR", m_data.path().toUtf8());
    }

    void init()
    {
        m_dialogs = DialogScript();
        m_dialogs.install();
        MyTerm::setConnectTimeout(10s);
    }

    void passwordLoginClearsStatusLinesAndStartsMonitor()
    {
        MyTerm *term = open(account(m_fixture.password));
        QVERIFY(screenText(term).contains("Connecting....\n") ||
                screenText(term).startsWith("Connecting...."));
        QVERIFY(waitConnected(term));
        QTRY_VERIFY_WITH_TIMEOUT(!screenText(term).trimmed().isEmpty(), 10000);
        QVERIFY(!screenText(term).contains("Connecting...."));
        QVERIFY(!screenText(term).contains("Connected"));

        term->terminal()->sendText("echo kestrun-$((6*7))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("kestrun-42"), 10000);

        QTRY_VERIFY_WITH_TIMEOUT(
            m_info.value("fixture", "parsedData").toMap().value("init").toBool(), 20000);
        QCOMPARE(m_info.value("fixture", "currentDirectory").toString(), m_fixture.home);
        QVERIFY(!m_info.value("fixture", "disks").toList().isEmpty());
        QVERIFY(m_dialogs.requests.isEmpty());

        QVERIFY(QCoro::waitFor(term->checkServerPathExist(m_fixture.home)));
        QVERIFY(!QCoro::waitFor(term->checkServerPathExist(m_fixture.home + "/.nope")));
        QVERIFY(!QCoro::waitFor(term->checkServerPathExist("/etc/passwd")));
        QVERIFY(!QCoro::waitFor(term->checkServerPathExist("/tmp/$(touch /tmp/kestrun-pwned)")));
        QVERIFY(!QFile::exists("/tmp/kestrun-pwned"));

        term->stopMonitor();
        QVERIFY(!m_info.contains("fixture"));
        delete term;
    }

    void resizeReachesTheShell()
    {
        MyTerm *term = open(account(m_fixture.password));
        QVERIFY(waitConnected(term));
        term->terminal()->resize(120, 40, 960, 640);
        term->terminal()->sendText("stty size\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("40 120"), 10000);
        delete term;
    }

    void wrongPasswordAsksAgainAndConnectsInTheSameSession()
    {
        m_dialogs.answers.append(QStringList{m_fixture.user, m_fixture.password});
        MyTerm *term = open(account("wrong-password"));
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY(failed.wait(20000));
        QVERIFY(failed.first().first().value<SshError>().isAuthFailure());
        const QString lines = screenText(term);
        QVERIFY2(lines.contains("Connecting...."), qPrintable(lines));
        QVERIFY(lines.contains("Connected"));
        QVERIFY(lines.contains("Connect fail: "));

        QVERIFY(waitConnected(term));
        QCOMPARE(m_dialogs.requests.size(), 1);
        QCOMPARE(m_dialogs.requests[0].title, QStringLiteral("验证失败"));
        QCOMPARE(m_dialogs.requests[0].fields[0].initial, m_fixture.user);
        QVERIFY(!m_dialogs.requests[0].fields[0].hidden);
        QVERIFY(m_dialogs.requests[0].fields[1].hidden);
        QCOMPARE(term->account()->password.value_or(QString()), m_fixture.password);
        QTRY_VERIFY_WITH_TIMEOUT(!screenText(term).contains("Connect fail"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_info.value("fixture", "parsedData").toMap().value("init").toBool(), 20000);
        term->stopMonitor();
        delete term;
    }

    void cancelledCredentialsLeaveTheFailure()
    {
        MyTerm *term = open(account("wrong-password"));
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY(failed.wait(20000));
        QTest::qWait(300);
        QCOMPARE(m_dialogs.requests.size(), 1);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!term->connected());
        QVERIFY(screenText(term).contains("Connect fail: "));
        delete term;
    }

    void socketFailuresAskNothing_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("closed port") << false;
        QTest::newRow("silent peer") << true;
    }

    void socketFailuresAskNothing()
    {
        QFETCH(bool, silent);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const quint16 port = listener.serverPort();
        if (!silent)
            listener.close();
        MyTerm::setConnectTimeout(700ms);
        auto host = SSHAccount::create("127.0.0.1", port, m_fixture.user);
        host->password = m_fixture.password;
        MyTerm *term = open(host);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY(failed.wait(5000));
        QVERIFY(failed.first().first().value<SshError>().isSocketError());
        QVERIFY(screenText(term).contains("Connect fail: "));
        QVERIFY(!screenText(term).contains("Connected"));
        QTest::qWait(100);
        QVERIFY(m_dialogs.requests.isEmpty());
        delete term;
    }

    void credentialRules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::newRow("keyboard-interactive wins over a key") << "kbd";
        QTest::newRow("blank key reference means password") << "blank-key";
        QTest::newRow("stored key with Windows line ends") << "crlf-key";
    }

    void credentialRules()
    {
        QFETCH(QString, rule);
        auto host = account(m_fixture.password);
        if (rule == "kbd") {
            host->keyBoard = true;
            host->keyPath = QStringLiteral("no-such-key");
            host->password = QStringLiteral("wrong-password");
            // The keyboard-interactive password dialog answers with the real one.
            m_dialogs.answers.append(QStringList{m_fixture.password});
        } else if (rule == "blank-key") {
            host->keyPath = QStringLiteral("   ");
        } else {
            QString pem = QString::fromUtf8(SshFixture::readFile(m_fixture.keyRsaPem));
            pem.replace("\n", "\r\n");
            auto key = std::make_shared<SecureItem>("crlf", "pem", pem.size(), pem, "", 0, false);
            m_storage->storageSecure(key);
            host->keyPath = key->uuid;
            host->password = QStringLiteral("wrong-password");
        }
        MyTerm *term = open(host);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY2(waitConnected(term), qPrintable(screenText(term)));
        QCOMPARE(failed.size(), 0);
        if (rule == "kbd") {
            QCOMPARE(m_dialogs.requests.size(), 1);
            QCOMPARE(m_dialogs.requests[0].title, QStringLiteral("Authentication"));
            QCOMPARE(m_dialogs.requests[0].message, QStringLiteral("请输入密码"));
        } else {
            QVERIFY(m_dialogs.requests.isEmpty());
        }
        term->stopMonitor();
        delete term;
    }

    void missingStoredKeyFailsAfterConnected()
    {
        auto host = account(m_fixture.password);
        host->keyPath = QStringLiteral("0000-not-stored");
        MyTerm *term = open(host);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY(failed.wait(20000));
        const QString lines = screenText(term);
        QVERIFY(lines.indexOf("Connected") < lines.indexOf("Connect fail: "));
        QVERIFY(m_dialogs.requests.isEmpty());
        delete term;
    }

    void reconnectingKeepsOneMonitorTimer()
    {
        MyTerm *term = open(account(m_fixture.password));
        QVERIFY(waitConnected(term));
        for (int i = 0; i < 2; ++i) {
            term->initTerm();
            QTRY_VERIFY_WITH_TIMEOUT(term->sshSession() != nullptr, 20000);
        }
        QCOMPARE(term->findChildren<QTimer *>(Qt::FindDirectChildrenOnly).size(), 1);
        QVERIFY(term->monitorTimer()->isActive());
        term->terminal()->sendText("echo again-$((2+3))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("again-5"), 10000);
        term->stopMonitor();
        delete term;
    }

    void closingMidConnectIsSafe()
    {
        MyTerm *term = open(account(m_fixture.password));
        QTest::qWait(5);
        delete term;
        QTest::qWait(500);
    }

    void localShellShowsItsExitLine()
    {
        QString error;
        auto placeholder = SSHAccount::create("host", 0, "username");
        MyTerm *term = MyTerm::createLocal(placeholder, "Bash", &m_info, &error, this);
        QVERIFY2(term, qPrintable(error));
        QVERIFY(!term->connected());
        term->terminal()->sendText("exit 0\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("the process exited with exit code 0"),
                                 10000);
        QVERIFY(!m_info.contains("Bash"));
        delete term;
    }
};

QTEST_GUILESS_MAIN(TestMyTerm)
#include "tst_my_term.moc"
