/*
 * Keeps the state of one transfer and announces its changes. A stop of a running job is only noted
 * in m_stop; the state changes when the engine ends the transfer through fail(), which turns the
 * note into the final state. In m_stop, Running means that no stop was asked for.
 */
#include "session/transfer_job.h"

#include <QUuid>

namespace {
// Progress is announced at most this often; the end always is.
constexpr qint64 kSignalEveryMs = 50;
} // namespace

TransferJob::TransferJob(Kind kind, QString name, QString remotePath, QString localPath,
                         QObject *parent)
    : QObject(parent)
    , m_kind(kind)
    , m_name(std::move(name))
    , m_remotePath(std::move(remotePath))
    , m_localPath(std::move(localPath))
{
    m_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_clock.start();
}

void TransferJob::cancel()
{
    if (m_state == State::Running) {
        m_stop = State::Cancelled;
    } else if (m_state == State::Queued || m_state == State::Paused) {
        // Nothing moves in these states, so the job can change at once.
        setState(State::Cancelled);
    }
}

void TransferJob::pause()
{
    if (m_state == State::Running)
        m_stop = State::Paused;
    else if (m_state == State::Queued)
        setState(State::Paused);
}

void TransferJob::setQueued()
{
    m_stop = State::Running;
    m_error.clear();
    setState(State::Queued);
}

void TransferJob::restore(qint64 done, qint64 total)
{
    m_stop = State::Running;
    m_rate.start(total, m_clock.elapsed(), done);
    setState(State::Paused);
}

void TransferJob::start(qint64 total, qint64 offset)
{
    m_startOffset = offset;
    // The rate counts what moves now, not what a paused part already held.
    m_rate.start(total, m_clock.elapsed(), offset);
    m_lastSignal = -1;
    setState(State::Running);
}

void TransferJob::progress(qint64 done)
{
    const qint64 now = m_clock.elapsed();
    m_rate.update(done, now);
    // After a signal at 100 ms, progress at 130 ms updates the figures silently and progress at
    // 150 ms is announced. Reaching the total skips the wait.
    if (m_lastSignal >= 0 && now - m_lastSignal < kSignalEveryMs && done < m_rate.total())
        return;
    m_lastSignal = now;
    emit changed();
}

void TransferJob::finish()
{
    // Lifts done to the total, but keeps the larger count when more bytes moved than the total
    // announced.
    m_rate.update(qMax(m_rate.total(), m_rate.done()), m_clock.elapsed());
    setState(State::Done);
}

void TransferJob::skip()
{
    setState(State::Skipped);
}

void TransferJob::fail(const QString &error)
{
    if (m_stop != State::Running) {
        const State stop = m_stop;
        // Clears the request so that it cannot colour a later failure.
        m_stop = State::Running;
        setState(stop);
        return;
    }
    m_error = error;
    setState(State::Failed);
}

void TransferJob::setState(State state)
{
    m_state = state;
    emit changed();
}
