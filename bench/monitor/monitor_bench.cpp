// Server monitor cost benchmark: one SSH "tab" (an idle pty shell plus the
// server monitor every 2 s) against the sshd described by the KESTRUN_SSHD_*
// variables, until killed. run_monitor_bench.sh measures its CPU and that of
// the sshd process tree serving it.
//
//   monitor_bench loop         the monitor's commands from one long-lived loop
//   monitor_bench per-command  each command on a command channel of its own
#include "session/server_monitor.h"
#include "session/term_info.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_key_pair.h"
#include "ssh/ssh_shell_channel.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

QCoro::Task<std::optional<QByteArray>> runOn(QPointer<SshConnection> client, QString command,
                                             SshExecLimits limits)
{
    if (!client)
        co_return std::nullopt;
    const SshResult<SshExecResult> result = co_await client->exec(command, limits);
    if (!result)
        co_return std::nullopt;
    co_return result->output;
}

QCoro::Task<int> run(QString mode)
{
    const QString host = qEnvironmentVariable("KESTRUN_SSHD_HOST");
    const quint16 port = quint16(qEnvironmentVariableIntValue("KESTRUN_SSHD_PORT"));
    const QString user = qEnvironmentVariable("KESTRUN_SSHD_USER");
    if (host.isEmpty() || port == 0 || user.isEmpty() ||
        (mode != QLatin1String("loop") && mode != QLatin1String("per-command"))) {
        std::fprintf(stderr, "usage: monitor_bench loop|per-command (with KESTRUN_SSHD_* set)\n");
        co_return 2;
    }
    static QTemporaryDir data;
    static SshConnection connection;
    connection.setKnownHostsFile(data.filePath(QStringLiteral("known_hosts")));
    SshError error = co_await connection.connectToHost(host, port);
    if (!error) {
        // A key, as the OpenSSH client of the comparison uses.
        SshCredentials credentials;
        QFile keyFile(qEnvironmentVariable("KESTRUN_SSHD_KEY_RSA_PEM"));
        if (keyFile.open(QIODevice::ReadOnly)) {
            if (auto keys = SshKeyPair::parse(keyFile.readAll()))
                credentials.keys = *keys;
        }
        const QString password = qEnvironmentVariable("KESTRUN_SSHD_PASSWORD");
        credentials.password = [password]() -> QCoro::Task<std::optional<QString>> {
            co_return password;
        };
        error = co_await connection.authenticate(user, credentials);
    }
    if (error) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error.message()));
        co_return 1;
    }
    SshResult<SshShellChannel *> shell = co_await connection.openShell();
    if (!shell) {
        std::fprintf(stderr, "shell: %s\n", qPrintable(shell.error().message()));
        co_return 1;
    }
    static TermInfo info;
    QPointer<SshConnection> client(&connection);
    auto *monitor = new ServerMonitor(
        &info,
        [client](QString command, SshExecLimits limits) {
            return runOn(client, std::move(command), limits);
        },
        [] { return true; }, &connection);
    if (mode == QLatin1String("loop"))
        monitor->useLoop([client] { return client.data(); });
    // As a session does: one cycle at once, then one every 2 s.
    auto *timer = new QTimer(monitor);
    timer->setInterval(2000);
    QObject::connect(timer, &QTimer::timeout, monitor,
                     [monitor] { QCoro::connect(monitor->getSystemInfo(), monitor, [] {}); });
    QCoro::connect(monitor->getSystemInfo(), monitor, [] {});
    timer->start();
    QObject::connect(&info, &TermInfo::changed, monitor, [] {
        static bool announced = false;
        if (!announced && info.parsedData().init) {
            announced = true;
            std::printf("READY\n");
            std::fflush(stdout);
        }
    });
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QCoro::connect(run(mode), &app, [](int code) {
        if (code != 0)
            QCoreApplication::exit(code);
    });
    return app.exec();
}
