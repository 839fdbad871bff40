#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Not a user setting: with KESTRUN_REPORT_FIRST_FRAME set, the program prints
// to standard error the wall-clock time (ms since the epoch) at which the
// main window's first frame went up, and how long each start-up step took,
// so a benchmark can time start-up from the outside. Set to "quit", the
// program ends right after the report.
class FirstFrameProbe : public QObject
{
    Q_OBJECT

public:
    static bool enabled();
    // Records a start-up step; the report lists them in order.
    static void mark(const char *step);
    // Watches `window`, already shown, for its first exposed and painted
    // frame.
    static void watch(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FirstFrameProbe(QWidget *window);
    void report();

    QPointer<QWidget> m_window;
    bool m_reported = false;
};
