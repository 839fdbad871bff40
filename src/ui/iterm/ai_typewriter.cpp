#include "ui/iterm/ai_typewriter.h"

#include "session/term_info.h"

AiTypewriter::AiTypewriter(TermInfo *info, QObject *parent)
    : QObject(parent)
    , m_info(info)
{
    m_tick.setInterval(tickMs);
    // The pace is what the user sees (50 characters a second); a coarse
    // timer would let it drift by up to 5 %.
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &AiTypewriter::tick);
}

void AiTypewriter::start()
{
    if (m_started || !m_info)
        return;
    m_started = true;
    // Rather than polling for the state, follow it: the queue may only be
    // typed once it exists, and it wakes the timer whenever it grows.
    connect(m_info, &TermInfo::presentChanged, this, &AiTypewriter::wake);
    connect(m_info, &TermInfo::aiInfoChanged, this, &AiTypewriter::wake);
    wake();
}

void AiTypewriter::wake()
{
    if (!m_info || m_info->isClosed()) {
        m_tick.stop();
        return;
    }
    if (m_info->present() && !m_info->aiInfo().isEmpty() && !m_tick.isActive())
        m_tick.start();
}

void AiTypewriter::tick()
{
    if (!m_info || m_info->isClosed() || !m_info->present()) {
        m_tick.stop();
        return;
    }
    QStringList queue = m_info->aiInfo();
    if (queue.isEmpty()) {
        // Idle until something is queued again; no 50 wake-ups a second
        // for every open tab.
        m_tick.stop();
        return;
    }
    const QString next = queue.takeFirst();
    m_info->setAi(m_info->ai() + next);
    m_info->setAiInfo(queue);
    emit typed();
}
