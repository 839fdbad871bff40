#pragma once

#include <QObject>
#include <QPointer>

class ShellTransport;
class TerminalModel;
class ZmodemMux;

// One terminal joined to one shell: the shell's output goes through the
// ZMODEM multiplexer into the model, typed and pasted text goes through it
// back to the shell, and size changes reach the shell. The same for a
// remote and a local shell; it knows no tab or widget, so anything that
// shows a terminal can hold one.
//
// It takes the transport over. The model is the caller's and may outlive
// the session: once the session ends, the model's keystrokes and size
// changes go nowhere until another session takes it.
class TerminalSession : public QObject
{
    Q_OBJECT

public:
    TerminalSession(TerminalModel *model, ShellTransport *transport, QObject *parent = nullptr);
    ~TerminalSession() override;

    TerminalModel *model() const;
    ShellTransport *transport() const { return m_transport; }
    ZmodemMux *mux() const { return m_mux; }

private:
    QPointer<TerminalModel> m_model;
    ShellTransport *m_transport;
    ZmodemMux *m_mux;
};
