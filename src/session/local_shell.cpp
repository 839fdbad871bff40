#include "session/local_shell.h"

#include "platform/local_pty.h"
#include "session/local_pty_transport.h"
#include "session/terminal_session.h"
#include "vt/terminal_model.h"

LocalShell::LocalShell(TerminalModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_transport(new LocalPtyTransport(this))
{}

LocalShell::~LocalShell() = default;

QString LocalShell::exitMessage(int exitCode)
{
    return QStringLiteral("the process exited with exit code %1").arg(exitCode);
}

LocalPty *LocalShell::pty() const
{
    return m_transport->pty();
}

ZmodemMux *LocalShell::mux() const
{
    return m_session ? m_session->mux() : nullptr;
}

bool LocalShell::start(QString *error)
{
    return start(LocalPty::defaultProgram(), {}, error);
}

bool LocalShell::start(const QString &program, const QStringList &arguments, QString *error)
{
    if (!m_model) {
        if (error)
            *error = QStringLiteral("the terminal is gone");
        return false;
    }
    if (!m_transport->start(program, arguments, m_model->cols(), m_model->rows(), error))
        return false;

    // The session takes the transport over; it stays ours through it.
    m_session = new TerminalSession(m_model, m_transport, this);
    connect(m_transport, &ShellTransport::closed, this, [this](int code) {
        if (m_model)
            m_model->write(exitMessage(code));
        emit finished(code);
    });
    return true;
}
