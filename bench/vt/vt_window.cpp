// The real terminal widget in a window of COLS x ROWS cells, running a local
// command in a pseudo-terminal. Prints the time from the command's start to
// its end, the start-up time to the first painted frame, the frames painted
// while the command ran, how late a 5 ms timer got (a stand-in for how soon
// a key press would be handled) and the resident memory at the end.
//
//   vt_window [--cols 200] [--rows 50] [--hold-ms N] -- command args...

#include "session/local_shell.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times every event the loop dispatches, so a long stall can be traced to
// painting (UpdateRequest), reading the terminal (SockAct) or a timer.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    // Only the outermost dispatch is timed. Events sent from inside a handler pass through here
    // again, and their time belongs to the event that caused them, so nothing is counted twice.
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --m_depth;
            return r;
        }
        QElapsedTimer t;
        t.start();
        // Read before the dispatch, so the event is not touched again once its handler has run.
        const int type = event->type();
        const bool r = QApplication::notify(receiver, event);
        const qint64 us = t.nsecsElapsed() / 1000;
        --m_depth;
        // The first event of a type creates a zeroed entry here.
        auto &s = m_stats[type];
        s.count++;
        s.totalUs += us;
        s.maxUs = std::max(s.maxUs, us);
        return r;
    }
    QString summary() const
    {
        QStringList parts;
        for (auto it = m_stats.cbegin(); it != m_stats.cend(); ++it) {
            // Types with less than 50 ms in total are left out: 100 events of 0.4 ms make 40 ms
            // and do not appear. The count is never zero below, as an entry exists only once an
            // event was recorded.
            if (it->totalUs < 50000)
                continue;
            parts << QStringLiteral("%1:n=%2,avg=%3ms,max=%4ms")
                         .arg(eventName(it.key()))
                         .arg(it->count)
                         .arg(it->totalUs / 1000.0 / it->count, 0, 'f', 2)
                         .arg(it->maxUs / 1000.0, 0, 'f', 1);
        }
        return parts.join(QLatin1Char(' '));
    }

private:
    static QString eventName(int type)
    {
        switch (type) {
        case QEvent::SockAct:
            return QStringLiteral("read");
        case QEvent::UpdateRequest:
            return QStringLiteral("paint");
        case QEvent::Timer:
            return QStringLiteral("timer");
        case QEvent::MetaCall:
            return QStringLiteral("queued");
        default:
            return QString::number(type);
        }
    }
    struct Stat
    {
        long count = 0;
        qint64 totalUs = 0;
        qint64 maxUs = 0;
    };
    QMap<int, Stat> m_stats;
    // Number of notify calls now on the stack; zero between events.
    int m_depth = 0;
};

// Returns -1 if the file cannot be read or has no VmRSS line, which tells a failed reading from a
// real size.
long residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Skips the six characters of the label, then takes the number before the unit: "VmRSS:
        // 51200 kB" gives 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // Started before the application object exists, so the first-frame time includes the start-up
    // of Qt.
    QElapsedTimer sinceStart;
    sinceStart.start();
    TimedApplication app(argc, argv);

    int cols = 200;
    int rows = 50;
    int holdMs = 0;
    QStringList command;
    const QStringList args = app.arguments().mid(1);
    // Options are read up to "--" and unknown ones are skipped. An option's value is consumed by
    // ++i, so "--cols 120 -- seq 5" sets 120 columns and leaves "seq 5" as the command.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--cols") && i + 1 < args.size())
            cols = args[++i].toInt();
        else if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == QLatin1String("--hold-ms") && i + 1 < args.size())
            holdMs = args[++i].toInt();
        else if (args[i] == QLatin1String("--")) {
            // Everything after the separator belongs to the command, even words that look like
            // options of this program.
            command = args.mid(i + 1);
            break;
        }
    }
    // Empty when "--" is absent or comes last. Leaving here also guarantees that takeFirst below
    // has an element.
    if (command.isEmpty()) {
        std::fprintf(stderr, "usage: vt_window [--cols N] [--rows N] -- command args...\n");
        return 2;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("kestrun-bench"));
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(0x14, 0x17, 0x18));
    window.setPalette(pal);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    TerminalModel model;
    auto *term = new TerminalWidget(&model, &window);
    layout->addWidget(term);
    const QSizeF cell = term->cellSize();
    const QMargins pad = term->padding();
    // The cell size can be fractional and int() cuts the fraction off, so one pixel is added to
    // keep the last column and row whole: 200 cells of 8.403 plus 8 of padding make 1688.6, which
    // becomes 1689.
    window.resize(int(pad.left() + pad.right() + cols * cell.width()) + 1,
                  int(pad.top() + pad.bottom() + rows * cell.height()) + 1);

    // Stays -1 until the first frame is painted, so later frames do not change it.
    qint64 firstFrameMs = -1;
    long frames = 0;
    QObject::connect(term, &TerminalWidget::framePainted, [&] {
        if (firstFrameMs < 0)
            firstFrameMs = sinceStart.elapsed();
        ++frames;
    });

    // Loop responsiveness: how late a 5 ms timer fires while output floods in.
    std::vector<qint64> lateness;
    QElapsedTimer tick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The first timeout has no earlier one to compare with and only starts the clock. After
        // that a gap of 17.8 ms is cut to 17 and recorded as 12 ms late; an early firing counts as
        // 0.
        if (tick.isValid())
            lateness.push_back(std::max<qint64>(0, tick.nsecsElapsed() / 1000000 - 5));
        tick.restart();
    });

    window.show();
    term->setFocus();

    // Declared after the model it points to, so it is destroyed first.
    LocalShell shell(&model);
    QElapsedTimer run;
    long framesAtStart = 0;
    QObject::connect(&shell, &LocalShell::finished, [&](int code) {
        // The run time is taken first and the probe stopped next, so neither the sorting nor the
        // hold period enters the figures.
        const double seconds = run.nsecsElapsed() / 1e9;
        probe.stop();
        std::sort(lateness.begin(), lateness.end());
        const qint64 worst = lateness.empty() ? 0 : lateness.back();
        // With 250 samples this is index 247. Integer division keeps the index below the size for
        // any list that is not empty.
        const qint64 p99 = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
        // The handler's own values are copied, because it has returned when this fires; the
        // references lead to locals of main, which live until the event loop ends. Frames and
        // memory are read after the hold, so frames painted during it count as well.
        QTimer::singleShot(holdMs, &app, [&, seconds, code, worst, p99] {
            std::printf("kestrun  cols=%d rows=%d  run %.3f s  exit %d  first-frame %lld ms  "
                        "frames %ld  timer-late p99 %lld ms max %lld ms  rss %ld KiB  "
                        "scrollback %d lines\n  events: %s\n",
                        model.cols(), model.rows(), seconds, code, firstFrameMs,
                        frames - framesAtStart, p99, worst, residentKiB(), model.scrollbackCount(),
                        qPrintable(app.summary()));
            std::fflush(stdout);
            app.quit();
        });
    });

    QString error;
    const QString program = command.takeFirst();
    // A zero timer runs once the event loop is going, which app.exit and app.quit need to take
    // effect.
    QTimer::singleShot(0, &app, [&] {
        framesAtStart = frames;
        // Started before the shell, so creating the process is part of the run time.
        run.start();
        probe.start();
        if (!shell.start(program, command, &error)) {
            std::fprintf(stderr, "cannot start: %s\n", qPrintable(error));
            app.exit(1);
        }
    });
    // Gives 0 after a finished run, whatever the command's own exit code was, and 1 if the command
    // could not be started.
    return app.exec();
}
