#include "ssh/ssh_keep_alive.h"

#include "core/logging.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive is declared only here

SshKeepAlive::SshKeepAlive(SshConnection *connection)
    : m_connection(connection)
{
    connect(&m_timer, &QTimer::timeout, this, &SshKeepAlive::tick);
}

void SshKeepAlive::setInterval(std::chrono::milliseconds interval)
{
    m_interval = interval;
    if (m_timer.isActive())
        start();
}

void SshKeepAlive::start()
{
    m_timer.stop();
    if (m_interval.count() <= 0 || !m_connection->session() ||
        m_connection->state() != SshConnection::State::Authenticated)
        return;
    m_bytesIn = m_connection->socketBytesIn();
    m_missed = 0;
    m_sent = false;
    m_timer.start(m_interval);
}

void SshKeepAlive::stop()
{
    m_timer.stop();
}

void SshKeepAlive::tick()
{
    if (!m_connection->session() || m_connection->state() != SshConnection::State::Authenticated) {
        m_timer.stop();
        return;
    }
    // Any byte from the server shows it alive, the answer to a keep-alive as
    // much as shell output; a stopped server or a dead path sends nothing.
    const quint64 bytesIn = m_connection->socketBytesIn();
    const bool heard = bytesIn != m_bytesIn;
    m_bytesIn = bytesIn;
    if (heard) {
        m_missed = 0;
        if (!m_serverResponding) {
            m_serverResponding = true;
            qCInfo(lcSsh) << m_connection->host() << m_connection->port() << "answers again";
            emit serverRespondingChanged(true);
        }
    } else if (m_sent && ++m_missed == kCountMax) {
        m_serverResponding = false;
        qCWarning(lcSsh) << m_connection->host() << m_connection->port() << "has not answered"
                         << m_missed << "keep-alives";
        emit serverRespondingChanged(false);
    }
    // libssh keeps one global request at a time and never waits here in
    // non-blocking mode: a call while one is unanswered only polls; a call
    // after the answer arrived collects it and sends nothing. So the second
    // call sends whenever the first collected, and neither does while the
    // server still owes an answer.
    // A forward request in flight owns libssh's one global request: a
    // keep-alive now would take its answer.
    if (m_connection->globalRequestBusy())
        return;
    ssh_send_keepalive(m_connection->session());
    ssh_send_keepalive(m_connection->session());
    m_sent = true;
    // The calls may have read channel data into libssh's buffers.
    m_connection->requestPump();
}
