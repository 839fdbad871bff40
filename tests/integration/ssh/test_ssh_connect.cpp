#include "ssh/known_hosts.h"
#include "ssh/ssh_authenticator.h"
#include "ssh/ssh_key_pair.h"
#include "ssh_fixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// OpenSSH's fingerprint of a public key line, computed without libssh.
QString fingerprintOf(const QByteArray &pubLine)
{
    const QByteArray blob = QByteArray::fromBase64(pubLine.split(' ').value(1));
    QByteArray b64 = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    while (b64.endsWith('=')) {
        b64.chop(1);
    }
    return QStringLiteral("SHA256:") + QString::fromLatin1(b64);
}

bool logHasLine(const QString &logPath, const QString &needle)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) {
        return false;
    }
    return QString::fromUtf8(log.readAll()).contains(needle);
}

} // namespace

class TestSshConnect : public QObject
{
    Q_OBJECT

private:
    SshFixture m_f;
    QTemporaryDir m_dir;
    int m_files = 0;
    QString freshKnownHosts()
    {
        return m_dir.filePath(QStringLiteral("known_hosts_%1").arg(++m_files));
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void loginMethods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("keyVariable");
        QTest::addColumn<QString>("serverSays");
        QTest::newRow("password") << "password"
                                  << ""
                                  << "Accepted password for";
        QTest::newRow("keyboard-interactive") << "keyboard-interactive"
                                              << ""
                                              << "Accepted keyboard-interactive/pam for";
        QTest::newRow("rsa pem") << "key"
                                 << "KESTRUN_SSHD_KEY_RSA_PEM"
                                 << "Accepted publickey for";
        QTest::newRow("rsa openssh") << "key"
                                     << "KESTRUN_SSHD_KEY_RSA_OPENSSH"
                                     << "Accepted publickey for";
        QTest::newRow("ecdsa openssh") << "key"
                                       << "KESTRUN_SSHD_KEY_ECDSA"
                                       << "Accepted publickey for";
        QTest::newRow("ed25519 with pass phrase") << "key"
                                                  << "KESTRUN_SSHD_KEY_ED25519"
                                                  << "Accepted publickey for";
    }

    void loginMethods()
    {
        QFETCH(QString, method);
        QFETCH(QString, keyVariable);
        QFETCH(QString, serverSays);
        REQUIRE_SSH_FIXTURE(m_f);

        SshCredentials credentials;
        int kbdRounds = 0;
        int passwordAsked = 0;
        QList<SshKbdRequest> requests;
        if (method == QLatin1String("password")) {
            credentials = m_f.passwordCredentials(m_f.password);
        } else if (method == QLatin1String("keyboard-interactive")) {
            const QString secret = m_f.password;
            credentials.keyboardInteractive =
                [&,
                 secret](const SshKbdRequest &request) -> QCoro::Task<std::optional<QStringList>> {
                ++kbdRounds;
                requests << request;
                QStringList answers;
                for (const auto &prompt : request.prompts) {
                    answers << (prompt.text.contains(QLatin1String("Password")) ? secret
                                                                                : QString());
                }
                co_return answers;
            };
            credentials.password = [&]() -> QCoro::Task<std::optional<QString>> {
                ++passwordAsked;
                co_return std::nullopt;
            };
        } else {
            QByteArray text = SshFixture::readFile(qEnvironmentVariable(qPrintable(keyVariable)));
            QVERIFY(!text.isEmpty());
            // Keys pasted on Windows carry CRLF line ends.
            text.replace("\n", "\r\n");
            const QByteArray passphrase = keyVariable.contains(QLatin1String("ED25519"))
                                              ? m_f.ed25519Passphrase.toUtf8()
                                              : QByteArray();
            auto keys = SshKeyPair::parse(text, passphrase);
            QVERIFY2(keys.ok(), qPrintable(keys.error().message()));
            QCOMPARE(keys->size(), 1);
            credentials.keys = *keys;
        }

        SshConnection connection;
        connection.setKnownHostsFile(freshKnownHosts());
        SshError error = QCoro::waitFor(connection.connectToHost(m_f.host, m_f.port));
        QVERIFY2(!error, qPrintable(error.message()));
        QCOMPARE(connection.state(), SshConnection::State::Connected);
        error = QCoro::waitFor(connection.authenticate(m_f.user, credentials));
        QVERIFY2(!error, qPrintable(error.message()));
        QCOMPARE(connection.state(), SshConnection::State::Authenticated);

        // The server agrees on how we got in.
        const QString line = QStringLiteral("%1 %2 from 127.0.0.1 port %3")
                                 .arg(serverSays, m_f.user)
                                 .arg(connection.localPort());
        QTRY_VERIFY2_WITH_TIMEOUT(logHasLine(qEnvironmentVariable("KESTRUN_SSHD_LOG"), line),
                                  qPrintable(line), 5000);
        if (method == QLatin1String("keyboard-interactive")) {
            QVERIFY(kbdRounds >= 1);
            QCOMPARE(passwordAsked, 0);
            bool sawPasswordPrompt = false;
            for (const auto &request : requests) {
                for (const auto &prompt : request.prompts) {
                    sawPasswordPrompt = sawPasswordPrompt || !prompt.echo;
                }
            }
            QVERIFY(sawPasswordPrompt);
        }
    }

    void agentLogin_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<QString>("serverSays");
        QTest::newRow("agent holds an authorised key")
            << "authorised" << false << "Accepted publickey for";
        QTest::newRow("agent key refused, password next")
            << "stranger" << true << "Accepted password for";
        QTest::newRow("agent key refused, nothing else") << "stranger" << false << "";
        QTest::newRow("empty agent, password next") << "empty" << true << "Accepted password for";
        QTest::newRow("agent never answers, password next")
            << "silent" << true << "Accepted password for";
        QTest::newRow("no agent at the socket") << "absent" << false << "";
    }

    // The running agent's keys, offered before anything else; a useless,
    // missing or hung agent only moves the login on to what is left.
    void agentLogin()
    {
        QFETCH(QString, agent);
        QFETCH(bool, withPassword);
        QFETCH(QString, serverSays);
        REQUIRE_SSH_FIXTURE(m_f);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString socket = dir.filePath(QStringLiteral("agent.sock"));
        QProcess sshAgent;
        QLocalServer silent;
        if (agent == QLatin1String("silent")) {
            QVERIFY(silent.listen(socket));
        } else if (agent != QLatin1String("absent")) {
            sshAgent.start(QStringLiteral("ssh-agent"), {"-D", "-a", socket});
            QVERIFY2(sshAgent.waitForStarted(), "ssh-agent is not installed");
            QTRY_VERIFY(QFileInfo::exists(socket));
            QString key;
            if (agent == QLatin1String("authorised")) {
                key = m_f.keyEcdsa;
            } else if (agent == QLatin1String("stranger")) {
                key = dir.filePath(QStringLiteral("stranger"));
                QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                                           {"-q", "-t", "ed25519", "-N", "", "-f", key}),
                         0);
            }
            if (!key.isEmpty()) {
                QProcess add;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
                add.setProcessEnvironment(env);
                add.start(QStringLiteral("ssh-add"), {key});
                QVERIFY(add.waitForFinished(10000));
                QCOMPARE(add.exitCode(), 0);
            }
        }

        SshCredentials credentials;
        if (withPassword)
            credentials = m_f.passwordCredentials(m_f.password);
        credentials.agentSocket = socket;
        SshConnection connection;
        connection.setKnownHostsFile(freshKnownHosts());
        SshError error = QCoro::waitFor(connection.connectToHost(m_f.host, m_f.port));
        QVERIFY2(!error, qPrintable(error.message()));
        QElapsedTimer took;
        took.start();
        error = QCoro::waitFor(connection.authenticate(m_f.user, credentials));
        if (sshAgent.state() != QProcess::NotRunning) {
            sshAgent.terminate();
            sshAgent.waitForFinished(5000);
        }
        // A hung agent costs its probe's second, not libssh's wait.
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        if (serverSays.isEmpty()) {
            QVERIFY(error);
            QCOMPARE(error.kind(), SshError::Kind::Auth);
            return;
        }
        QVERIFY2(!error, qPrintable(error.message()));
        const QString line = QStringLiteral("%1 %2 from 127.0.0.1 port %3")
                                 .arg(serverSays, m_f.user)
                                 .arg(connection.localPort());
        QTRY_VERIFY2_WITH_TIMEOUT(logHasLine(qEnvironmentVariable("KESTRUN_SSHD_LOG"), line),
                                  qPrintable(line), 5000);
    }

    void wrongPasswordIsAuthFailure()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        SshConnection connection;
        connection.setKnownHostsFile(freshKnownHosts());
        SshError error = QCoro::waitFor(connection.connectToHost(m_f.host, m_f.port));
        QVERIFY2(!error, qPrintable(error.message()));
        error = QCoro::waitFor(
            connection.authenticate(m_f.user, m_f.passwordCredentials(QStringLiteral("not-it"))));
        QCOMPARE(error.kind(), SshError::Kind::Auth);
        QVERIFY(error.isAuthFailure());
        QVERIFY(!error.message().isEmpty());
        // Opening a shell reports the same refusal.
        auto shell = QCoro::waitFor(connection.openShell());
        QVERIFY(!shell.ok());
        QCOMPARE(shell.error().kind(), SshError::Kind::Auth);
    }

    void wrongPassphraseIsKeyError_data()
    {
        QTest::addColumn<QByteArray>("passphrase");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong") << QByteArray("definitely wrong") << "Wrong pass phrase";
        QTest::newRow("missing") << QByteArray() << "protected by a pass phrase";
    }

    void wrongPassphraseIsKeyError()
    {
        QFETCH(QByteArray, passphrase);
        QFETCH(QString, expected);
        REQUIRE_SSH_FIXTURE(m_f);
        const auto keys = SshKeyPair::parse(SshFixture::readFile(m_f.keyEd25519), passphrase);
        QVERIFY(!keys.ok());
        QCOMPARE(keys.error().kind(), SshError::Kind::Key);
        QVERIFY2(keys.error().message().contains(expected), qPrintable(keys.error().message()));
    }

    void garbageKeyTextIsKeyError()
    {
        const auto none = SshKeyPair::parse("hello");
        QCOMPARE(none.error().kind(), SshError::Kind::Key);
        const auto broken = SshKeyPair::parse(
            "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
        QCOMPARE(broken.error().kind(), SshError::Kind::Key);
    }

    void cancelledAnswererFailsTheAttempt()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        SshConnection connection;
        connection.setKnownHostsFile(freshKnownHosts());
        SshError error = QCoro::waitFor(connection.connectToHost(m_f.host, m_f.port));
        QVERIFY2(!error, qPrintable(error.message()));
        SshCredentials credentials;
        credentials.keyboardInteractive =
            [](const SshKbdRequest &) -> QCoro::Task<std::optional<QStringList>> {
            co_return std::nullopt;
        };
        error = QCoro::waitFor(connection.authenticate(m_f.user, credentials));
        QCOMPARE(error.kind(), SshError::Kind::Cancelled);
    }

    void passwordReachesOnlyPasswordPrompts_data()
    {
        QTest::addColumn<bool>("answerer");
        QTest::newRow("no answerer for the other question") << false;
        QTest::newRow("the other question put to its answerer") << true;
    }

    void passwordReachesOnlyPasswordPrompts()
    {
        QFETCH(bool, answerer);
        REQUIRE_SSH_FIXTURE(m_f);
        // This server speaks only keyboard-interactive, and after the password
        // PAM asks for a new password: a question that is not the password.
        SshConnection connection;
        connection.setKnownHostsFile(freshKnownHosts());
        SshError error = QCoro::waitFor(connection.connectToHost(m_f.host, m_f.otpPort));
        QVERIFY2(!error, qPrintable(error.message()));
        SshCredentials credentials = m_f.passwordCredentials(m_f.password);
        QList<SshKbdRequest::Prompt> asked;
        if (answerer) {
            credentials.otherPrompts =
                [&asked](const SshKbdRequest &request) -> QCoro::Task<std::optional<QStringList>> {
                QStringList answers;
                for (const auto &prompt : request.prompts) {
                    asked << prompt;
                    answers << QStringLiteral("n3w-answer");
                }
                co_return answers;
            };
        }
        error = QCoro::waitFor(connection.authenticate(m_f.user, credentials));
        if (!answerer) {
            QCOMPARE(error.kind(), SshError::Kind::Auth);
            QVERIFY2(error.message().contains(QLatin1String("more than the password")),
                     qPrintable(error.message()));
            QVERIFY(connection.state() != SshConnection::State::Authenticated);
            return;
        }
        QVERIFY2(!error, qPrintable(error.message()));
        QCOMPARE(asked.size(), 2);
        for (const auto &prompt : asked) {
            QVERIFY2(prompt.text.contains(QLatin1String("new STRESS password")),
                     qPrintable(prompt.text));
            QVERIFY(!prompt.echo);
        }
        QString log = qEnvironmentVariable("KESTRUN_SSHD_LOG");
        log.replace(QLatin1String("main.log"), QLatin1String("otp.log"));
        const QString line = QStringLiteral("Accepted keyboard-interactive/pam for %1 from "
                                            "127.0.0.1 port %2")
                                 .arg(m_f.user)
                                 .arg(connection.localPort());
        QTRY_VERIFY2_WITH_TIMEOUT(logHasLine(log, line), qPrintable(line), 5000);
    }

    void closedPortIsQuickSocketError()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();

        SshConnection connection;
        connection.setKnownHostsFile(freshKnownHosts());
        QElapsedTimer timer;
        timer.start();
        const SshError error =
            QCoro::waitFor(connection.connectToHost(QStringLiteral("127.0.0.1"), port));
        QCOMPARE(error.kind(), SshError::Kind::Socket);
        QVERIFY2(error.message().contains(QLatin1String("refused"), Qt::CaseInsensitive),
                 qPrintable(error.message()));
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(connection.state(), SshConnection::State::Closed);
    }

    void silentPeerIsBoundedByTimeout()
    {
        // Accepts TCP and then never says a word.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> accepted;
        connect(&silent, &QTcpServer::newConnection, this,
                [&] { accepted << silent.nextPendingConnection(); });

        SshConnection connection;
        connection.setKnownHostsFile(freshKnownHosts());
        QElapsedTimer timer;
        timer.start();
        const SshError error = QCoro::waitFor(
            connection.connectToHost(QStringLiteral("127.0.0.1"), silent.serverPort(), 1500ms));
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(error.kind(), SshError::Kind::Socket);
        QVERIFY2(error.message().contains(QLatin1String("timed out")), qPrintable(error.message()));
        QVERIFY2(elapsed >= 1400 && elapsed < 5000, qPrintable(QString::number(elapsed)));
        QCOMPARE(accepted.size(), 1);
        qDeleteAll(accepted);
    }

    void firstSeenKeyIsRemembered()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        const QString file = freshKnownHosts();
        const QByteArray pub = SshFixture::readFile(m_f.hostKeyPub).trimmed();
        int asked = 0;
        SshHostKey seen;
        const auto hook = [&](const SshHostKey &key) -> QCoro::Task<bool> {
            ++asked;
            seen = key;
            co_return true;
        };
        {
            SshConnection connection;
            connection.setKnownHostsFile(file);
            connection.setFirstSeenHostKeyHook(hook);
            const SshError error = QCoro::waitFor(connectAndLogin(connection, m_f));
            QVERIFY2(!error, qPrintable(error.message()));
        }
        QCOMPARE(asked, 1);
        QCOMPARE(seen.fingerprint, fingerprintOf(pub));
        const QString remembered = QString::fromUtf8(SshFixture::readFile(file));
        const QString expected = QStringLiteral("[%1]:%2 %3")
                                     .arg(m_f.host)
                                     .arg(m_f.port)
                                     .arg(QString::fromLatin1(pub.split(' ').mid(0, 2).join(' ')));
        QVERIFY2(remembered.startsWith(expected), qPrintable(remembered));
        {
            SshConnection again;
            again.setKnownHostsFile(file);
            again.setFirstSeenHostKeyHook(hook);
            const SshError error = QCoro::waitFor(connectAndLogin(again, m_f));
            QVERIFY2(!error, qPrintable(error.message()));
        }
        QCOMPARE(asked, 1);
    }

    void rejectedFirstSeenKeyIsNotRemembered()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        const QString file = freshKnownHosts();
        SshConnection connection;
        connection.setKnownHostsFile(file);
        connection.setFirstSeenHostKeyHook(
            [](const SshHostKey &) -> QCoro::Task<bool> { co_return false; });
        const SshError error = QCoro::waitFor(connection.connectToHost(m_f.host, m_f.port));
        QCOMPARE(error.kind(), SshError::Kind::HostKey);
        QVERIFY(!QFile::exists(file) || SshFixture::readFile(file).isEmpty());
    }

    void changedHostKeyIsRefusedBeforeCredentials()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        // Remember the main server's key for the alternate server's address:
        // the alternate server then looks like the same host with a new key.
        const QString file = freshKnownHosts();
        const QByteArray pub = SshFixture::readFile(m_f.hostKeyPub).trimmed();
        const QByteArray altPub = SshFixture::readFile(m_f.altHostKeyPub).trimmed();
        QVERIFY(!pub.isEmpty() && !altPub.isEmpty());
        {
            QFile known(file);
            QVERIFY(known.open(QIODevice::WriteOnly));
            known.write(QStringLiteral("[%1]:%2 ").arg(m_f.host).arg(m_f.altPort).toUtf8() +
                        pub.split(' ').mid(0, 2).join(' ') + '\n');
        }
        const qint64 logBefore = QFileInfo(m_f.altLog).size();

        SshConnection connection;
        connection.setKnownHostsFile(file);
        int hookCalls = 0;
        connection.setFirstSeenHostKeyHook([&](const SshHostKey &) -> QCoro::Task<bool> {
            ++hookCalls;
            co_return true;
        });
        int passwordAsked = 0;
        SshCredentials credentials;
        credentials.password = [&]() -> QCoro::Task<std::optional<QString>> {
            ++passwordAsked;
            co_return m_f.password;
        };
        SshError error = QCoro::waitFor(connection.connectToHost(m_f.host, m_f.altPort));
        QCOMPARE(error.kind(), SshError::Kind::HostKey);
        QVERIFY2(error.message().contains(fingerprintOf(altPub)), qPrintable(error.message()));
        QCOMPARE(hookCalls, 0);
        error = QCoro::waitFor(connection.authenticate(m_f.user, credentials));
        QVERIFY(error.isError());
        QCOMPARE(passwordAsked, 0);

        // The server never saw a login attempt of any kind from us.
        QTest::qWait(200);
        QFile log(m_f.altLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        log.seek(logBefore);
        // Other tests log into the same server at the same time: only the
        // lines about our own connection (its client port) count.
        const QRegularExpression ourPort(
            QStringLiteral("\\bport %1\\b").arg(connection.localPort()));
        QStringList ours;
        for (const QString &line : QString::fromUtf8(log.readAll()).split(u'\n')) {
            if (ourPort.match(line).hasMatch())
                ours.append(line);
        }
        const QString tail = ours.join(u'\n');
        QVERIFY2(!ours.isEmpty(), "the server logged nothing about our connection");
        QVERIFY2(!tail.contains(QLatin1String("method password")), qPrintable(tail.left(2000)));
        QVERIFY(!tail.contains(QLatin1String("Failed password")));
        QVERIFY(!tail.contains(QLatin1String("Accepted")));
        // The remembered key was not replaced.
        QCOMPARE(KnownHosts(file).knownTypes(m_f.host, m_f.altPort).size(), 1);
        QCOMPARE(QString::fromUtf8(SshFixture::readFile(file)).count(u'\n'), 1);
    }

    void methodOrderFollowsWhatTheServerOffers_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<bool>("otherAnswerer");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("tried");
        QTest::addColumn<int>("passwordAsked");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("serverSays");
        // The main server offers publickey, password and keyboard-interactive;
        // the other offers no password method, only keyboard-interactive
        // (which asks a second question after the password) and publickey.
        QTest::newRow("all offered: the key before the password")
            << "main" << true << false << "authorised" << QStringList{"publickey"} << 0
            << int(SshError::Kind::None) << "Accepted publickey for";
        QTest::newRow("all offered: a refused key, then the password")
            << "main" << true << false << "stranger" << QStringList{"publickey", "password"} << 1
            << int(SshError::Kind::None) << "Accepted password for";
        QTest::newRow("no password method: the password through keyboard-interactive first")
            << "otp" << true << true << "authorised" << QStringList{"keyboard-interactive"} << 1
            << int(SshError::Kind::None) << "Accepted keyboard-interactive/pam for";
        QTest::newRow("no password method, no password: straight to the key")
            << "otp" << false << false << "authorised" << QStringList{"publickey"} << 0
            << int(SshError::Kind::None) << "Accepted publickey for";
        QTest::newRow("no password method: a question the password cannot answer ends it")
            << "otp" << true << false << "authorised" << QStringList{"keyboard-interactive"} << 1
            << int(SshError::Kind::Auth) << "";
        QTest::newRow("no password method, a refused key: nothing else to offer")
            << "otp" << false << false << "stranger" << QStringList{"publickey"} << 0
            << int(SshError::Kind::Auth) << "";
    }

    // The login's table against servers that offer only some methods: which
    // methods are put to the server, in which order, and which one let us in.
    void methodOrderFollowsWhatTheServerOffers()
    {
        QFETCH(QString, server);
        QFETCH(bool, withPassword);
        QFETCH(bool, otherAnswerer);
        QFETCH(QString, key);
        QFETCH(QStringList, tried);
        QFETCH(int, passwordAsked);
        QFETCH(int, kind);
        QFETCH(QString, serverSays);
        REQUIRE_SSH_FIXTURE(m_f);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString keyFile = m_f.keyEcdsa;
        if (key == QLatin1String("stranger")) {
            keyFile = dir.filePath(QStringLiteral("stranger"));
            QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                                       {"-q", "-t", "ed25519", "-N", "", "-f", keyFile}),
                     0);
        }
        auto keys = SshKeyPair::parse(SshFixture::readFile(keyFile));
        QVERIFY2(keys.ok(), qPrintable(keys.error().message()));

        SshCredentials credentials;
        credentials.keys = *keys;
        int asked = 0;
        if (withPassword) {
            credentials.password = [&]() -> QCoro::Task<std::optional<QString>> {
                ++asked;
                co_return m_f.password;
            };
        }
        if (otherAnswerer) {
            credentials.otherPrompts =
                [](const SshKbdRequest &request) -> QCoro::Task<std::optional<QStringList>> {
                QStringList answers;
                for (qsizetype i = 0; i < request.prompts.size(); ++i) {
                    answers << QStringLiteral("n3w-answer");
                }
                co_return answers;
            };
        }
        const bool otp = server == QLatin1String("otp");
        SshConnection connection;
        connection.setKnownHostsFile(freshKnownHosts());
        SshError error =
            QCoro::waitFor(connection.connectToHost(m_f.host, otp ? m_f.otpPort : m_f.port));
        QVERIFY2(!error, qPrintable(error.message()));

        SshAuthenticator authenticator(&connection, m_f.user, credentials);
        error = QCoro::waitFor(authenticator.run());
        QCOMPARE(authenticator.tried(), tried);
        QCOMPARE(asked, passwordAsked);
        QVERIFY2(int(error.kind()) == kind, qPrintable(error.message()));
        if (kind == int(SshError::Kind::Auth)) {
            return;
        }
        QString log = qEnvironmentVariable("KESTRUN_SSHD_LOG");
        if (otp)
            log.replace(QLatin1String("main.log"), QLatin1String("otp.log"));
        const QString line = QStringLiteral("%1 %2 from 127.0.0.1 port %3")
                                 .arg(serverSays, m_f.user)
                                 .arg(connection.localPort());
        QTRY_VERIFY2_WITH_TIMEOUT(logHasLine(log, line), qPrintable(line), 5000);
    }
};

QTEST_GUILESS_MAIN(TestSshConnect)
#include "test_ssh_connect.moc"
