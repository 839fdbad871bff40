// How long the host store takes with 10,000 saved hosts: one storageAccount
// (which writes the whole collection) and the load at start (onInit), each
// the median of several runs, with where the time goes.
//
//   bench_store [hosts] [runs]
#include "core/host_storage.h"
#include "core/uuid.h"
#include "platform/key_value_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// Wall-clock and CPU-time figures of one measured step; the machine is
// shared, so the CPU time (this process only) is the steadier figure.
struct Figures
{
    double wallMedian = 0;
    // The fastest run is the one least disturbed by other load on the machine.
    double wallMin = 0;
    double cpuMedian = 0;
};

// This clock adds up the CPU time of all threads of the process, so work that a step hands to
// another thread is counted too.
double cpuNowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs the body and takes the element at size / 2 as the median: index 7 of 15 runs. Wall and CPU
// times are sorted separately, so the two medians may come from different runs. At least one run
// is required, since the results are indexed without a check for empty.
Figures measure(int runs, const std::function<void()> &body)
{
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        const double c0 = cpuNowMs();
        t.start();
        body();
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuNowMs() - c0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], wall.front(), cpu[cpu.size() / 2]};
}

// A goal of 0 means that none is printed. Otherwise the wall median has to be strictly below the
// goal to count as "ok".
void print(const char *label, const Figures &f, double goalMs = 0)
{
    std::printf("%-34s %8.2f ms wall (min %7.2f)  %8.2f ms cpu", label, f.wallMedian, f.wallMin,
                f.cpuMedian);
    if (goalMs > 0)
        std::printf("   goal < %3.0f ms: %s", goalMs, f.wallMedian < goalMs ? "ok" : "MISSED");
    std::printf("\n");
}

QString cpuModel()
{
    QFile f("/proc/cpuinfo");
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : f.readAll().split('\n')) {
            // The line reads "model name", a tab, a colon, a space and the value, so the value
            // starts two characters after the colon. Where no such line exists, the architecture
            // name is returned instead.
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 2));
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

QList<SSHAccountPtr> makeHosts(int count, const QStringList &groups)
{
    QList<SSHAccountPtr> hosts;
    hosts.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The host number is spread over the last three address parts, which keeps addresses
        // distinct: i = 70000 gives 1, 273 % 256 = 17 and 112, so 127.1.17.112. The ports cycle
        // through 22, 23 and 24.
        auto h = SSHAccount::create(
            QStringLiteral("127.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256),
            22 + i % 3, QStringLiteral("deploy"));
        // The non-ASCII text makes the JSON steps handle multi-byte UTF-8 as well.
        h->password = QStringLiteral("P@ssw0rd-%1-很安全").arg(i);
        h->name = QStringLiteral("web-server-%1 生产").arg(i);
        h->remark = QStringLiteral("rack %1, owner ops team").arg(i % 40);
        h->group = groups[i % groups.size()];
        h->keyPath = QString();
        h->lastTime = LocalDateTime::now();
        h->timestamp = 1715000000000 + i;
        h->version = i % 7;
        h->syncStatus = i % 2;
        hosts.append(h);
    }
    return hosts;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 15;
    QLoggingCategory::setFilterRules(QStringLiteral("kestrun.*.info=false"));

    QTemporaryDir dir;
    const QString path = dir.filePath("kestrun.db");
    QStringList groups;
    for (int i = 0; i < 12; ++i)
        groups << Uuid::create();
    const QList<SSHAccountPtr> hosts = makeHosts(count, groups);

    // The stored collection, written once the way saveAllHosts writes it.
    std::string json = "[";
    for (const auto &h : hosts) {
        // A size above 1 means that a host already follows the opening bracket, so a comma is due.
        if (json.size() > 1)
            json.push_back(',');
        h->appendJson(json);
    }
    json.push_back(']');
    {
        // The inner scope destroys this store before the measurements open the same file.
        KeyValueStore box;
        if (!box.open(path) ||
            !box.setTextUtf8("hosts", QByteArrayView(json.data(), qsizetype(json.size())))) {
            std::fprintf(stderr, "cannot prepare the store\n");
            return 1;
        }
    }

    std::printf("machine: %s, %d cores, Qt %s\n", qPrintable(cpuModel()),
                QThread::idealThreadCount(), qVersion());
    std::printf("hosts: %d, stored JSON %.2f MiB, %d runs (median)\n\n", count,
                double(json.size()) / 1048576.0, runs);

    // Load at start.
    const Figures load = measure(runs, [&] {
        // A new HostStorage in each run makes onInit() load from the file again. Its destruction
        // falls inside the timing too.
        HostStorage storage(path);
        storage.onInit();
        if (storage.hosts().size() != count)
            std::abort();
    });
    // Its parts.
    KeyValueStore box;
    box.open(path);
    QByteArray stored;
    // The three parts feed one another: this fills stored, the parse turns stored into tree, and
    // the build reads tree. Their order has to stay.
    const Figures read = measure(runs, [&] { box.readTextUtf8("hosts", &stored); });
    nlohmann::ordered_json tree;
    const Figures parse = measure(runs, [&] {
        tree =
            nlohmann::ordered_json::parse(stored.constData(), stored.constData() + stored.size());
    });
    const Figures build = measure(runs, [&] {
        QList<SSHAccountPtr> list;
        list.reserve(count);
        for (const auto &element : tree)
            list.append(SSHAccount::fromJson(element));
    });

    // One save.
    HostStorage storage(path);
    storage.onInit();
    int edit = 0;
    const Figures save = measure(runs, [&] {
        // Steps of 37 spread the edits over the collection: hosts 0, 37, 74 and so on, wrapping at
        // count. The changed version and timestamp make each save write different content.
        const SSHAccountPtr host = storage.hosts()[(edit++ * 37) % count];
        host->version += 1;
        host->timestamp += 1;
        if (!storage.storageAccount(host))
            std::abort();
    });
    std::string out;
    const Figures serialize = measure(runs, [&] {
        out.clear();
        // An eighth on top of the stored size leaves room for longer values without regrowing.
        // clear() keeps the buffer, so later runs reuse it.
        out.reserve(json.size() + json.size() / 8);
        out.push_back('[');
        bool first = true;
        for (const auto &h : storage.hosts()) {
            if (!first)
                out.push_back(',');
            first = false;
            h->appendJson(out);
        }
        out.push_back(']');
    });
    // Writes the text that the serialize step left in out, under a key of its own so that "hosts"
    // stays untouched.
    const Figures write = measure(
        runs, [&] { box.setTextUtf8("bench", QByteArrayView(out.data(), qsizetype(out.size()))); });
    // A third of the runs, but no fewer than 3: 15 runs give 5. This step overwrites out, so it
    // has to come after the write.
    const Figures treeDump = measure(std::max(3, runs / 3), [&] {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto &h : storage.hosts())
            array.push_back(h->toJson());
        out = array.dump();
    });

    std::printf("medians over the runs; wall clock and this process's CPU time\n");
    print("load at start (open + onInit)", load, 200);
    print("  read + decrypt value", read);
    print("  JSON parse (nlohmann DOM)", parse);
    print("  build records (fromJson)", build);
    print("one storageAccount", save, 16);
    print("  serialize (direct writer)", serialize);
    print("  encrypt + SQLite commit", write);
    print("  (tree + dump, not used)", treeDump);
    return 0;
}
