/*
 * Checks how server figures stored in a TermInfo appear in the monitor strip and in the popups
 * that open from it. Tests put made-up figures into the TermInfo with small builder functions; the
 * strip and the popups pick them up from there, and the tests read back the label texts, the
 * positions and the colours actually drawn. Input goes through UserInput at window level, so
 * stacking order and keyboard focus count as they do for a user. Each test gets a new window and a
 * new TermInfo, and the window has to be destroyed first because its widgets read from the other.
 * Captions are compared in Chinese, so a test that changes the global language must change it
 * back.
 */
#include "core/translator.h"
#include "session/term_info.h"
#include "ui/common/theme.h"
#include "ui/hosts/panel_info.h"
#include "ui/term_view/big_files_popup.h"
#include "ui/term_view/cpu_popup.h"
#include "ui/term_view/interface_button.h"
#include "ui/term_view/monitor_popup.h"
#include "ui/term_view/monitor_strip.h"
#include "ui/term_view/monitor_strip_item.h"
#include "ui/term_view/net_popup.h"
#include "user_input.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

using Fill = std::function<void(TermInfo &)>;
// Lets a Fill be a column of a test table. It has to stand outside any namespace and before the
// first use of the type with addColumn() or QFETCH.
Q_DECLARE_METATYPE(Fill)

namespace {

// The text colours expected in the strip, grey standing for "no usable figure". textColor()
// recognizes just these and white, so a new colour in the strip has to be added to its palette
// too.
const QColor green(0x4C, 0xAF, 0x50);
const QColor greenAccent(0x69, 0xF0, 0xAE);
const QColor redAccent(0xFF, 0x52, 0x52);
const QColor red(0xF4, 0x43, 0x36);
const QColor grey(0x9E, 0x9E, 0x9E);

// Varies the overall load alone. The three times are fixed, so cpu(85) still has 98.1 idle: the
// popup's cells don't move when a test changes the load.
CpuFigures cpu(double allCpu)
{
    CpuFigures figures;
    figures.userTime = 1.2;
    figures.systemTime = 0.5;
    figures.idleTime = 98.1;
    figures.allCpu = allCpu;
    return figures;
}

// Takes text and not numbers, so that a test can pass "-" for a figure that wasn't found.
MemoryFigures memory(const QString &total, const QString &available)
{
    MemoryFigures figures;
    figures.total = total;
    figures.used = u"1100"_s;
    figures.buffCache = u"2400"_s;
    figures.available = available;
    return figures;
}

// Twelve columns in the order of a line of top. The share is at index 8 and the command at index
// 11; the other values are filler.
QStringList topLine(const QString &share, const QString &command)
{
    return {u"1234"_s, u"root"_s, u"20"_s, u"0"_s,   u"10000"_s,   u"5000"_s,
            u"3000"_s, u"R"_s,    share,   u"1.0"_s, u"0:01.00"_s, command};
}

// One row per given percentage, with the same device and mount point in each, since just the
// percentages matter to these tests.
QList<DiskUsage> disks(const QStringList &uses)
{
    QList<DiskUsage> rows;
    for (const QString &use : uses) {
        DiskUsage row;
        row.device = u"/dev/sda1"_s;
        row.usePercentage = use;
        row.mountedOn = u"/"_s;
        rows.append(row);
    }
    return rows;
}

// Keeps a real number under the pending flag, so a dash on the screen proves that the flag was
// obeyed and not that the figure was zero.
CpuFigures pendingCpu(double allCpu)
{
    CpuFigures figures = cpu(allCpu);
    figures.pending = true;
    return figures;
}

NetTraffic pendingTraffic(qint64 transmittedRate, qint64 receivedRate);

// Mind the order of the arguments: sent first, then received. The totals are fixed at 5 GiB
// received and 1 TiB sent. The LL makes the products 64 bits wide; 5 GiB alone is 5368709120, more
// than an int can hold.
NetTraffic traffic(qint64 transmittedRate, qint64 receivedRate)
{
    NetTraffic net;
    net.initialReceived = 5 * 1024LL * 1024 * 1024;
    net.initialTransmitted = 1024LL * 1024 * 1024 * 1024;
    net.receivedRate = receivedRate;
    net.transmittedRate = transmittedRate;
    return net;
}

NetTraffic pendingTraffic(qint64 transmittedRate, qint64 receivedRate)
{
    NetTraffic net = traffic(transmittedRate, receivedRate);
    net.ratesPending = true;
    return net;
}

// The palette colour that most of the label's text pixels are drawn in.
// The label is drawn alone onto a transparent image, so a text pixel's
// colour is the text colour whatever the edge smoothing left of its alpha.
QColor textColor(QLabel *label)
{
    // Drawing at twice the size gives thin strokes more solid pixels, and so more votes.
    QImage image(label->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    // With DrawChildren alone the window background is left out, so whatever has some opacity in
    // the image belongs to the label.
    label->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QList<QColor> palette{green, greenAccent, redAccent, red, grey, Qt::white};
    QList<int> votes(palette.size(), 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Skips the empty background and the faint edge pixels, whose colour is least exact.
            if (pixel.alpha() < 160)
                continue;
            // Each remaining pixel votes for the palette colour with the smallest sum of channel
            // differences. The closest pair is red and redAccent at 11 + 15 + 28 = 54, so a pixel
            // drawn in one of them at distance 0 can't be taken for the other.
            int best = 0;
            int bestDistance = INT_MAX;
            for (int i = 0; i < palette.size(); ++i) {
                const int distance = qAbs(pixel.red() - palette[i].red()) +
                                     qAbs(pixel.green() - palette[i].green()) +
                                     qAbs(pixel.blue() - palette[i].blue());
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = i;
                }
            }
            // A pixel too far from every palette colour has no vote, so a foreign colour isn't
            // forced into the nearest entry.
            if (bestDistance < 40)
                ++votes[best];
        }
    }
    const auto most = std::max_element(votes.begin(), votes.end());
    // Without a single vote the colour is invalid, and its name() reads "#000000", which none of
    // the expected colours has; an empty label therefore fails the comparison.
    return *most > 0 ? palette[most - votes.begin()] : QColor();
}

// Whether the icon is drawn in light strokes that read on the dark bar.
bool hasLightStrokes(QLabel *icon)
{
    QImage image(icon->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    icon->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // A solid pixel counts as light when its darkest channel is above 200, so a strong tint counts
    // as other even if it is bright.
    int light = 0;
    int other = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 160)
                continue;
            (qMin(pixel.red(), qMin(pixel.green(), pixel.blue())) > 200 ? light : other)++;
        }
    }
    // More than ten light pixels rule out an icon that is practically empty, and a single solid
    // pixel of another shade is enough to fail.
    return light > 10 && other == 0;
}

// Sets the colour on this widget's own palette; the automatic fill makes the widget paint it.
void setBackground(QWidget *window, const QColor &color)
{
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, color);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

} // namespace

// The monitor strip and its popups over a window like the terminal view's:
// a focusable stand-in for the terminal above the strip.
class TestMonitorDisplay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stripFigures_data();
    void stripFigures();
    void stripTooltipsAndIcons();
    void stripCellsKeepTheirWidth_data();
    void stripCellsKeepTheirWidth();
    void stripFollowsChanges();
    void staleFiguresLoseTheirColours();
    void cpuPopupOpensAndClosesByBackdrop();
    void cpuPopupCells();
    void pendingFiguresInPopups();
    void popupFollowsUpdates();
    void popupFadesIn();
    void popupFollowsResize();
    void bigFilesPopup();
    void bigFilesPathSelectable();
    void netPopupChoosesInterface();
    void focusLeavingContentCloses();
    void focusNeverInsideKeepsPopup();
    void severalPopupsCloseOnTheirOwn();
    void destroyedTermInfoClosesPopup();
    void screenshots();

private:
    // Searches the whole window. A closed popup drops out when its object is destroyed, not when
    // it is merely hidden.
    QList<MonitorPopup *> popups() const { return m_window->findChildren<MonitorPopup *>(); }
    // Null both for no popup and for more than one, so one QVERIFY at the caller catches either
    // case.
    MonitorPopup *onlyPopup() const
    {
        const auto open = popups();
        return open.size() == 1 ? open.first() : nullptr;
    }
    // Gives every kind of figure a value, so the texts expected in the popups can be traced back
    // to one place.
    void fillAll(TermInfo &info);

    std::unique_ptr<QWidget> m_window;
    QLineEdit *m_terminal = nullptr;
    MonitorStrip *m_strip = nullptr;
    // Given to the strip as a plain pointer. destroyedTermInfoClosesPopup() destroys it early on
    // purpose.
    std::unique_ptr<TermInfo> m_info;
    // How often the strip asked for a search of big files; the callback set in init() counts it.
    int m_searches = 0;
};

// Theme and language are global and set once for the run. Under Chinese the source strings
// themselves are what the tooltips and captions show.
void TestMonitorDisplay::initTestCase()
{
    Theme::apply(qApp);
    Translator::instance().setLocale(u"zh"_s, u"CN"_s);
}

void TestMonitorDisplay::init()
{
    m_info = std::make_unique<TermInfo>();
    m_info->ensurePresent();
    m_searches = 0;
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(u"testWindow"_s);
    // The strip's light icons and its colours are meant for a dark bar, so the window behind it is
    // dark.
    setBackground(m_window.get(), QColor(0x14, 0x17, 0x18));
    m_window->resize(1100, 700);
    auto *column = new QVBoxLayout(m_window.get());
    m_terminal = new QLineEdit(m_window.get());
    m_terminal->setObjectName(u"terminalStandIn"_s);
    column->addWidget(m_terminal);
    // The stretch takes up the free height and pushes the strip to the bottom of the window, where
    // the popups' positions are measured from.
    column->addStretch(1);
    // The second argument is the search the strip starts for the disk popup; here it merely
    // counts.
    m_strip = new MonitorStrip(
        m_info.get(), [this] { ++m_searches; }, m_window.get());
    // Aligned left, the strip keeps its own width and isn't drawn out to that of the window.
    column->addWidget(m_strip, 0, Qt::AlignLeft);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_terminal->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_terminal);
}

void TestMonitorDisplay::cleanup()
{
    // The strip and any open popup go with the window and must go before the TermInfo they read.
    m_window.reset();
    m_info.reset();
}

void TestMonitorDisplay::fillAll(TermInfo &info)
{
    info.setCpu(cpu(3));
    info.setMemory(memory(u"7821"_s, u"6300"_s));
    TaskCounts tasks;
    tasks.total = 180;
    tasks.running = 2;
    tasks.sleeping = 177;
    tasks.zombie = 1;
    info.setTasks(tasks);
    info.setMonitorReady();
    info.setColumns(topLine(u"12.5"_s, u"postgres"_s));
    info.setDisks(disks({u"81%"_s, u"3%"_s}));
    info.setNet(traffic(1536, 5 * 1024LL * 1024 * 1024));
    info.setEth(NetInterfaces{{u"lo"_s, u"eth0"_s}, 0});
    info.setBigFiles({{u"2.1G"_s, u"/home/tester/images/disk.img"_s},
                      {u"512M"_s, u"/home/tester/backup.tar"_s}});
}

// Each row puts in one kind of figure, or none, and names the label to look at with its expected
// text and colour. Rows with an empty Fill show what stands there before anything has been read.
void TestMonitorDisplay::stripFigures_data()
{
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");

    QTest::newRow("cpu 3") << Fill([](TermInfo &i) { i.setCpu(cpu(3)); }) << u"cpuLoadLabel"_s
                           << u"3.0%"_s << green;
    // This row and the next mark the colour step. 30.004 appears as 30.0% and stays green, while
    // 30.006 appears as 30.01% and already has the next colour, so the colour agrees with the
    // rounded figure on the screen.
    QTest::newRow("cpu 30.004") << Fill([](TermInfo &i) { i.setCpu(cpu(30.004)); })
                                << u"cpuLoadLabel"_s << u"30.0%"_s << green;
    QTest::newRow("cpu 30.006") << Fill([](TermInfo &i) { i.setCpu(cpu(30.006)); })
                                << u"cpuLoadLabel"_s << u"30.01%"_s << greenAccent;
    QTest::newRow("cpu 85") << Fill([](TermInfo &i) { i.setCpu(cpu(85)); }) << u"cpuLoadLabel"_s
                            << u"85.0%"_s << red;
    // Before the first reading the load shows 0.0% in green, whereas memory, disk and traffic show
    // a dash in grey.
    QTest::newRow("cpu not read yet")
        << Fill([](TermInfo &) {}) << u"cpuLoadLabel"_s << u"0.0%"_s << green;
    QTest::newRow("busiest process")
        << Fill([](TermInfo &i) { i.setColumns(topLine(u"12.5"_s, u"postgres"_s)); })
        << u"processLabel"_s << u"[ postgres ]: "_s << grey;
    QTest::newRow("busiest process share")
        << Fill([](TermInfo &i) { i.setColumns(topLine(u"66.7"_s, u"postgres"_s)); })
        << u"processCpuLabel"_s << u"66.7%"_s << redAccent;
    // A share that isn't a number is shown as it came, with the percent sign added, but gets no
    // load colour.
    QTest::newRow("process share no number")
        << Fill([](TermInfo &i) { i.setColumns(topLine(u"x"_s, u"postgres"_s)); })
        << u"processCpuLabel"_s << u"x%"_s << grey;
    QTest::newRow("no process line")
        << Fill([](TermInfo &) {}) << u"processLabel"_s << u"-"_s << grey;
    QTest::newRow("no process share")
        << Fill([](TermInfo &) {}) << u"processCpuLabel"_s << u"-"_s << grey;
    // The percentage comes from total and available: (7821 - 6300) / 7821 = 0.19448, shown as
    // 19.45%. Taking the "used" figure of 1100 would give 14.07% instead.
    QTest::newRow("memory 7821/6300")
        << Fill([](TermInfo &i) { i.setMemory(memory(u"7821"_s, u"6300"_s)); }) << u"memoryLabel"_s
        << u"19.45%"_s << green;
    // Without a usable total nothing can be divided, and the dash stands in for the number in
    // front of the percent sign.
    QTest::newRow("memory total not found")
        << Fill([](TermInfo &i) { i.setMemory(memory(u"-"_s, u"6300"_s)); }) << u"memoryLabel"_s
        << u"-%"_s << grey;
    QTest::newRow("memory not read yet")
        << Fill([](TermInfo &) {}) << u"memoryLabel"_s << u"-%"_s << grey;
    // The use is already text with its percent sign and is shown unchanged; only the colour is
    // worked out from it.
    QTest::newRow("disk 81%") << Fill([](TermInfo &i) {
        i.setDisks(disks({u"81%"_s, u"3%"_s}));
    }) << u"diskLabel"_s << u"81%"_s
                              << red;
    QTest::newRow("disk 45%") << Fill([](TermInfo &i) { i.setDisks(disks({u"45%"_s})); })
                              << u"diskLabel"_s << u"45%"_s << greenAccent;
    QTest::newRow("no disk rows") << Fill([](TermInfo &i) { i.setDisks({}); }) << u"diskLabel"_s
                                  << u"-"_s << grey;
    // Rates step up by 1024 and have two decimals: 1536 / 1024 = 1.50 KB. They stay grey whatever
    // their size.
    QTest::newRow("upload 1536") << Fill([](TermInfo &i) {
        i.setNet(traffic(1536, 5 * 1024LL * 1024 * 1024));
    }) << u"uploadLabel"_s << u"1.50 KB"_s
                                 << grey;
    QTest::newRow("download 5 GiB")
        << Fill([](TermInfo &i) { i.setNet(traffic(1536, 5 * 1024LL * 1024 * 1024)); })
        << u"downloadLabel"_s << u"5.00 GB"_s << grey;
    QTest::newRow("no traffic yet")
        << Fill([](TermInfo &) {}) << u"uploadLabel"_s << u"-"_s << grey;
    // A pending figure gives a grey dash although a load of 14.3 is stored.
    QTest::newRow("cpu of a top just started")
        << Fill([](TermInfo &i) { i.setCpu(pendingCpu(14.3)); }) << u"cpuLoadLabel"_s << u"-"_s
        << grey;
    QTest::newRow("upload after an interface switch")
        << Fill([](TermInfo &i) { i.setNet(pendingTraffic(0, 0)); }) << u"uploadLabel"_s << u"-"_s
        << grey;
    QTest::newRow("download after an interface switch")
        << Fill([](TermInfo &i) { i.setNet(pendingTraffic(0, 0)); }) << u"downloadLabel"_s << u"-"_s
        << grey;
    // A counter that restarts makes the difference between two readings negative. Such a rate is
    // shown as a dash and not as a negative speed.
    QTest::newRow("download that went back")
        << Fill([](TermInfo &i) { i.setNet(traffic(0, -27134218)); }) << u"downloadLabel"_s
        << u"-"_s << grey;
}

// The strip is already on the screen when the figures arrive, so this checks the update and not
// only the first drawing. The text is read at once, without waiting for events.
void TestMonitorDisplay::stripFigures()
{
    QFETCH(Fill, fill);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QColor, color);

    fill(*m_info);
    auto *shown = m_strip->findChild<QLabel *>(label);
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->text(), text);
    // Colours are compared by name, "#rrggbb", which leaves out how the two QColor objects store
    // them and reads well when the test fails.
    QCOMPARE(textColor(shown).name(), color.name());
}

void TestMonitorDisplay::stripTooltipsAndIcons()
{
    QCOMPARE(m_strip->cpuItem()->toolTip(), u"CPU及内存概况"_s);
    QCOMPARE(m_strip->diskItem()->toolTip(), u"大文件查找"_s);
    QCOMPARE(m_strip->netItem()->toolTip(), u"服务器网络流量"_s);
    // The icons of the CPU, memory and disk cells are 16 pixels square and the two arrows of the
    // network cell 12.
    const QList<std::pair<QString, int>> icons{{u"cpuIcon"_s, 16},
                                               {u"memoryIcon"_s, 16},
                                               {u"diskIcon"_s, 16},
                                               {u"uploadIcon"_s, 12},
                                               {u"downloadIcon"_s, 12}};
    for (const auto &[name, size] : icons) {
        auto *icon = m_strip->findChild<QLabel *>(name);
        QVERIFY2(icon, qPrintable(name));
        QCOMPARE(icon->size(), QSize(size, size));
        // The image is in the resources and has visible strokes.
        QVERIFY2(!icon->pixmap().isNull(), qPrintable(name));
        QVERIFY2(hasLightStrokes(icon), qPrintable(name));
    }
    // The CPU figure keeps its width when the figure is short.
    QVERIFY(m_strip->findChild<QLabel *>(u"cpuLoadLabel"_s)->width() >= 40);
}

// Each row pairs a short and a long form of the same figures; going from one to the other must not
// move anything in the strip.
void TestMonitorDisplay::stripCellsKeepTheirWidth_data()
{
    QTest::addColumn<Fill>("narrow");
    QTest::addColumn<Fill>("wide");
    // The command of 300 wide letters is far longer than its cell, so it has to be cut and can't
    // be allowed to push the others aside.
    QTest::newRow("busiest process")
        << Fill([](TermInfo &i) { i.setColumns(topLine(u"0.3"_s, u"sh"_s)); })
        << Fill([](TermInfo &i) { i.setColumns(topLine(u"398.5"_s, QString(300, u'W'))); });
    QTest::newRow("cpu load") << Fill([](TermInfo &i) { i.setCpu(cpu(1)); })
                              << Fill([](TermInfo &i) { i.setCpu(cpu(100)); });
    // 1023 * 1024 bytes is 1023.00 KB, about the longest text a rate can have before it turns into
    // MB.
    QTest::newRow("rates") << Fill([](TermInfo &i) {
        i.setNet(traffic(0, 0));
    }) << Fill([](TermInfo &i) { i.setNet(traffic(1023 * 1024, 1000 * 1024)); });
    // Memory goes from (100 - 99) / 100 = 1% up to 100%, and the disk likewise.
    QTest::newRow("memory and disk") << Fill([](TermInfo &i) {
        i.setMemory(memory(u"100"_s, u"99"_s));
        i.setDisks(disks({u"1%"_s}));
    }) << Fill([](TermInfo &i) {
        i.setMemory(memory(u"100"_s, u"0"_s));
        i.setDisks(disks({u"100%"_s}));
    });
}

// Fills every cell, applies the short figures and notes where the icons stand and how wide the
// strip wants to be; after the long figures both must be exactly the same.
void TestMonitorDisplay::stripCellsKeepTheirWidth()
{
    QFETCH(Fill, narrow);
    QFETCH(Fill, wide);
    fillAll(*m_info);
    const auto iconPlaces = [this] {
        // Places are taken in the strip's coordinates, because each icon sits in an item of its
        // own and its position there wouldn't show that the item had moved.
        QList<QPoint> places;
        for (const char *name : {"cpuIcon", "memoryIcon", "diskIcon", "uploadIcon", "downloadIcon"})
            places << m_strip->findChild<QLabel *>(QLatin1String(name))->mapTo(m_strip, QPoint());
        return places;
    };
    // Layouts nest (strip, item): each level settles on its own request.
    const auto settle = [] {
        // Delivers the waiting layout requests and nothing else. One round can post new requests
        // for the next level up, hence the repetition.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    narrow(*m_info);
    settle();
    const QList<QPoint> before = iconPlaces();
    // The size hint is compared as well: a strip that merely asks for more room would still upset
    // the layout around it.
    const int width = m_strip->sizeHint().width();
    wide(*m_info);
    settle();
    QCOMPARE(iconPlaces(), before);
    QCOMPARE(m_strip->sizeHint().width(), width);
}

// Goes from a low to a high figure on the same label, so that a colour left over from the earlier
// figure would be noticed.
void TestMonitorDisplay::stripFollowsChanges()
{
    auto *load = m_strip->findChild<QLabel *>(u"cpuLoadLabel"_s);
    m_info->setCpu(cpu(3));
    QCOMPARE(textColor(load).name(), green.name());
    m_info->setCpu(cpu(85));
    QCOMPARE(load->text(), u"85.0%"_s);
    QCOMPARE(textColor(load).name(), red.name());
}

void TestMonitorDisplay::staleFiguresLoseTheirColours()
{
    fillAll(*m_info);
    m_info->setCpu(cpu(85));
    auto *load = m_strip->findChild<QLabel *>(u"cpuLoadLabel"_s);
    auto *disk = m_strip->findChild<QLabel *>(u"diskLabel"_s);
    QCOMPARE(textColor(load).name(), red.name());
    // Remembered and not written out, as the point is that the same colour returns. The next check
    // makes sure it isn't grey, or the comparison during the stale phase would prove nothing.
    const QString diskColour = textColor(disk).name();
    QVERIFY(diskColour != grey.name());

    // The connection went: the figures stay, greyed, and say why.
    m_info->setStale(true);
    QCOMPARE(load->text(), u"85.0%"_s);
    QCOMPARE(textColor(load).name(), grey.name());
    QCOMPARE(textColor(disk).name(), grey.name());
    QVERIFY(!m_strip->toolTip().isEmpty());

    // Once the figures are fresh again, the colours come back from the values still stored,
    // without a new reading, and the explanation disappears.
    m_info->setStale(false);
    QCOMPARE(textColor(load).name(), red.name());
    QCOMPARE(textColor(disk).name(), diskColour);
    QVERIFY(m_strip->toolTip().isEmpty());
}

void TestMonitorDisplay::cpuPopupOpensAndClosesByBackdrop()
{
    fillAll(*m_info);
    UserInput::click(m_strip->cpuItem());
    // A QPointer turns null when the popup is destroyed, which is how these tests see that it has
    // closed.
    QPointer<MonitorPopup> popup = onlyPopup();
    QVERIFY(popup);
    auto *content = qobject_cast<CpuPopup *>(popup->content());
    QVERIFY(content);
    QCOMPARE(content->size(), QSize(700, 300));
    // The popup object covers the whole window as the backdrop; the panel with the figures is its
    // content.
    QCOMPARE(popup->geometry(), m_window->rect());
    // The content begins 70 from the left and ends 50 above the lower edge: 700 - 50 - 300 puts
    // its top at 350.
    QCOMPARE(content->geometry().topLeft(), QPoint(70, 700 - 50 - 300));
    // The popup lies on top: a click at the strip now reaches the popup.
    QVERIFY(popup->isAncestorOf(UserInput::widgetAt(m_strip->cpuItem())) ||
            UserInput::widgetAt(m_strip->cpuItem()) == popup);
    // The CPU item leaves the focus where it was.
    QCOMPARE(QApplication::focusWidget(), m_terminal);

    // Clicks on a figure and on the content's empty space change nothing.
    UserInput::click(content->cpuRow()->valueLabel(2));
    // Gives a close that was only queued the chance to happen before the popup is looked at.
    QApplication::processEvents();
    QVERIFY(popup && popup->isVisible());
    UserInput::click(content, Qt::LeftButton, QPoint(5, 5));
    QApplication::processEvents();
    QVERIFY(popup && popup->isVisible());

    // The content spans x 70 to 770 and y 350 to 650, so the point (900, 100) lies on the
    // backdrop. It also misses the larger panels of the other popups, which is why those tests use
    // the same point.
    UserInput::click(popup, Qt::LeftButton, QPoint(900, 100));
    QTRY_VERIFY(!popup);
    QVERIFY(popups().isEmpty());
}

void TestMonitorDisplay::cpuPopupCells()
{
    fillAll(*m_info);
    UserInput::click(m_strip->cpuItem());
    QVERIFY(onlyPopup());
    auto *content = qobject_cast<CpuPopup *>(onlyPopup()->content());
    QVERIFY(content);
    // Writes a cell as "value / caption", so one list comparison covers contents, pairing and
    // order. A missing value becomes empty text.
    const auto cells = [](PanelInfo *row) {
        QStringList shown;
        for (const PanInfoModel &cell : row->cells())
            shown << cell.value.value_or(QString()) + u" / "_s + cell.label;
        return shown;
    };
    QCOMPARE(cells(content->cpuRow()),
             QStringList({u"CPU / 核心处理器"_s, u"98.1% / 空闲"_s, u"1.2% / 用户进程占用"_s,
                          u"0.5% / 系统进程占用"_s, u"12.5% / postgres"_s}));
    QCOMPARE(cells(content->memoryRow()),
             QStringList({u"Cache / 内存 (M)"_s, u"7821 / 总内存"_s, u"6300 / 可用内存"_s,
                          u"1100 / 已使用"_s, u"2400 / 缓存内存"_s}));
    QCOMPARE(cells(content->tasksRow()),
             QStringList({u"Tasks / 任务"_s, u"180 / 总任务数量"_s, u"2 / 正在运行"_s,
                          u"177 / 休眠"_s, u"1 / 僵尸"_s}));
    // What the labels show, not only what the row holds.
    QCOMPARE(content->cpuRow()->valueLabel(1)->text(), u"98.1%"_s);
    // In a row's labels index 0 is the heading, so the figures run from 1 to 4.
    QCOMPARE(content->tasksRow()->captionLabel(4)->text(), u"僵尸"_s);

    // The captions follow the language; figures and "CPU" do not.
    Translator::instance().setLocale(u"en"_s, u"US"_s);
    // The open popup has to follow the change by itself; it isn't opened again. The name of the
    // process is data and stays as it is.
    QCOMPARE(content->cpuRow()->captionLabel(1)->text(), u"Idle"_s);
    QCOMPARE(content->cpuRow()->valueLabel(0)->text(), u"CPU"_s);
    QCOMPARE(content->cpuRow()->captionLabel(4)->text(), u"postgres"_s);
    // The language outlives this test, and the ones after it compare Chinese captions. It is also
    // restored before the checks on the width.
    Translator::instance().setLocale(u"zh"_s, u"CN"_s);

    // A long command line is cut at its cell; the cells stay equal.
    m_info->setColumns(topLine(u"1.0"_s, QString(300, u'x')));
    QApplication::processEvents();
    // The value label's parent is its cell. Up to one pixel of difference is allowed, for a width
    // that doesn't divide evenly among the five.
    const int first = content->cpuRow()->valueLabel(0)->parentWidget()->width();
    for (int i = 1; i < 5; ++i)
        QVERIFY(qAbs(content->cpuRow()->valueLabel(i)->parentWidget()->width() - first) <= 1);
}

// Pending figures must be dashed, while those that don't depend on the unfinished reading stay
// visible.
void TestMonitorDisplay::pendingFiguresInPopups()
{
    fillAll(*m_info);
    m_info->setCpu(pendingCpu(14.3));
    m_info->setNet(pendingTraffic(0, 0));
    const auto cells = [](PanelInfo *row) {
        QStringList shown;
        for (const PanInfoModel &cell : row->cells())
            shown << cell.value.value_or(QString());
        return shown;
    };
    // The panels are built directly on the TermInfo, without a backdrop and without being shown;
    // their rows are filled in all the same.
    CpuPopup cpuPopup(m_info.get());
    // The three CPU times are dashes, but the 12.5% of the busiest process comes from the process
    // line and remains.
    QCOMPARE(cells(cpuPopup.cpuRow()), QStringList({u"CPU"_s, u"-"_s, u"-"_s, u"-"_s, u"12.5%"_s}));
    // The next settled frame shows its figures in the open popup.
    m_info->setCpu(cpu(1.9));
    QApplication::processEvents();
    QCOMPARE(cpuPopup.cpuRow()->valueLabel(1)->text(), u"98.1%"_s);

    NetPopup netPopup(m_info.get());
    // The totals are known even though the speeds aren't: first received and sent in all, then the
    // two pending rates.
    QCOMPARE(cells(netPopup.trafficRow()),
             QStringList({u"Net"_s, u"5.00 GB"_s, u"1.00 TB"_s, u"-"_s, u"-"_s}));
}

// Opens the popup before any figure exists and then lets figures arrive, as happens when a user is
// quicker than the first monitor cycle.
void TestMonitorDisplay::popupFollowsUpdates()
{
    UserInput::click(m_strip->cpuItem());
    QVERIFY(onlyPopup());
    auto *content = qobject_cast<CpuPopup *>(onlyPopup()->content());
    // Nothing read yet: the fall-backs.
    QCOMPARE(content->cpuRow()->valueLabel(1)->text(), u"N/A"_s);
    QCOMPARE(content->cpuRow()->valueLabel(4)->text(), u"-"_s);
    QCOMPARE(content->cpuRow()->captionLabel(4)->text(), u"-"_s);
    QCOMPARE(content->memoryRow()->valueLabel(1)->text(), u"N/A"_s);
    QCOMPARE(content->tasksRow()->valueLabel(1)->text(), u"N/A"_s);

    // The next cycle's figures appear in the open popup.
    fillAll(*m_info);
    // Compared without waiting, so the open popup has to take over new figures in the very call
    // that stores them.
    QCOMPARE(content->cpuRow()->valueLabel(1)->text(), u"98.1%"_s);
    QCOMPARE(content->memoryRow()->valueLabel(1)->text(), u"7821"_s);
    CpuFigures later = cpu(20);
    later.idleTime = 80;
    m_info->setCpu(later);
    QCOMPARE(content->cpuRow()->valueLabel(1)->text(), u"80.0%"_s);
    // A dash that came with the reading is shown as a dash. "N/A" is kept for figures of which no
    // reading has arrived yet.
    m_info->setMemory(memory(u"-"_s, u"-"_s));
    QCOMPARE(content->memoryRow()->valueLabel(1)->text(), u"-"_s);
}

void TestMonitorDisplay::popupFadesIn()
{
    // Opened by a direct call, since a click would process events and the fade could already have
    // moved on from 0.
    MonitorPopup *popup = m_strip->openCpuPopup();
    QCOMPARE(popup->fadeOpacity(), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(popup->fadeOpacity(), 1.0, 2000);

    // Faded in, the backdrop darkens what lies under it by 87 %.
    setBackground(m_window.get(), Qt::white);
    const QImage shot = m_window->grab().toImage();
    // Taken near the right edge at half height, where there is backdrop but no content. Of the
    // white behind it 13% is left: 255 * 0.13 is about 33, checked with a tolerance of 3 for
    // rounding.
    const QColor backdrop = shot.pixelColor(shot.width() - 20, shot.height() / 2);
    QVERIFY2(qAbs(backdrop.red() - 33) <= 3 && qAbs(backdrop.blue() - 33) <= 3,
             qPrintable(backdrop.name()));
}

void TestMonitorDisplay::popupFollowsResize()
{
    MonitorPopup *popup = m_strip->openCpuPopup();
    // The backdrop has to keep covering the window, and the content keeps its distance from the
    // lower edge: 800 - 50 - 300 = 450.
    m_window->resize(1300, 800);
    QTRY_COMPARE(popup->geometry(), QRect(0, 0, 1300, 800));
    QCOMPARE(popup->content()->geometry().topLeft(), QPoint(70, 800 - 50 - 300));
}

void TestMonitorDisplay::bigFilesPopup()
{
    fillAll(*m_info);
    UserInput::click(m_strip->diskItem());
    // Opening the popup starts exactly one search; its result comes later, through the TermInfo.
    QCOMPARE(m_searches, 1);
    MonitorPopup *popup = onlyPopup();
    QVERIFY(popup);
    auto *content = qobject_cast<BigFilesPopup *>(popup->content());
    QVERIFY(content);
    QCOMPARE(content->size(), QSize(700, 500));
    QCOMPARE(content->geometry().topLeft(), QPoint(70, 700 - 50 - 500));
    // The keyboard left the terminal for the popup.
    QTRY_VERIFY(popup->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(content->headerRow()->valueLabel(0)->text(), u"Files"_s);
    QCOMPARE(content->headerRow()->captionLabel(0)->text(), u"大文件"_s);

    // The previous search's list until the new one is stored.
    QCOMPARE(content->sizeLabels().size(), 2);
    QCOMPARE(content->sizeLabels().at(0)->text(), u"2.1G"_s);
    QCOMPARE(content->pathLabels().at(0)->text(), u"/home/tester/images/disk.img"_s);
    QCOMPARE(textColor(content->sizeLabels().at(0)).name(), QColor(Qt::white).name());
    QVERIFY(content->sizeLabels().at(0)->font().bold() ||
            content->sizeLabels().at(0)->fontInfo().bold());
    // Size 20 from the left, the path 30 after the size.
    QLabel *size = content->sizeLabels().at(0);
    QLabel *path = content->pathLabels().at(0);
    QCOMPARE(size->x(), 20);
    QCOMPARE(path->x() - (size->x() + size->width()), 30);

    // Ten results from "10G" down to "1G", replacing the two that are shown.
    QList<BigFile> found;
    for (int i = 0; i < 10; ++i)
        found.append({QString::number(10 - i) + u"G"_s, u"/srv/data/file%1.bin"_s.arg(i)});
    m_info->setBigFiles(found);
    // The labels are replaced at once when the new list is stored; only their positions need the
    // wait below.
    QCOMPARE(content->pathLabels().size(), 10);
    QCOMPARE(content->pathLabels().at(9)->text(), u"/srv/data/file9.bin"_s);
    // Lines below each other, 10 apart, the last one within the popup.
    QTRY_VERIFY(content->pathLabels().at(1)->mapTo(content, QPoint()).y() >
                content->pathLabels().at(0)->mapTo(content, QPoint()).y() +
                    content->pathLabels().at(0)->height() + 9);
    // Checks where the tenth line begins, measured in the content's coordinates, so ten results
    // are meant to be in view without scrolling.
    QVERIFY(content->pathLabels().at(9)->mapTo(content, QPoint()).y() < content->height());
    // More lines than fit scroll.
    for (int i = 10; i < 40; ++i)
        found.append({u"1K"_s, u"/srv/data/small%1"_s.arg(i)});
    m_info->setBigFiles(found);
    // A scroll bar has a maximum above 0 only when the contents are higher than the view; the 40
    // lines have to bring that about.
    QTRY_VERIFY(content->scrollArea()->verticalScrollBar()->maximum() > 0);

    // Closed, the popup hands the keyboard back to the terminal.
    QPointer<MonitorPopup> open = popup;
    UserInput::click(popup, Qt::LeftButton, QPoint(900, 100));
    QTRY_VERIFY(!open);
    QTRY_COMPARE(QApplication::focusWidget(), m_terminal);
}

void TestMonitorDisplay::bigFilesPathSelectable()
{
    fillAll(*m_info);
    UserInput::click(m_strip->diskItem());
    QPointer<MonitorPopup> popup = onlyPopup();
    QVERIFY(popup);
    auto *content = qobject_cast<BigFilesPopup *>(popup->content());
    // Waits for the end of the fade, so that the clicks meet a popup that has settled.
    QTRY_COMPARE(popup->fadeOpacity(), 1.0);
    QLabel *path = content->pathLabels().at(0);
    QVERIFY(path->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QVERIFY(path->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));

    // A click on the path keeps the popup open.
    UserInput::click(path, Qt::LeftButton, QPoint(10, path->height() / 2));
    QVERIFY(popup && popup->isVisible());
    // The path label takes the focus with the click. The key combinations below go to it for that
    // reason, and the focus stays within the popup, which therefore remains open.
    QCOMPARE(QApplication::focusWidget(), path);

    // A double click selects a word of it, which copies like any text.
    QTest::mouseDClick(UserInput::windowOf(path), Qt::LeftButton, Qt::NoModifier,
                       UserInput::windowPoint(path, QPoint(30, path->height() / 2)));
    // Which word gets selected depends on the font, so the test asks only that something is
    // selected and that it is part of the path.
    QTRY_VERIFY(path->hasSelectedText());
    QVERIFY(path->text().contains(path->selectedText()));
    QVERIFY(popup && popup->isVisible());

    // The keyboard selects the whole path.
    UserInput::key(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(path->selectedText(), path->text());
    UserInput::key(Qt::Key_C, Qt::ControlModifier);
    // The system clipboard may pass the text on with a delay, hence the waiting comparison.
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"/home/tester/images/disk.img"_s);

    // The next cycles, bringing the same list, keep the selection.
    QPointer<QLabel> selected = path;
    // Stores a new load with the file list unchanged. If the panel rebuilt its labels on every
    // update, the selected label would be destroyed, the QPointer would become null and the user
    // would lose the selection in each cycle.
    m_info->setCpu(cpu(50));
    QVERIFY(selected);
    QCOMPARE(selected->selectedText(), selected->text());
}

void TestMonitorDisplay::netPopupChoosesInterface()
{
    fillAll(*m_info);
    UserInput::click(m_strip->netItem());
    QPointer<MonitorPopup> popup = onlyPopup();
    QVERIFY(popup);
    auto *content = qobject_cast<NetPopup *>(popup->content());
    QVERIFY(content);
    // 50 wider than the other two panels, with the same distances to the window's edges.
    QCOMPARE(content->size(), QSize(750, 300));
    QCOMPARE(content->geometry().topLeft(), QPoint(70, 700 - 50 - 300));
    QTRY_VERIFY(popup->isAncestorOf(QApplication::focusWidget()));
    QTRY_COMPARE(popup->fadeOpacity(), 1.0);

    QStringList shown;
    for (const PanInfoModel &cell : content->trafficRow()->cells())
        shown << cell.value.value_or(QString()) + u" / "_s + cell.label;
    QCOMPARE(shown, QStringList({u"Net / 网络"_s, u"5.00 GB / 累计流入"_s, u"1.00 TB / 累计流出"_s,
                                 u"5.00 GB / 当前流入"_s, u"1.50 KB / 当前流出"_s}));
    QCOMPARE(content->interfaceRow()->valueLabel(0)->text(), u"NewWork"_s);
    QCOMPARE(content->interfaceRow()->captionLabel(0)->text(), u"当前网卡"_s);

    const QList<InterfaceButton *> buttons = content->interfaceButtons();
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(content->interfaceNames().at(1)->text(), u"eth0"_s);
    QCOMPARE(textColor(content->interfaceNames().at(1)).name(), QColor(Qt::white).name());
    // fillAll() stores index 0 as the selected interface, so "lo" is the one marked at first.
    QVERIFY(buttons[0]->isChecked());
    QVERIFY(!buttons[1]->isChecked());
    QCOMPARE(buttons[1]->stateColor().name(), QColor(Qt::white).name());

    UserInput::click(buttons[1]);
    QVERIFY(popup);
    // The choice is written back into the TermInfo, and the panel's own idea of the selection must
    // agree with it.
    QCOMPARE(m_info->eth()->selected, 1);
    QCOMPARE(content->selectedIndex(), 1);
    // The button moves at once, before any monitor cycle.
    QVERIFY(buttons[1]->isChecked());
    QVERIFY(!buttons[0]->isChecked());
    // Draws the button alone on a transparent image and looks at the middle pixel: opaque means
    // the dot of a chosen button is there, while the ring alone leaves the middle clear.
    const auto dotDrawn = [](InterfaceButton *button) {
        QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(image.width() / 2, image.height() / 2).alpha() > 200;
    };
    QVERIFY(dotDrawn(buttons[1]));
    QVERIFY(!dotDrawn(buttons[0]));
    // Under the pointer the chosen button is blue accent; away from it and
    // without focus, blue.
    QCOMPARE(buttons[1]->stateColor().name(), QColor(0x44, 0x8A, 0xFF).name());
    // Moves the pointer to an empty corner inside the content. The button still has the focus from
    // the click, so the colour checked next is the one for focus without hover.
    UserInput::hover(content, QPoint(content->width() - 5, 5));
    QCOMPARE(buttons[1]->stateColor().name(), QColor(0x03, 0xA9, 0xF4).name()); // focused
    // With neither pointer nor focus the plain colour of a chosen button remains.
    buttons[1]->clearFocus();
    QCOMPARE(buttons[1]->stateColor().name(), QColor(0x21, 0x96, 0xF3).name());
}

// Leaves the popup with the Tab key alone. The focus has to have been inside first;
// focusNeverInsideKeepsPopup() covers the opposite case.
void TestMonitorDisplay::focusLeavingContentCloses()
{
    fillAll(*m_info);
    UserInput::click(m_strip->netItem());
    QPointer<MonitorPopup> popup = onlyPopup();
    QVERIFY(popup);
    QTRY_VERIFY(popup->isAncestorOf(QApplication::focusWidget()));
    // Tab reaches the interface buttons inside the content…
    UserInput::key(Qt::Key_Tab);
    QTRY_VERIFY(qobject_cast<InterfaceButton *>(QApplication::focusWidget()));
    QVERIFY(popup);
    // …and past the last one the focus leaves it, which closes the popup.
    for (int i = 0; i < 4 && popup; ++i)
        UserInput::key(Qt::Key_Tab);
    // The loop above sends at most four Tabs, enough to pass the two interfaces, and stops sending
    // once the popup is gone, so that no further key reaches the window below.
    QTRY_VERIFY(!popup);
}

void TestMonitorDisplay::focusNeverInsideKeepsPopup()
{
    // The CPU popup never takes the focus, so focus moving elsewhere is not
    // a reason to close it.
    QPointer<MonitorPopup> popup = m_strip->openCpuPopup();
    // Makes the strip able to take the focus for this test, so there is a second place outside the
    // popup for it to move to and back from.
    m_strip->setFocusPolicy(Qt::StrongFocus);
    m_strip->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_strip);
    m_terminal->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_terminal);
    // Lets a close that the focus changes might have queued take place before the popup is
    // checked.
    QApplication::processEvents();
    QVERIFY(popup && popup->isVisible());
}

void TestMonitorDisplay::severalPopupsCloseOnTheirOwn()
{
    // Opened through the strip's methods, since the first popup covers the strip and a click meant
    // for the second would land on its backdrop.
    QPointer<MonitorPopup> cpuPopup = m_strip->openCpuPopup();
    QPointer<MonitorPopup> netPopup = m_strip->openNetPopup();
    QCOMPARE(popups().size(), 2);
    // The newest lies on top and takes the click on its backdrop.
    UserInput::click(netPopup, Qt::LeftButton, QPoint(900, 100));
    QTRY_VERIFY(!netPopup);
    // The click closes the upper popup alone; it must not pass through to the backdrop below.
    QVERIFY(cpuPopup && cpuPopup->isVisible());
    UserInput::click(cpuPopup, Qt::LeftButton, QPoint(900, 100));
    QTRY_VERIFY(!cpuPopup);
}

void TestMonitorDisplay::destroyedTermInfoClosesPopup()
{
    fillAll(*m_info);
    QPointer<MonitorPopup> cpuPopup = m_strip->openCpuPopup();
    QPointer<MonitorPopup> filesPopup = m_strip->openBigFilesPopup();
    QPointer<MonitorPopup> netPopup = m_strip->openNetPopup();
    // The reverse of the order in cleanup(): the figures go while the strip and three popups still
    // use them, as when a session ends with a popup open. Each popup has to close by itself.
    m_info.reset();
    QTRY_VERIFY(!cpuPopup && !filesPopup && !netPopup);
    // The strip outlives the figures and shows its fall-backs.
    m_strip->cpuItem()->update();
    QVERIFY(m_strip->isVisible());
}

void TestMonitorDisplay::screenshots()
{
    // Pictures to look at by eye (alignment, clipping, Chinese captions);
    // written only when asked for.
    const QString folder = qEnvironmentVariable("KESTRUN_SCREENSHOT_DIR");
    // Unset and empty count the same; the test is then reported as skipped and not as passed.
    if (folder.isEmpty())
        QSKIP("KESTRUN_SCREENSHOT_DIR not set");
    fillAll(*m_info);
    m_info->setColumns(topLine(u"12.5"_s, u"postgres: checkpointer"_s));
    // Long enough to take a picture of the whole screen beside the test.
    const int hold = qEnvironmentVariableIntValue("KESTRUN_SCREENSHOT_HOLD_MS");
    // The hold is 0 when its variable is unset or not a number, which leaves the 50 ms for the
    // strip to be drawn. The folder must exist already, because save() doesn't create it.
    QTest::qWait(50 + hold);
    m_window->grab().save(folder + u"/strip.png"_s);
    // The name becomes part of the file name, as in "popup_cpu.png"; the function opens the popup
    // when its turn comes.
    const QList<std::pair<QString, std::function<MonitorPopup *()>>> shots{
        {u"cpu"_s, [this] { return m_strip->openCpuPopup(); }},
        {u"files"_s, [this] { return m_strip->openBigFilesPopup(); }},
        {u"net"_s, [this] { return m_strip->openNetPopup(); }},
    };
    for (const auto &[name, open] : shots) {
        QPointer<MonitorPopup> popup = open();
        // A picture taken during the fade would show the popup half transparent.
        QTRY_COMPARE(popup->fadeOpacity(), 1.0);
        QTest::qWait(50 + hold);
        m_window->grab().save(folder + u"/popup_"_s + name + u".png"_s);
        popup->closePopup();
        // Waits until the popup is destroyed before the next one opens, so that no picture shows
        // two of them.
        QTRY_VERIFY(!popup);
    }
}

// Supplies main() with a QApplication, which widgets need. The moc include has to follow because
// the test class is defined in this source file.
QTEST_MAIN(TestMonitorDisplay)
#include "tst_monitor_display.moc"
