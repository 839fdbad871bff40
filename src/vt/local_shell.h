#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class LocalPty;
class TerminalModel;
class ZmodemMux;

// Joins a terminal model to a program in a local pseudo-terminal: output into
// the model (through the file-transfer multiplexer, as a remote shell's),
// typed and pasted text and size changes back to the program, and the exit
// line once the program ends.
class LocalShell : public QObject
{
    Q_OBJECT

public:
    explicit LocalShell(TerminalModel *model, QObject *parent = nullptr);
    ~LocalShell() override;

    // The line written into the terminal when the program ends.
    static QString exitMessage(int exitCode);

    // The user's shell, in a terminal of the model's current size.
    bool start(QString *error = nullptr);
    bool start(const QString &program, const QStringList &arguments, QString *error = nullptr);

    LocalPty *pty() const { return m_pty; }
    ZmodemMux *mux() const { return m_mux; }

signals:
    void finished(int exitCode);

private:
    QPointer<TerminalModel> m_model;
    LocalPty *m_pty;
    ZmodemMux *m_mux;
};
