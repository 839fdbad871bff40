// One folder download through a real session (MyTerm::downFolder: the
// server's tar streamed over one channel, then unpacked), timed from the call to
// the unpacked folder, with the process's resident memory sampled every
// 5 ms. Prints one line: "seconds=… peak_mib_above_idle=…".
//
//   bench_folder_download HOST PORT USER PASSWORD REMOTE_FOLDER DOWNLOAD_DIR [--sftp-walk]
//
// --sftp-walk: as on a server without tar (the pack command finds none), so
// the folder comes over SFTP alone.
//
// run_folder_bench.sh runs it beside scp -r, sftp -r and ssh … tar c | tar x.

#include "async/start_owned.h"
#include "core/ssh_account.h"
#include "platform/file_manager.h"
#include "session/file_transfers.h"
#include "session/my_term.h"
#include "ssh/sftp_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

namespace {

// Resident set size in KiB, from /proc.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7 && !(args.size() == 8 && args[7] == QLatin1String("--sftp-walk"))) {
        std::fprintf(stderr,
                     "usage: %s HOST PORT USER PASSWORD REMOTE_FOLDER DOWNLOAD_DIR [--sftp-walk]\n",
                     argv[0]);
        return 2;
    }
    if (args.size() == 8)
        FileTransfers::setPackCommand(
            QStringLiteral("PATH=/nonexistent; export PATH; exec tar cf - -- x"));
    qputenv("KESTRUN_DOWNLOAD_DIR", args[6].toUtf8());
    FileManager::setHandler([](const QString &) {});

    auto account = SSHAccount::create(args[1], args[2].toInt(), args[3]);
    account->password = args[4];
    MyTerm::setMonitorInterval(std::chrono::hours(1));
    auto *term = new MyTerm(account, QStringLiteral("bench"), false, nullptr, &app);

    int status = 1;
    qint64 idle = 0;
    qint64 peak = 0;
    QElapsedTimer clock;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKiB()); });
    QObject::connect(term->fileTransfers(), &FileTransfers::downloadFinished, [&] {
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        peak = std::max(peak, residentKiB());
        std::printf("seconds=%.3f peak_mib_above_idle=%.1f\n", seconds,
                    double(peak - idle) / 1024.0);
        status = 0;
        app.quit();
    });
    QObject::connect(term->fileTransfers(), &FileTransfers::transferFailed,
                     [&](const QString &title, const QString &reason) {
                         std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(reason));
                         app.quit();
                     });
    // Starts once the shell and SFTP are open.
    QTimer ready;
    ready.setInterval(20);
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!term->connected() || !term->sshFtp())
            return;
        ready.stop();
        idle = residentKiB();
        peak = idle;
        sampler.start();
        clock.start();
        startOwned(term, term->downFolder(args[5]), QStringLiteral("bench folder download"));
    });
    ready.start();
    QTimer::singleShot(std::chrono::minutes(10), &app, [&] {
        std::fprintf(stderr, "timed out\n");
        app.quit();
    });
    app.exec();
    delete term;
    return status;
}
