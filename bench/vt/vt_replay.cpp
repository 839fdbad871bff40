// Feeds terminal output straight into the model, with no window and no
// painting, and prints its throughput. Without file arguments it replays the
// two standard workloads (the output of `seq 1 10000000` and 100 MiB of
// coloured text); `--generate FILE MIB` writes the coloured workload to a file
// so the window benchmark and the reference terminals `cat` the same bytes.

#include "vt/terminal_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray seqOutput(int last)
{
    QByteArray out;
    out.reserve(qsizetype(last) * 9);
    char buf[16];
    for (int i = 1; i <= last; ++i) {
        const int n = std::snprintf(buf, sizeof buf, "%d\r\n", i);
        out.append(buf, n);
    }
    return out;
}

// Lines of words in basic colours, 256 colours and bold, ending with a reset,
// about 100 bytes each. `lf` is the line end as the terminal receives it.
QByteArray colouredText(qint64 bytes, const char *lf)
{
    static const char *words[] = {"alpha",   "bravo", "charlie", "delta", "echo",
                                  "foxtrot", "golf",  "hotel",   "india", "juliet"};
    QByteArray out;
    out.reserve(bytes + 256);
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    char buf[64];
    while (out.size() < bytes) {
        for (int w = 0; w < 8; ++w) {
            const unsigned kind = next() % 3;
            int n = 0;
            if (kind == 0)
                n = std::snprintf(buf, sizeof buf, "\x1b[%um", 31 + next() % 7);
            else if (kind == 1)
                n = std::snprintf(buf, sizeof buf, "\x1b[38;5;%um", next() % 256);
            else
                n = std::snprintf(buf, sizeof buf, "\x1b[1;%um", 91 + next() % 7);
            out.append(buf, n);
            out.append(words[next() % 10]);
            out.append(' ');
        }
        out.append("\x1b[0m");
        out.append(lf);
    }
    out.truncate(bytes);
    return out;
}

bool g_fastPath = true;

double replay(const QByteArray &data, int cols, int rows)
{
    TerminalModel model(cols, rows);
    model.setTextFastPath(g_fastPath);
    model.setOutputHandler([](const QByteArray &) {});
    constexpr qsizetype chunk = 64 * 1024;
    QElapsedTimer t;
    t.start();
    for (qsizetype at = 0; at < data.size(); at += chunk) {
        model.write(
            QByteArray::fromRawData(data.constData() + at, std::min(chunk, data.size() - at)));
        model.takeDamage();
    }
    return t.nsecsElapsed() / 1e9;
}

void report(const char *name, const QByteArray &data, int repeats)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i)
        times.push_back(replay(data, 200, 50));
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double mib = data.size() / (1024.0 * 1024.0);
    std::printf(
        "model %-8s %8.1f MiB  median %6.3f s  %7.1f MiB/s  (min %.3f s, %d runs, 200x50)\n", name,
        mib, median, mib / median, times.front(), repeats);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // --slow: every character through the one-by-one path, for comparison.
    if (args.removeAll(QStringLiteral("--slow")) > 0)
        g_fastPath = false;
    const bool onlySeq = args.removeAll(QStringLiteral("--seq")) > 0;
    const bool onlyColour = args.removeAll(QStringLiteral("--colour")) > 0;
    if (args.size() == 3 && args[0] == QLatin1String("--generate")) {
        QFile f(args[1]);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
            return 1;
        }
        f.write(colouredText(args[2].toLongLong() * 1024 * 1024, "\n"));
        return 0;
    }
    if (args.isEmpty()) {
        if (!onlyColour)
            report(g_fastPath ? "seq" : "seq/slow", seqOutput(10000000), 3);
        if (!onlySeq)
            report(g_fastPath ? "colour" : "colour/slow", colouredText(100ll * 1024 * 1024, "\r\n"),
                   3);
        return 0;
    }
    for (const QString &path : args) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        report(qPrintable(QFileInfo(path).fileName()), f.readAll(), 3);
    }
    return 0;
}
