/*
 * Wires a terminal model to a local pseudo-terminal. Program output runs from the pty through the
 * multiplexer into the model, and typed input takes the same path back, while size changes go
 * directly to the pty. The constructor prepares the pty and the multiplexer; start launches the
 * program and only then connects the model.
 */
#include "vt/local_shell.h"

#include "platform/local_pty.h"
#include "vt/terminal_model.h"
#include "zmodem/zmodem_mux.h"

LocalShell::LocalShell(TerminalModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_pty(new LocalPty(this))
{
    // Pty and multiplexer are both children of this object and the pty may be destroyed first,
    // hence the guarded pointer in both lambdas.
    QPointer<LocalPty> pty = m_pty;
    m_mux = new ZmodemMux(
        [pty](const QByteArray &bytes) {
            if (pty)
                pty->write(bytes);
        },
        this);
    m_mux->setBacklogProbe([pty] { return pty ? pty->bytesToWrite() : 0; });
}

LocalShell::~LocalShell()
{
    // The model may outlive us; its handlers must not reach a deleted pty.
    if (m_model) {
        m_model->setOutputHandler({});
        m_model->setResizeHandler({});
    }
}

QString LocalShell::exitMessage(int exitCode)
{
    return QStringLiteral("the process exited with exit code %1").arg(exitCode);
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
    // A failed start returns before anything is connected, leaving the model's handlers as they
    // were. A second success on the same object would connect the signals twice and duplicate the
    // output.
    if (!m_pty->start(program, arguments, m_model->cols(), m_model->rows(), error))
        return false;

    m_mux->setTerminalInputHandler([model = m_model](const QByteArray &bytes) {
        if (model)
            model->write(bytes);
    });
    connect(m_pty, &LocalPty::output, m_mux, &ZmodemMux::shellOutput);
    // The exit line bypasses the multiplexer and is written before the signal, so listeners find
    // it already in the model.
    connect(m_pty, &LocalPty::finished, this, [this](int code) {
        if (m_model)
            m_model->write(exitMessage(code));
        emit finished(code);
    });
    QPointer<LocalPty> pty = m_pty;
    QPointer<ZmodemMux> mux = m_mux;
    m_model->setOutputHandler([mux](const QByteArray &bytes) {
        if (mux)
            mux->terminalWrite(bytes);
    });
    // Only columns and rows are passed on; the last two values are ignored.
    m_model->setResizeHandler([pty](int cols, int rows, int, int) {
        if (pty)
            pty->resize(cols, rows);
    });
    return true;
}
