#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class TermInfo;

// Types a session's queued AI characters into its transcript, one every
// 20 ms, however fast the server answers. It starts once the session's state
// exists (a local shell never gets one), sleeps while the queue is empty and
// stops for good when the state is closed (the tab closed).
class AiTypewriter : public QObject
{
    Q_OBJECT
public:
    static constexpr int tickMs = 20;

    explicit AiTypewriter(TermInfo *info, QObject *parent = nullptr);

    // Arms the typewriter; it waits for the state to exist when it does not yet.
    void start();
    bool isTyping() const { return m_tick.isActive(); }

signals:
    // One character moved from the queue to the transcript.
    void typed();

private:
    void wake();
    void tick();

    QPointer<TermInfo> m_info;
    QTimer m_tick;
    bool m_started = false;
};
