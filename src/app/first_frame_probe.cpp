#include "app/first_frame_probe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <vector>

namespace {

struct Step
{
    const char *name;
    qint64 msSinceEpoch;
};

std::vector<Step> &steps()
{
    static std::vector<Step> list;
    return list;
}

} // namespace

bool FirstFrameProbe::enabled()
{
    static const bool on = qEnvironmentVariableIsSet("KESTRUN_REPORT_FIRST_FRAME");
    return on;
}

void FirstFrameProbe::mark(const char *step)
{
    if (enabled())
        steps().push_back({step, QDateTime::currentMSecsSinceEpoch()});
}

void FirstFrameProbe::watch(QWidget *window)
{
    if (enabled() && window)
        new FirstFrameProbe(window);
}

FirstFrameProbe::FirstFrameProbe(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
}

bool FirstFrameProbe::eventFilter(QObject *watched, QEvent *event)
{
    // The widget's first paint runs inside the expose that shows it and is
    // flushed to the screen before control returns to the loop; a zero timer
    // started from the paint fires after that flush.
    if (watched == m_window && event->type() == QEvent::Paint && !m_reported) {
        m_reported = true;
        QTimer::singleShot(0, this, &FirstFrameProbe::report);
    }
    return QObject::eventFilter(watched, event);
}

void FirstFrameProbe::report()
{
    mark("first frame");
    qint64 previous = steps().empty() ? 0 : steps().front().msSinceEpoch;
    for (const Step &step : steps()) {
        std::fprintf(stderr, "start-up step %-24s +%lld ms\n", step.name,
                     static_cast<long long>(step.msSinceEpoch - previous));
        previous = step.msSinceEpoch;
    }
    std::fprintf(stderr, "first-frame-epoch-ms %lld\n",
                 static_cast<long long>(steps().back().msSinceEpoch));
    std::fflush(stderr);
    if (m_window)
        m_window->removeEventFilter(this);
    deleteLater();
    if (qEnvironmentVariable("KESTRUN_REPORT_FIRST_FRAME") == QLatin1String("quit"))
        QCoreApplication::exit(0);
}
