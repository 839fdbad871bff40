#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class LocalPty;
class LocalPtyTransport;
class TerminalModel;
class TerminalSession;
class ZmodemMux;

// A terminal model joined to a program in a local pseudo-terminal: a
// TerminalSession over the pseudo-terminal (output through the
// file-transfer multiplexer, as a remote shell's), and the exit line once
// the program ends.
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
    // The same program again in the same terminal: a running one is ended
    // first (its exit line is not written), what the terminal shows stays.
    // False, with the reason, when the new one cannot start.
    bool restart(QString *error = nullptr);
    // The folder the program starts in (ours unless set).
    void setWorkingDirectory(const QString &folder) { m_workingDirectory = folder; }
    // The running program's folder now ("" when not known).
    QString currentDirectory() const;

    LocalPty *pty() const;
    // Both once started.
    TerminalSession *session() const { return m_session; }
    ZmodemMux *mux() const;

signals:
    void finished(int exitCode);

private:
    void stop();

    QPointer<TerminalModel> m_model;
    QString m_program;
    QStringList m_arguments;
    QString m_workingDirectory;
    // Both belong to the program running now; the session owns the transport.
    LocalPtyTransport *m_transport = nullptr;
    TerminalSession *m_session = nullptr;
};
