/*
 * Installs callbacks that join a terminal model and a shell in both directions. Bytes pass through
 * the multiplexer either way, while size changes go straight from the model to the shell. The
 * callbacks hold guarded pointers, so one that fires after its target was deleted does nothing.
 */
#include "session/terminal_session.h"

#include "session/shell_transport.h"
#include "vt/terminal_model.h"
#include "zmodem/zmodem_mux.h"

TerminalSession::TerminalSession(TerminalModel *model, ShellTransport *transport, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_transport(transport)
{
    // As a child of the session the transport is deleted with it, as is the multiplexer created
    // below.
    m_transport->setParent(this);
    QPointer<ShellTransport> shell = m_transport;
    m_mux = new ZmodemMux(
        [shell](const QByteArray &bytes) {
            if (shell)
                shell->write(bytes);
        },
        this);
    // Reports how many bytes still wait in the shell, or 0 once the shell is gone.
    m_mux->setBacklogProbe([shell] { return shell ? shell->bytesToWrite() : 0; });
    m_mux->setTerminalInputHandler([model = m_model](const QByteArray &bytes) {
        if (model)
            model->write(bytes);
    });
    connect(m_transport, &ShellTransport::output, m_mux, &ZmodemMux::shellOutput);

    QPointer<ZmodemMux> mux = m_mux;
    m_model->setOutputHandler([mux](const QByteArray &bytes) {
        if (mux)
            mux->terminalWrite(bytes);
    });
    m_model->setResizeHandler([shell](int cols, int rows, int pixelWidth, int pixelHeight) {
        if (shell)
            shell->resize(cols, rows, pixelWidth, pixelHeight);
    });
}

TerminalModel *TerminalSession::model() const
{
    return m_model;
}

TerminalSession::~TerminalSession()
{
    // The model may outlive us; its handlers must not reach a deleted shell.
    if (m_model) {
        m_model->setOutputHandler({});
        m_model->setResizeHandler({});
    }
}
