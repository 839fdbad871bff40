/*
 * Keeps a process-wide list of named times and prints it once the first frame is up. mark()
 * appends to the list, watch() hangs a filter on the window's native handle, and that filter takes
 * the last time and queues report(), which prints the list and then deletes the probe.
 */
#include "app/first_frame_probe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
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
    // The native handle exists only once the window has been created, so watch() must come after
    // show(); without a handle no report is made.
    if (QWindow *handle = window->windowHandle())
        handle->installEventFilter(this);
}

bool FirstFrameProbe::eventFilter(QObject *watched, QEvent *event)
{
    // The window paints and flushes its first frame while it handles its
    // first expose; handling it here lets the moment after the flush be
    // taken, before anything queued behind the expose runs.
    if (event->type() == QEvent::Expose && !m_reported && m_window &&
        watched == m_window->windowHandle() && m_window->windowHandle()->isExposed()) {
        m_reported = true;
        watched->removeEventFilter(this);
        // Direct delivery paints the frame here; returning true below then keeps Qt from
        // delivering the same event again.
        watched->event(event);
        mark("first frame");
        QTimer::singleShot(0, this, &FirstFrameProbe::report);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void FirstFrameProbe::report()
{
    // The first step is its own reference: times 1000, 1040 and 1100 print as +0, +40 and +60.
    qint64 previous = steps().empty() ? 0 : steps().front().msSinceEpoch;
    for (const Step &step : steps()) {
        std::fprintf(stderr, "start-up step %-24s +%lld ms\n", step.name,
                     static_cast<long long>(step.msSinceEpoch - previous));
        previous = step.msSinceEpoch;
    }
    std::fprintf(stderr, "first-frame-epoch-ms %lld\n",
                 static_cast<long long>(steps().back().msSinceEpoch));
    std::fflush(stderr);
    deleteLater();
    if (qEnvironmentVariable("KESTRUN_REPORT_FIRST_FRAME") == QLatin1String("quit"))
        QCoreApplication::exit(0);
}
