// One folder upload through a real session (FileTransfers::upLoadFolder: the
// tree read here, folders made level by level, many files in flight over
// SFTP), timed from the call to the last file renamed into place, with the
// process's resident memory sampled every 5 ms. Prints one line:
// "seconds=… peak_mib_above_idle=…".
//
//   bench_folder_upload HOST PORT USER PASSWORD LOCAL_FOLDER REMOTE_PARENT
//
// run_folder_upload_bench.sh runs it beside scp -r, sftp put -r and
// tar c | ssh … tar x.

#include "async/start_owned.h"
#include "core/ssh_account.h"
#include "session/file_transfers.h"
#include "session/my_term.h"
#include "ssh/sftp_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

namespace {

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
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD LOCAL_FOLDER REMOTE_PARENT\n",
                     argv[0]);
        return 2;
    }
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
    QObject::connect(term->fileTransfers(), &FileTransfers::uploadFinished,
                     [&](const QStringList &uploaded, const QStringList &failed) {
                         const double seconds = double(clock.nsecsElapsed()) / 1e9;
                         peak = std::max(peak, residentKiB());
                         if (uploaded.size() == 1 && failed.isEmpty()) {
                             std::printf("seconds=%.3f peak_mib_above_idle=%.1f\n", seconds,
                                         double(peak - idle) / 1024.0);
                             status = 0;
                         }
                         app.quit();
                     });
    QObject::connect(term->fileTransfers(), &FileTransfers::transferFailed,
                     [&](const QString &title, const QString &reason) {
                         std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(reason));
                     });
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
        startOwned(term, term->fileTransfers()->upLoadFolder(args[5], args[6]),
                   QStringLiteral("bench folder upload"));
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
