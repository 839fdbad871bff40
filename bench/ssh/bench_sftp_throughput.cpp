// SFTP throughput benchmark: one transfer through SftpClient per run against
// the sshd described by the KESTRUN_SSHD_* variables (scripts/fixtures/sshd.sh),
// while a 1 ms timer measures how late the event loop answers. The script
// run_sftp_bench.sh runs it interleaved with OpenSSH's sftp and prints the
// medians and ratios.
//
//   bench_sftp_throughput get REMOTE LOCAL
//   bench_sftp_throughput put LOCAL REMOTE
//
// Prints one line:
//   RESULT get seconds=… bytes=… MiB/s=… loop_p50_ms=… loop_p99_ms=… loop_max_ms=…
//          busy_p99_ms=… busy_max_ms=… ticks=…
#include "ssh/sftp_client.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_key_pair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double quantileOf(std::vector<double> &values, double q)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(q * double(values.size())));
    return std::max(0.0, values[index]);
}

// Re-arms a 1 ms single-shot timer and records how much later than asked it
// fires: whatever the transfer does in one go on the loop shows up here. On a
// loaded machine the scheduler adds its own delays, so the CPU time the loop
// spent between arming and firing is kept too: that part is ours alone.
class LoopLatencyProbe : public QObject
{
public:
    void start()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_lateness.push_back(double(m_armed.nsecsElapsed()) / 1e6 - 1.0);
            m_busy.push_back(threadCpuMs() - m_armedCpu);
            arm();
        });
        arm();
    }
    void stop() { m_timer.stop(); }

    // Lateness in milliseconds at quantile q (0…1; 1 is the worst).
    double quantile(double q) { return quantileOf(m_lateness, q); }
    // The loop's own CPU time between arming and firing, at quantile q.
    double busyQuantile(double q) { return quantileOf(m_busy, q); }
    size_t ticks() const { return m_lateness.size(); }

private:
    void arm()
    {
        m_armed.start();
        m_armedCpu = threadCpuMs();
        m_timer.start(1);
    }

    QTimer m_timer;
    QElapsedTimer m_armed;
    double m_armedCpu = 0.0;
    std::vector<double> m_lateness;
    std::vector<double> m_busy;
};

QCoro::Task<int> run(QStringList args)
{
    const QString host = qEnvironmentVariable("KESTRUN_SSHD_HOST");
    const quint16 port = quint16(qEnvironmentVariableIntValue("KESTRUN_SSHD_PORT"));
    const QString user = qEnvironmentVariable("KESTRUN_SSHD_USER");
    const bool get = args.value(0) == QLatin1String("get");
    if (host.isEmpty() || port == 0 || user.isEmpty() || args.size() != 3 ||
        (!get && args.value(0) != QLatin1String("put"))) {
        std::fprintf(stderr, "usage: bench_sftp_throughput get REMOTE LOCAL | put LOCAL REMOTE "
                             "(with KESTRUN_SSHD_* set)\n");
        co_return 2;
    }
    QTemporaryDir data;
    SshConnection connection;
    connection.setKnownHostsFile(data.filePath(QStringLiteral("known_hosts")));
    SshError error = co_await connection.connectToHost(host, port);
    if (!error) {
        // The key the OpenSSH side uses too, so neither pays for PAM.
        SshCredentials credentials;
        QFile keyFile(qEnvironmentVariable("KESTRUN_SSHD_KEY_RSA_PEM"));
        if (keyFile.open(QIODevice::ReadOnly)) {
            auto keys = SshKeyPair::parse(keyFile.readAll());
            if (keys) {
                credentials.keys = *keys;
            }
        }
        error = co_await connection.authenticate(user, credentials);
    }
    if (error) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error.message()));
        co_return 1;
    }
    auto sftp = co_await connection.openSftp();
    if (!sftp) {
        std::fprintf(stderr, "sftp: %s\n", qPrintable(sftp.error().message()));
        co_return 1;
    }
    const QString localPath = get ? args.value(2) : args.value(1);
    const QString remotePath = get ? args.value(1) : args.value(2);
    QFile local(localPath);
    if (!local.open(get ? QIODevice::WriteOnly : QIODevice::ReadOnly)) {
        std::fprintf(stderr, "local file: %s\n", qPrintable(local.errorString()));
        co_return 1;
    }
    LoopLatencyProbe probe;
    probe.start();
    QElapsedTimer timer;
    timer.start();
    if (get) {
        error = co_await (*sftp)->download(remotePath, &local);
    } else {
        error = co_await (*sftp)->upload(&local, remotePath);
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    probe.stop();
    local.close();
    if (error) {
        std::fprintf(stderr, "transfer: %s\n", qPrintable(error.message()));
        co_return 1;
    }
    const qint64 bytes = QFile(localPath).size();
    std::printf("RESULT %s seconds=%.3f bytes=%lld MiB/s=%.1f loop_p50_ms=%.2f loop_p99_ms=%.2f "
                "loop_max_ms=%.2f busy_p99_ms=%.2f busy_max_ms=%.2f ticks=%zu\n",
                get ? "get" : "put", seconds, static_cast<long long>(bytes),
                double(bytes) / seconds / 1048576.0, probe.quantile(0.5), probe.quantile(0.99),
                probe.quantile(1.0), probe.busyQuantile(0.99), probe.busyQuantile(1.0),
                probe.ticks());
    std::fflush(stdout);
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int code = 1;
    auto task = run(app.arguments().mid(1));
    QCoro::connect(std::move(task), &app, [&](int result) {
        code = result;
        app.quit();
    });
    app.exec();
    return code;
}
