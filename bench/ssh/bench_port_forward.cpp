// Holds one local port forward open over Kestrun's SSH layer for
// run_forward_bench.sh: logs in to the fixture sshd (the RSA key the OpenSSH
// side uses too), listens on a free loopback port forwarding to
// 127.0.0.1:TARGET_PORT, prints "listening PORT" and serves until its
// standard input closes; then prints the forward's totals.
#include "core/port_forward_rule.h"
#include "ssh/port_forward.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_key_pair.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

namespace {

// The result becomes the exit code: 2 for missing settings or a zero port, 1 if connecting,
// logging in or listening fails, 0 once standard input ends. As a coroutine it leaves the event
// loop free to serve the forward while it waits.
QCoro::Task<int> run(quint16 targetPort)
{
    const QString host = qEnvironmentVariable("KESTRUN_SSHD_HOST");
    const quint16 port = quint16(qEnvironmentVariableIntValue("KESTRUN_SSHD_PORT"));
    const QString user = qEnvironmentVariable("KESTRUN_SSHD_USER");
    if (host.isEmpty() || port == 0 || user.isEmpty() || targetPort == 0) {
        std::fprintf(stderr, "usage: bench_port_forward TARGET_PORT (with KESTRUN_SSHD_* set)\n");
        co_return 2;
    }
    QTemporaryDir data;
    SshConnection connection;
    // A known_hosts file in the temporary directory keeps the user's own file out of the
    // benchmark.
    connection.setKnownHostsFile(data.filePath(QStringLiteral("known_hosts")));
    SshError error = co_await connection.connectToHost(host, port);
    if (!error) {
        SshCredentials credentials;
        QFile keyFile(qEnvironmentVariable("KESTRUN_SSHD_KEY_RSA_PEM"));
        if (keyFile.open(QIODevice::ReadOnly)) {
            auto keys = SshKeyPair::parse(keyFile.readAll());
            if (keys)
                credentials.keys = *keys;
        }
        error = co_await connection.authenticate(user, credentials);
    }
    if (error) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error.message()));
        co_return 1;
    }
    PortForward forward(
        *PortForwardRule::parse(QStringLiteral("L 0:127.0.0.1:%1").arg(targetPort)));
    forward.start(&connection);
    if (forward.state() != PortForward::State::Listening) {
        std::fprintf(stderr, "forward: %s\n", qPrintable(forward.error()));
        co_return 1;
    }
    std::printf("listening %u\n", unsigned(forward.listenPort()));
    // Standard output into a pipe is buffered in blocks, so without the flush a waiting script
    // would not see the port.
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    for (;;) {
        co_await qCoro(&input, &QSocketNotifier::activated);
        char byte;
        // Input bytes are discarded; only end of file (0) or an error (-1) ends the loop. One byte
        // per turn is enough, because the notifier fires again while more is waiting.
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            break;
    }
    std::printf("connections=%d sent=%llu received=%llu\n", forward.totalConnections(),
                static_cast<unsigned long long>(forward.bytesSent()),
                static_cast<unsigned long long>(forward.bytesReceived()));
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int code = 1;
    auto task = run(quint16(app.arguments().value(1).toUInt()));
    QCoro::connect(std::move(task), &app, [&](int result) {
        code = result;
        app.quit();
    });
    app.exec();
    return code;
}
