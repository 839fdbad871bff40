#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

// A program in a new pseudo-terminal, driven by the event loop: the master
// side is non-blocking and watched by a notifier, the child is reaped through
// a pidfd (or, where the kernel has none, a short poll) so no SIGCHLD handler
// is installed and nothing else in the process is disturbed.
//
// The child sees TERM=xterm-256color and, where they are set here, PATH,
// HOME, USER, LOGNAME, DISPLAY, LANG, LANGUAGE and the LC_ variables, with
// any locale that is not installed (or leaves the shell without UTF-8)
// replaced by C.UTF-8. It starts in the user's home folder.
class LocalPty : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ isRunning NOTIFY finished)

public:
    explicit LocalPty(QObject *parent = nullptr);
    ~LocalPty() override;

    // The shell a local terminal starts: the user's login shell, else
    // /bin/bash, else /bin/sh ("cmd.exe" on Windows).
    static QString defaultProgram();
    // The environment the child gets, as NAME=value entries, made from this
    // process's environment or from `from`.
    static QStringList childEnvironment();
    static QStringList childEnvironment(const QProcessEnvironment &from);
    // The folder the child starts in: HOME, else the user's home folder.
    static QString startFolder(const QProcessEnvironment &from);
    // Whether a locale name ("zh_CN.UTF-8", "C.utf8") names a UTF-8 code set.
    static bool isUtf8Locale(const QString &name);
    // Whether this system has the locale's data (the C library can load it).
    static bool isLocaleInstalled(const QString &name);

    // Starts `program` with `arguments` in a terminal of cols x rows. False,
    // with the reason in `error`, when the terminal cannot be made or the
    // program cannot be executed.
    bool start(const QString &program, const QStringList &arguments, int cols, int rows,
               QString *error = nullptr);

    // The folder the next start() runs its program in ("" keeps ours).
    void setWorkingDirectory(const QString &folder) { m_workingDirectory = folder; }
    // The folder the running program is in now; "" when that cannot be
    // known (it ended, or the system does not tell).
    QString currentDirectory() const;

    bool isRunning() const { return m_pid > 0 && !m_exited; }
    qint64 pid() const { return m_pid; }
    int exitCode() const { return m_exitCode; }

    // Queued and written as the terminal accepts it; never blocks.
    void write(const QByteArray &bytes);
    // Bytes queued by write() that the terminal has not taken yet.
    qint64 bytesToWrite() const { return m_pendingInput.size(); }
    void resize(int cols, int rows);

signals:
    void output(const QByteArray &bytes);
    // After the last output. A program killed by a signal reports 128 + signal.
    void finished(int exitCode);

private:
    void readOutput();
    void flushInput();
    void checkExited();
    void finish(int status);
    void closeMaster();

    int m_master = -1;
    int m_pidFd = -1;
    qint64 m_pid = -1;
    bool m_exited = false;
    int m_exitCode = -1;
    QByteArray m_pendingInput;
    QString m_workingDirectory;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_exitNotifier = nullptr;
    QTimer *m_reapPoll = nullptr;
    QTimer *m_gatherTimer = nullptr;
    QElapsedTimer m_lastRead;
    bool m_readClosed = false;
};
