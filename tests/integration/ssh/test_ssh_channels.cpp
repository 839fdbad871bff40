#include "ssh/sftp_client.h"
#include "ssh/ssh_command_channel.h"
#include "ssh/ssh_key_pair.h"
#include "ssh/ssh_shell_channel.h"
#include "ssh/ssh_tunnel.h"
#include "ssh_fixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Keeps a command's result where the test can look at it without blocking;
// shared, so a command that outlives a failed test has somewhere to write.
QCoro::Task<> keepResult(QCoro::Task<SshResult<SshExecResult>> task,
                         std::shared_ptr<std::optional<SshResult<SshExecResult>>> out)
{
    SshResult<SshExecResult> result = co_await task;
    *out = std::move(result);
}
} // namespace

class TestSshChannels : public QObject
{
    Q_OBJECT

private:
    SshFixture m_f;
    QTemporaryDir m_dir;

    std::unique_ptr<SshConnection> login(quint16 port = 0)
    {
        auto connection = std::make_unique<SshConnection>();
        connection->setKnownHostsFile(m_dir.filePath(QStringLiteral("known_hosts")));
        const SshError error = QCoro::waitFor(connectAndLogin(*connection, m_f, port));
        if (error) {
            qWarning() << "login failed:" << error.message();
            return nullptr;
        }
        return connection;
    }

    // Collects everything the shell prints.
    struct Output
    {
        QByteArray bytes;
        bool contains(const QByteArray &needle) const { return bytes.contains(needle); }
    };

    static void collect(SshShellChannel *shell, Output &out)
    {
        QObject::connect(shell, &SshChannel::dataReceived, shell,
                         [&out](const QByteArray &data) { out.bytes += data; });
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void shellEchoesAndFollowsWindowSize()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        SshPtyRequest pty;
        pty.cols = 80;
        pty.rows = 24;
        auto shell = QCoro::waitFor(connection->openShell(pty));
        QVERIFY2(shell.ok(), qPrintable(shell.error().message()));
        Output out;
        collect(*shell, out);

        (*shell)->write("echo kestrun-$((6*7))\n");
        // The pseudo-terminal echoes what we typed, the shell prints the result.
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("echo kestrun-$((6*7))"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("kestrun-42\r\n"), 10000);

        (*shell)->write("stty size\n");
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("24 80"), 10000);

        (*shell)->resize(132, 43);
        (*shell)->write("stty size\n");
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("43 132"), 10000);

        QSignalSpy closed(*shell, &SshChannel::closed);
        QSignalSpy eof(*shell, &SshChannel::eofReceived);
        (*shell)->write("exit 0\n");
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
        QCOMPARE(eof.size(), 1);
        QVERIFY(!(*shell)->isOpen());
        QCOMPARE((*shell)->exitStatus(), 0);
    }

    void commandRunsAloneWithPseudoTerminal_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("exitStatus");
        QTest::newRow("has a terminal") << QStringLiteral("tty") << QByteArray("/dev/pts/") << 0;
        QTest::newRow("of the asked size")
            << QStringLiteral("stty size") << QByteArray("30 100\r\n") << 0;
        // sshd starts a login shell as "-bash" and a command's shell as "bash".
        QTest::newRow("without a login shell")
            << QStringLiteral("case $0 in -*) echo login ;; *) echo plain ;; esac")
            << QByteArray("plain\r\n") << 0;
        QTest::newRow("its exit status")
            << QStringLiteral("echo done; exit 3") << QByteArray("done\r\n") << 3;
    }

    void commandRunsAloneWithPseudoTerminal()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, expected);
        QFETCH(int, exitStatus);
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        const SshPtyRequest pty{.cols = 100, .rows = 30};
        QPointer<SshShellChannel> shell = new SshShellChannel(connection.get());
        Output out;
        collect(shell, out);
        QSignalSpy closed(shell, &SshChannel::closed);
        const SshError error = QCoro::waitFor(shell->open(pty, command));
        QVERIFY2(!error, qPrintable(error.message()));
        // Nothing is typed: the channel ends when the command does.
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
        QVERIFY(shell);
        QVERIFY2(out.contains(expected), out.bytes.constData());
        QCOMPARE(shell->exitStatus(), exitStatus);
    }

    void shellInputSurvivesBackPressure()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        auto shell = QCoro::waitFor(connection->openShell());
        QVERIFY2(shell.ok(), qPrintable(shell.error().message()));
        Output out;
        collect(*shell, out);

        // Far more than the server's channel window (2 MiB for OpenSSH), in
        // one write: the channel must hold it back and send it all.
        QByteArray payload(8 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < payload.size(); ++i) {
            payload[i] =
                "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)];
        }
        const QByteArray expected =
            QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
        (*shell)->write(QByteArrayLiteral("stty raw -echo; head -c ") +
                        QByteArray::number(payload.size()) +
                        " | sha256sum | sed 's/^/SUM=/'; stty sane\n");
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("stty raw"), 10000);
        QTest::qWait(300); // let stty switch the terminal to raw before the data
        QVERIFY((*shell)->write(payload));
        QVERIFY((*shell)->bytesToWrite() > 0); // the window cannot take it at once
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("SUM=" + expected), 60000);
        QCOMPARE((*shell)->bytesToWrite(), 0);
    }

    void execRunsConcurrentlyBesideStreamingShell()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        auto shell = QCoro::waitFor(connection->openShell());
        QVERIFY2(shell.ok(), qPrintable(shell.error().message()));
        Output out;
        collect(*shell, out);
        (*shell)->write("seq 1 100000000\n");
        QTRY_VERIFY_WITH_TIMEOUT(out.bytes.size() > 100000, 10000);

        struct Case
        {
            QString command;
            QByteArray output;
            int status;
        };
        // Each sleeps a second: run one after another they would take six.
        const QList<Case> cases = {
            {QStringLiteral("sleep 1; echo one"), "one\n", 0},
            {QStringLiteral("sleep 1; printf two"), "two", 0},
            {QStringLiteral("sleep 1; echo out; echo err >&2"), "out\n", 0},
            {QStringLiteral("sleep 1; head -c 300000 /dev/zero | wc -c"), "300000\n", 0},
            {QStringLiteral("sleep 1; echo three; exit 3"), "three\n", 3},
            {QStringLiteral("sleep 1; pwd"), (m_f.home + QLatin1Char('\n')).toUtf8(), 0},
        };
        QElapsedTimer timer;
        timer.start();
        std::vector<QCoro::Task<SshResult<SshExecResult>>> tasks;
        for (const Case &c : cases) {
            tasks.push_back(connection->exec(c.command));
        }
        const qsizetype streamedBefore = out.bytes.size();
        for (size_t i = 0; i < tasks.size(); ++i) {
            SshResult<SshExecResult> result = QCoro::waitFor(tasks[i]);
            QVERIFY2(result.ok(), qPrintable(result.error().message()));
            QCOMPARE(result->output, cases[int(i)].output);
            QCOMPARE(result->exitStatus, cases[int(i)].status);
        }
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));
        // The shell kept streaming while the commands ran.
        QVERIFY(out.bytes.size() > streamedBefore);
        out.bytes.clear();
        (*shell)->write("\x03");
        (*shell)->write("echo stream-$((1+1))-stopped\n");
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("stream-2-stopped"), 30000);
    }

    void hostileCommandIsCutOff_data()
    {
        QTest::addColumn<bool>("floods");
        QTest::addColumn<QString>("reason");
        QTest::newRow("output without end") << true << "printed more than";
        QTest::newRow("never returns") << false << "did not finish within";
    }

    void hostileCommandIsCutOff()
    {
        QFETCH(bool, floods);
        QFETCH(QString, reason);
        REQUIRE_SSH_FIXTURE(m_f);
        // On these ports the server's `df` prints for ever or never ends.
        auto connection = login(floods ? m_f.floodPort : m_f.hangPort);
        QVERIFY(connection);
        SshExecLimits limits;
        limits.maxOutput = 1024 * 1024;
        limits.timeout = floods ? 60s : 1s;
        auto result = std::make_shared<std::optional<SshResult<SshExecResult>>>();
        keepResult(connection->exec(QStringLiteral("df"), limits), result);
        QTRY_VERIFY_WITH_TIMEOUT(result->has_value(), 15000);
        QVERIFY(!(*result)->ok());
        QVERIFY2((*result)->error().message().contains(reason),
                 qPrintable((*result)->error().message()));

        // Only the command's channel went; the connection serves the next one.
        auto next = QCoro::waitFor(connection->exec(QStringLiteral("echo still-$((1+1))")));
        QVERIFY2(next.ok(), qPrintable(next.error().message()));
        QCOMPARE(next->output, QByteArray("still-2\n"));
    }

    void refusedSftpLeavesShellWorking()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        // The alternate server has no sftp subsystem. Log in with a key: the
        // changed-host-key test reads that server's log for password attempts.
        auto keys = SshKeyPair::parse(SshFixture::readFile(m_f.keyEcdsa));
        QVERIFY2(keys.ok(), qPrintable(keys.error().message()));
        SshConnection connection;
        connection.setKnownHostsFile(m_dir.filePath(QStringLiteral("known_hosts_alt")));
        SshError error = QCoro::waitFor(connection.connectToHost(m_f.host, m_f.altPort));
        QVERIFY2(!error, qPrintable(error.message()));
        SshCredentials credentials;
        credentials.keys = *keys;
        error = QCoro::waitFor(connection.authenticate(m_f.user, credentials));
        QVERIFY2(!error, qPrintable(error.message()));

        auto shell = QCoro::waitFor(connection.openShell());
        QVERIFY2(shell.ok(), qPrintable(shell.error().message()));
        Output out;
        collect(*shell, out);
        auto sftp = QCoro::waitFor(connection.openSftp());
        QVERIFY(!sftp.ok());
        QCOMPARE(sftp.error().kind(), SshError::Kind::Channel);
        QVERIFY2(sftp.error().message().contains(QLatin1String("sftp")),
                 qPrintable(sftp.error().message()));

        (*shell)->write("echo still-$((2+3))-here\n");
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("still-5-here"), 10000);
        auto exec = QCoro::waitFor(connection.exec(QStringLiteral("echo fine")));
        QVERIFY2(exec.ok(), qPrintable(exec.error().message()));
        QCOMPARE(exec->output, QByteArray("fine\n"));
    }

    // The socket's side ends while the channel still holds what the server's
    // window has not taken: all of it still goes out before the end.
    void tunnelSendsEverythingBeforeTheEnd()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        // The reader starts late: the server's window fills up meanwhile.
        auto *command = new SshCommandChannel(connection.get());
        const SshError started =
            QCoro::waitFor(command->start(QStringLiteral("sleep 4; cat > tunnel-end.bin")));
        QVERIFY2(!started, qPrintable(started.message()));
        auto *tunnel = new SshTunnel(command, connection.get());
        QString error;
        const int outer = tunnel->start(&error);
        QVERIFY2(outer >= 0, qPrintable(error));
        const auto closeOuter = qScopeGuard([outer] { ::close(outer); });
        QSignalSpy finished(tunnel, &SshTunnel::finished);

        // Sends until nothing more goes in: the server's window is used up,
        // the tunnel holds its most and the socket buffer is full.
        constexpr qsizetype most = 16 * 1024 * 1024;
        QByteArray data(most, Qt::Uninitialized);
        QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(data.data()), most / 4);
        qsizetype sent = 0;
        QElapsedTimer still;
        still.start();
        while (still.elapsed() < 300 && sent < most) {
            const ssize_t n = ::send(outer, data.constData() + sent, size_t(most - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
                still.restart();
            }
            QTest::qWait(5);
        }
        data.truncate(sent);
        QVERIFY2(tunnel->bytesToChannel() > 0, "the reader started too early");
        ::shutdown(outer, SHUT_WR);
        QVERIFY(finished.wait(20000));
        auto sum = QCoro::waitFor(connection->exec(QStringLiteral("sha256sum < tunnel-end.bin")));
        QVERIFY2(sum.ok(), qPrintable(sum.error().message()));
        QCOMPARE(sum->output.left(64),
                 QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }

    void tunnelHoldsBackTheFasterSide_data()
    {
        QTest::addColumn<bool>("fromServer");
        QTest::newRow("server sends, the socket's reader waits") << true;
        QTest::newRow("socket sends, the server's reader waits") << false;
    }

    // A tunnel through the server's forwarding to a listener of the test:
    // while one end does not read, the tunnel stops taking from the other,
    // and once it reads everything arrives intact; an end closes the other.
    void tunnelHoldsBackTheFasterSide()
    {
        QFETCH(bool, fromServer);
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        SshResult<SshChannel *> channel = QCoro::waitFor(
            connection->openForward(QStringLiteral("127.0.0.1"), listener.serverPort()));
        QVERIFY2(channel, qPrintable(channel.error().message()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 10000);
        std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());
        QVERIFY(peer);
        auto *tunnel = new SshTunnel(*channel, connection.get());
        QString error;
        const int outer = tunnel->start(&error);
        QVERIFY2(outer >= 0, qPrintable(error));
        const auto closeOuter = qScopeGuard([outer] { ::close(outer); });

        // More than every buffer on the way can hold (the loopback TCP buffers
        // grow to several MiB).
        constexpr qsizetype total = 24 * 1024 * 1024;
        QByteArray data(total, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), total / 4);
        QByteArray received;
        qsizetype sent = 0;
        const auto writeOuter = [&] {
            while (sent < total) {
                const ssize_t n =
                    ::send(outer, data.constData() + sent, size_t(total - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
        };
        if (fromServer) {
            peer->write(data);
            // Nobody reads the outer end: what waits in the tunnel stays
            // within a couple of blocks, the rest stays with the server.
            QElapsedTimer waited;
            waited.start();
            qint64 most = 0;
            while (waited.elapsed() < 1500) {
                QTest::qWait(20);
                most = std::max(most, tunnel->bytesToSocket());
            }
            QVERIFY2(most > 0 && most <= 512 * 1024, qPrintable(QString::number(most)));
            QVERIFY(peer->bytesToWrite() > 0);
            char block[65536];
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (;;) {
                        const ssize_t n = ::recv(outer, block, sizeof block, MSG_DONTWAIT);
                        if (n <= 0)
                            break;
                        received.append(block, qsizetype(n));
                    }
                    return received.size() >= total;
                }(),
                60000);
        } else {
            // The peer takes at most 64 KiB until the test reads it.
            peer->setReadBufferSize(64 * 1024);
            QElapsedTimer waited;
            waited.start();
            qint64 most = 0;
            while (waited.elapsed() < 1500) {
                writeOuter();
                QTest::qWait(20);
                most = std::max(most, tunnel->bytesToChannel());
            }
            // At most one block past the limit waits for the channel.
            QVERIFY2(most > 0 && most <= 320 * 1024, qPrintable(QString::number(most)));
            QVERIFY2(sent < total * 2 / 3, qPrintable(QString::number(sent)));
            peer->setReadBufferSize(0);
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    writeOuter();
                    received += peer->readAll();
                    return received.size() >= total;
                }(),
                60000);
        }
        QCOMPARE(received.size(), total);
        QVERIFY(received == data);

        // One side's end ends the other.
        if (fromServer) {
            peer->disconnectFromHost();
            char probe = 0;
            QTRY_VERIFY_WITH_TIMEOUT(::recv(outer, &probe, 1, MSG_DONTWAIT) == 0, 10000);
            // Half closed: the tunnel ends once this side is done too.
            QVERIFY(!tunnel->isFinished());
            ::shutdown(outer, SHUT_RDWR);
        } else {
            ::shutdown(outer, SHUT_RDWR);
            QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(tunnel->isFinished(), 10000);
    }

    void closingTheConnectionEndsChannels()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        auto shell = QCoro::waitFor(connection->openShell());
        QVERIFY2(shell.ok(), qPrintable(shell.error().message()));
        QPointer<SshShellChannel> channel = *shell;
        QSignalSpy closed(channel.data(), &SshChannel::closed);
        QSignalSpy connectionClosed(connection.get(), &SshConnection::closed);
        // A command started now must fail rather than hang.
        auto pending = connection->exec(QStringLiteral("sleep 30"));
        connection->disconnectFromHost();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(connectionClosed.size(), 1);
        auto result = QCoro::waitFor(pending);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind(), SshError::Kind::Socket);
        QVERIFY(!channel->write("late\n"));
    }
};

QTEST_GUILESS_MAIN(TestSshChannels)
#include "test_ssh_channels.moc"
