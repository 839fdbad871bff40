/*
 * Passes a terminal's transport calls straight to a LocalPty and hands its output and its end back
 * as the transport's own signals.
 */
#include "session/local_pty_transport.h"

#include "platform/local_pty.h"

LocalPtyTransport::LocalPtyTransport(QObject *parent)
    : ShellTransport(parent)
    , m_pty(new LocalPty(this))
{
    // Connected here, before start can be called, so even a program's first output reaches the
    // transport's listeners.
    connect(m_pty, &LocalPty::output, this, &ShellTransport::output);
    connect(m_pty, &LocalPty::finished, this, &ShellTransport::closed);
}

bool LocalPtyTransport::start(const QString &program, const QStringList &arguments, int cols,
                              int rows, QString *error)
{
    return m_pty->start(program, arguments, cols, rows, error);
}

void LocalPtyTransport::write(const QByteArray &bytes)
{
    m_pty->write(bytes);
}

void LocalPtyTransport::resize(int cols, int rows, int, int)
{
    m_pty->resize(cols, rows);
}

qint64 LocalPtyTransport::bytesToWrite() const
{
    return m_pty->bytesToWrite();
}
