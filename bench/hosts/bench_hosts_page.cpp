// The hosts page with 10,000 saved hosts: the time from a keystroke in the
// search box until the table has painted the result, and the time to paint
// one frame while the table scrolls. Each figure is over many events; the
// goal for a keystroke is one frame (16 ms).
//
//   bench_hosts_page [hosts]
#include "core/controller_registry.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/local_date_time.h"
#include "platform/key_value_store.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_page.h"
#include "ui/hosts/hosts_table_model.h"
#include "ui/hosts/hosts_table_view.h"
#include "ui/hosts/search.h"
#include "ui/iterm/iterm_logic.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Stats
{
    double median = 0;
    double p95 = 0;
    double max = 0;
    int over = 0; // events over one frame (16 ms)
};

Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    Stats s;
    if (values.empty())
        return s;
    s.median = values[values.size() / 2];
    s.p95 = values[std::min(values.size() - 1, values.size() * 95 / 100)];
    s.max = values.back();
    s.over = int(std::count_if(values.begin(), values.end(), [](double v) { return v > 16.0; }));
    return s;
}

void print(const char *what, const Stats &s, int count)
{
    std::printf("%-28s n=%-4d median %6.2f ms  p95 %6.2f ms  max %6.2f ms  over 16 ms: %d"
                "  (median / 16 ms = %.2f)\n",
                what, count, s.median, s.p95, s.max, s.over, s.median / 16.0);
}

// Writes the hosts straight into the store file the way the store saves
// them (one storageAccount per host would rewrite the list 10,000 times).
bool seed(const QString &path, int count, const QStringList &groups)
{
    std::string json = "[";
    for (int i = 0; i < count; ++i) {
        auto host = SSHAccount::create(
            QStringLiteral("127.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256), 22,
            QStringLiteral("user%1").arg(i % 50));
        host->name = QStringLiteral("server-%1").arg(i);
        host->remark = QStringLiteral("rack %1 row %2").arg(i % 40).arg(i % 7);
        host->group = groups[i % groups.size()];
        host->lastTime = LocalDateTime::now();
        host->syncStatus = i % 3 == 0 ? 1 : 0;
        if (json.size() > 1)
            json.push_back(',');
        host->appendJson(json);
    }
    json.push_back(']');
    KeyValueStore box;
    return box.open(path) &&
           box.setTextUtf8("hosts", QByteArrayView(json.data(), qsizetype(json.size())));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kestrun.*.info=false"));
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    auto &registry = ControllerRegistry::instance();
    registry.lazyPut<HostStorage>([path] { return new HostStorage(path); });
    registry.lazyPut<ItermLogic>([] { return new ItermLogic; });
    registry.lazyPut<HostsLogic>([] { return new HostsLogic; });
    QList<GroupPtr> groups;
    QStringList groupUuids;
    for (int g = 0; g < 8; ++g) {
        groups << Group::create(QStringLiteral("group %1").arg(g), 0xFF2196F3 + g * 0x1000, 0);
        groupUuids << groups.last()->uuid;
    }
    if (!seed(path, count, groupUuids)) {
        std::fprintf(stderr, "cannot prepare the store\n");
        return 1;
    }
    HostStorage *storage = registry.find<HostStorage>();
    for (const GroupPtr &group : groups)
        storage->storageGroup(group);

    QWidget window;
    window.resize(1200, 750);
    auto *page = new HostsPage(&window);
    page->setGeometry(0, 0, 1200, 750);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "window not exposed\n");
        return 1;
    }
    HostsTableView *table = page->table();
    QApplication::processEvents();
    std::printf("hosts %d, rows shown %d, platform %s\n", count, table->hostsModel()->rowCount(),
                qPrintable(QGuiApplication::platformName()));

    // Type a few searches and erase them again, one key at a time; each key
    // runs the filter, resets the table and paints it.
    const QStringList searches = {QStringLiteral("server-12"), QStringLiteral("rack 3"),
                                  QStringLiteral("127.0.7"), QStringLiteral("USER4"),
                                  QStringLiteral("zzz")};
    std::vector<double> keys;
    QElapsedTimer timer;
    for (int round = 0; round < 3; ++round) {
        for (const QString &text : searches) {
            for (const QChar c : text) {
                timer.start();
                QTest::keyClicks(page->search(), QString(c));
                table->viewport()->repaint();
                keys.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            for (qsizetype i = 0; i < text.size(); ++i) {
                timer.start();
                QTest::keyClick(page->search(), Qt::Key_Backspace);
                table->viewport()->repaint();
                keys.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
        }
    }
    print("keystroke to painted table", stats(keys), int(keys.size()));
    const auto slowest = std::max_element(keys.begin(), keys.end());
    std::printf("%-28s keystroke %d of %d\n", "slowest", int(slowest - keys.begin()) + 1,
                int(keys.size()));

    // Scroll through the whole list in wheel-sized steps, painting each.
    std::vector<double> frames;
    QScrollBar *bar = table->verticalScrollBar();
    const int step = 3 * HostsTableView::hostRowHeight;
    for (int value = 0; value <= bar->maximum() && frames.size() < 2000; value += step * 17) {
        timer.start();
        bar->setValue(value);
        table->viewport()->repaint();
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    print("scroll frame", stats(frames), int(frames.size()));
    return 0;
}
