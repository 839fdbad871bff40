#include "session/local_shell.h"

#include "platform/local_pty.h"
#include "session/local_pty_transport.h"
#include "session/terminal_session.h"
#include "vt/terminal_model.h"

LocalShell::LocalShell(TerminalModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{}

LocalShell::~LocalShell() = default;

QString LocalShell::exitMessage(int exitCode)
{
    return QStringLiteral("the process exited with exit code %1").arg(exitCode);
}

LocalPty *LocalShell::pty() const
{
    return m_transport ? m_transport->pty() : nullptr;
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
    stop();
    m_program = program;
    m_arguments = arguments;
    if (!m_model) {
        if (error)
            *error = QStringLiteral("the terminal is gone");
        return false;
    }
    auto *transport = new LocalPtyTransport(this);
    transport->pty()->setWorkingDirectory(m_workingDirectory);
    if (!transport->start(program, arguments, m_model->cols(), m_model->rows(), error)) {
        delete transport;
        return false;
    }
    m_transport = transport;
    // The session takes the transport over; it stays ours through it.
    m_session = new TerminalSession(m_model, m_transport, this);
    connect(m_transport, &ShellTransport::closed, this, [this](int code) {
        if (m_model)
            m_model->write(exitMessage(code));
        emit finished(code);
    });
    return true;
}

QString LocalShell::currentDirectory() const
{
    return m_transport ? m_transport->pty()->currentDirectory() : QString();
}

bool LocalShell::restart(QString *error)
{
    const QString program = m_program.isEmpty() ? LocalPty::defaultProgram() : m_program;
    // The exit line (or the last prompt) keeps a line of its own above the
    // new program's output.
    if (m_session && m_model)
        m_model->write(QStringLiteral("\r\n"));
    return start(program, m_arguments, error);
}

void LocalShell::stop()
{
    // The pseudo-terminal hangs its program up as it goes and reaps it on the
    // loop; a program ended this way writes no exit line.
    delete m_session;
    m_session = nullptr;
    m_transport = nullptr;
}
