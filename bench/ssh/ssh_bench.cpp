// SSH layer benchmark: one measured operation per run, against the sshd
// described by the KESTRUN_SSHD_* variables (scripts/fixtures/sshd.sh).
// run_ssh_bench.sh runs it beside the OpenSSH tools and prints ratios.
//
//   ssh_bench sftp-get REMOTE LOCAL
//   ssh_bench sftp-put LOCAL REMOTE
//   ssh_bench shell-cat REMOTE          `cat REMOTE` alone with a pty, like `ssh -tt`
//   ssh_bench exec-round ROUNDS [concurrent|sequential]
//                                       six monitor commands per round, all at
//                                       once or one after another
// The script times whole processes, so both clients pay for start-up,
// connection and login alike; the seconds printed here are for reference.
#include "ssh/sftp_client.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_key_pair.h"
#include "ssh/ssh_shell_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

// The strings carry two layers of quoting: C++ turns \\\" into \", which the remote shell turns
// into a plain quote for awk. In the process count, NR-1 leaves out the header line of ps. The CPU
// command takes the idle share from top and subtracts it from 100, so 97.5 idle prints 2.5%.
const QStringList kMonitorCommands = {
    QStringLiteral("df"),
    QStringLiteral("cat /proc/net/dev"),
    QStringLiteral("top -b -n 1"),
    QStringLiteral("ps -eo state | awk \"/^R/ {running++} /^S/ {sleeping++} /^Z/ {zombie++} END "
                   "{print \\\"Total: \\\" NR-1, \\\"Running: \\\" running, \\\"Sleeping: \\\" "
                   "sleeping, \\\"Zombie: \\\" zombie}\""),
    QStringLiteral("      top -bn1 | grep \"Cpu(s)\" | sed \"s/.*, *\\([0-9.]*\\)%* id.*/\\1/\" | "
                   "awk '{print 100 - $1\"%\"}'\n      "),
    QStringLiteral("free -m"),
};

void report(const char *name, double seconds, qint64 bytes)
{
    std::printf("RESULT %s seconds=%.3f bytes=%lld", name, seconds, static_cast<long long>(bytes));
    if (bytes > 0 && seconds > 0) {
        std::printf(" MiB/s=%.1f", double(bytes) / seconds / 1048576.0);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Gives the process exit code: 0 for success, 1 for a failed operation, 2 for wrong usage. The
// arguments are taken by value because the coroutine reads them after it has been suspended.
QCoro::Task<int> run(QStringList args)
{
    const QString host = qEnvironmentVariable("KESTRUN_SSHD_HOST");
    const quint16 port = quint16(qEnvironmentVariableIntValue("KESTRUN_SSHD_PORT"));
    const QString user = qEnvironmentVariable("KESTRUN_SSHD_USER");
    const QString password = qEnvironmentVariable("KESTRUN_SSHD_PASSWORD");
    // The port reads as 0 when its variable is unset or not a number. Each mode needs at least one
    // argument after its name.
    if (host.isEmpty() || port == 0 || user.isEmpty() || args.size() < 2) {
        std::fprintf(stderr, "usage: ssh_bench MODE ARGS (with KESTRUN_SSHD_* set)\n");
        co_return 2;
    }
    // Only shell-cat reports from this clock, so its seconds include connection and login; the
    // other modes start their own timer later.
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    QTemporaryDir data;
    SshConnection connection;
    // The file is in a new temporary directory, so the run neither reads nor changes the user's
    // own known hosts.
    connection.setKnownHostsFile(data.filePath(QStringLiteral("known_hosts")));
    SshError error = co_await connection.connectToHost(host, port);
    if (!error) {
        // The same key the OpenSSH tools use, so neither side pays for PAM.
        SshCredentials credentials;
        QFile keyFile(qEnvironmentVariable("KESTRUN_SSHD_KEY_RSA_PEM"));
        // The key is optional: if the file cannot be opened or parsed, the password is what
        // remains.
        if (keyFile.open(QIODevice::ReadOnly)) {
            auto keys = SshKeyPair::parse(keyFile.readAll());
            if (keys) {
                credentials.keys = *keys;
            }
        }
        // The coroutine reads the password from the lambda object, not from its own frame. That
        // object is stored in credentials, which lives until authenticate has finished.
        credentials.password = [password]() -> QCoro::Task<std::optional<QString>> {
            co_return password;
        };
        error = co_await connection.authenticate(user, credentials);
    }
    if (error) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error.message()));
        co_return 1;
    }

    const QString mode = args.at(0);
    QElapsedTimer timer;
    if (mode == QLatin1String("sftp-get") || mode == QLatin1String("sftp-put")) {
        // The SFTP session is opened before the timer starts, so the printed seconds cover the
        // transfer and not this set-up.
        auto sftp = co_await connection.openSftp();
        if (!sftp) {
            std::fprintf(stderr, "sftp: %s\n", qPrintable(sftp.error().message()));
            co_return 1;
        }
        const bool get = mode == QLatin1String("sftp-get");
        QFile local(get ? args.value(2) : args.value(1));
        // WriteOnly empties an existing file, so the size read after a download is not that of
        // older content.
        if (!local.open(get ? QIODevice::WriteOnly : QIODevice::ReadOnly)) {
            std::fprintf(stderr, "local file: %s\n", qPrintable(local.errorString()));
            co_return 1;
        }
        const QString remote = get ? args.value(1) : args.value(2);
        timer.start();
        if (get) {
            error = co_await (*sftp)->download(remote, &local);
        } else {
            error = co_await (*sftp)->upload(&local, remote);
        }
        // Closing writes out buffered data, which the size read through a second QFile below
        // depends on.
        local.close();
        if (error) {
            std::fprintf(stderr, "transfer: %s\n", qPrintable(error.message()));
            co_return 1;
        }
        report(get ? "sftp-get" : "sftp-put", timer.elapsed() / 1000.0,
               QFile(get ? args.value(2) : args.value(1)).size());
        co_return 0;
    }

    if (mode == QLatin1String("shell-cat")) {
        // The same remote command and the same kind of shell as `ssh -tt
        // HOST cat FILE`; the output ends when the command does.
        // Counting starts before the command does, so no early chunk is missed.
        QPointer<SshShellChannel> channel = new SshShellChannel(&connection);
        qint64 received = 0;
        QObject::connect(channel, &SshChannel::dataReceived, channel,
                         [&received](const QByteArray &chunk) { received += chunk.size(); });
        const SshPtyRequest pty;
        const QString command = QStringLiteral("cat ") + args.value(1);
        error = co_await channel->open(pty, command);
        // The pointer is tested before the error because the channel may have been deleted during
        // the await; QPointer then reads as null.
        if (!channel) {
            std::fprintf(stderr, "shell: connection closed\n");
            co_return 1;
        }
        if (error) {
            std::fprintf(stderr, "shell: %s\n", qPrintable(error.message()));
            co_return 1;
        }
        // Activity on the connection need not mean that this channel has ended, so both conditions
        // are tested again after each wake-up.
        while (channel && channel->isOpen()) {
            co_await connection.waitForActivity();
        }
        // A channel that has vanished counts as status -1. The result line is still printed, but
        // the process exits with 1.
        const int status = channel ? channel->exitStatus() : -1;
        report("shell-cat", sinceConnect.elapsed() / 1000.0, received);
        co_return status == 0 ? 0 : 1;
    }

    if (mode == QLatin1String("exec-round")) {
        // Text that is not a number converts to 0 and becomes one round, so the median below
        // always has a value.
        const int rounds = std::max(1, args.value(1).toInt());
        const QString how = args.value(2, QStringLiteral("concurrent"));
        if (how != QLatin1String("concurrent") && how != QLatin1String("sequential")) {
            std::fprintf(stderr, "exec-round: concurrent or sequential\n");
            co_return 2;
        }
        const bool together = how == QLatin1String("concurrent");
        QList<double> times;
        for (int r = 0; r < rounds; ++r) {
            timer.start();
            std::vector<QCoro::Task<SshResult<SshExecResult>>> tasks;
            for (const QString &command : kMonitorCommands) {
                // A QCoro task starts running when it is created. In concurrent mode all the
                // commands are therefore under way before the first one is awaited.
                tasks.push_back(connection.exec(command));
                if (!together) {
                    // Waiting here, before the loop creates the next task, is what makes the
                    // commands sequential.
                    auto result = co_await tasks.back();
                    if (!result) {
                        std::fprintf(stderr, "exec: %s\n", qPrintable(result.error().message()));
                        co_return 1;
                    }
                }
            }
            if (together) {
                // Awaited in starting order, which does not slow the round: it lasts until the
                // slowest command is done, whatever the order.
                for (auto &task : tasks) {
                    auto result = co_await task;
                    if (!result) {
                        std::fprintf(stderr, "exec: %s\n", qPrintable(result.error().message()));
                        co_return 1;
                    }
                }
            }
            times << timer.nsecsElapsed() / 1e9;
            report("exec-round", times.last(), 0);
        }
        std::sort(times.begin(), times.end());
        // With an even number of rounds this is the upper middle value: of 4 sorted times, the
        // third.
        report("exec-round-median", times.at(times.size() / 2), 0);
        co_return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
    co_return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Remains 1, a failure, unless the coroutine delivers its own result.
    int code = 1;
    QStringList args = app.arguments().mid(1);
    auto task = run(args);
    QCoro::connect(std::move(task), &app, [&](int result) {
        code = result;
        app.quit();
    });
    // Network events reach the suspended coroutine only while this loop runs. It keeps main's
    // locals alive for the callback, which refers to them.
    app.exec();
    return code;
}
