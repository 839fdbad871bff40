// ZMODEM transfers through a real SSH session (MyTerm: shell channel,
// multiplexer, engine, the file pickers answered with the given paths), one
// after the other in one login. Each job is timed from the command typed
// into the shell to the end of the exchange; prints one line per job:
// "job=down name=… seconds=… ok=1".
//
//   bench_zmodem HOST PORT USER PASSWORD REMOTE_DIR LOCAL_DIR BLOCK JOB...
//
// JOB is down:NAME (sz NAME in REMOTE_DIR, stored in LOCAL_DIR) or up:NAME
// (rz in REMOTE_DIR, sending LOCAL_DIR/NAME). BLOCK is 1024 or 8192: the
// sub-packet size of both ends (sz gets -8 for 8192).

#include "core/file_pick_prompt.h"
#include "core/folder_pick_prompt.h"
#include "core/shell_quote.h"
#include "core/ssh_account.h"
#include "session/my_term.h"
#include "test_prompts.h"
#include "vt/terminal_model.h"
#include "zmodem/zmodem_mux.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

namespace {

QCoro::Task<QString> answerFolder(QString folder)
{
    co_return folder;
}

QCoro::Task<QStringList> answerFiles(QStringList files)
{
    co_return files;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 9) {
        std::fprintf(stderr,
                     "usage: %s HOST PORT USER PASSWORD REMOTE_DIR LOCAL_DIR BLOCK JOB...\n",
                     argv[0]);
        return 2;
    }
    const QString remoteDir = args[5];
    const QString localDir = args[6];
    const int block = args[7].toInt();
    const QStringList jobs = args.mid(8);
    ZmodemMux::setDefaultBlockSize(block);
    QString upName;
    TestPrompts::take().onFolderPick = [&](QString) { return answerFolder(localDir); };
    TestPrompts::take().onFilePick = [&](QString) {
        return answerFiles({localDir + "/" + upName});
    };

    auto account = SSHAccount::create(args[1], args[2].toInt(), args[3]);
    account->password = args[4];
    MyTerm::setMonitorInterval(std::chrono::hours(1));
    auto *term = new MyTerm(account, QStringLiteral("bench"), false, nullptr, &app);

    int status = 0;
    int next = 0;
    int marker = 0;
    bool waitingShell = false;
    QElapsedTimer clock;
    QString current;
    auto type = [&](const QString &command) { term->terminal()->sendText(command + "\r"); };
    std::function<void()> startNext;
    // The shell has answered: the next job starts. The question is typed
    // the instant the exchange ends (the mux holds it until the shell
    // speaks again); should it still be lost, it is asked again after a
    // while and the screen can be shown (BENCH_SHOW_SCREEN).
    QElapsedTimer asked;
    auto askShell = [&] {
        waitingShell = true;
        asked.start();
        type(QStringLiteral("echo ready-$((%1+1))").arg(marker));
    };
    startNext = [&] {
        if (next >= jobs.size()) {
            app.quit();
            return;
        }
        current = jobs[next++];
        const QString kind = current.section(':', 0, 0);
        const QString name = current.section(':', 1);
        clock.start();
        if (kind == QLatin1String("down")) {
            type(QStringLiteral("sz %1%2").arg(block >= 8192 ? "-8 " : "", shellQuote(name)));
        } else {
            upName = name;
            type(QStringLiteral("rm -f %1; rz").arg(shellQuote(name)));
        }
    };
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!waitingShell)
            return;
        if (!term->terminal()->allText().contains(QStringLiteral("ready-%1").arg(marker + 1))) {
            if (asked.elapsed() > 2000) {
                std::fprintf(stderr, "the shell did not answer after %s; asking again\n",
                             qPrintable(current));
                if (qEnvironmentVariableIsSet("BENCH_SHOW_SCREEN"))
                    std::fprintf(stderr, "screen: [%s]\n",
                                 qPrintable(term->terminal()->allText().right(300)));
                askShell();
            }
            return;
        }
        ++marker;
        waitingShell = false;
        startNext();
    });
    QObject::connect(term, &MyTerm::zmodemTransferActiveChanged, [&](bool active) {
        if (active)
            return;
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        std::printf("job=%s name=%s seconds=%.3f\n", qPrintable(current.section(':', 0, 0)),
                    qPrintable(current.section(':', 1)), seconds);
        std::fflush(stdout);
        askShell();
    });
    QTimer ready;
    ready.setInterval(20);
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!term->connected() || !term->zmodemMux())
            return;
        ready.stop();
        type("cd " + shellQuote(remoteDir) + " && stty -echoctl");
        askShell();
        poll.start();
    });
    ready.start();
    QTimer::singleShot(std::chrono::minutes(60), &app, [&] {
        std::fprintf(stderr, "timed out at %s\n", qPrintable(current));
        status = 1;
        app.quit();
    });
    app.exec();
    delete term;
    return status;
}
