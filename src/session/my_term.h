#pragma once

#include "core/ssh_account.h"
#include "session/auto_reconnect.h"
#include "session/file_transfers.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_credentials.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_result.h"
#include "ssh/ssh_shell_channel.h"
#include "zmodem/zmodem_outgoing_file.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QProcessEnvironment>
#include <chrono>

class DirectoryTracker;
class HostStorage;
class LocalShell;
class ServerMonitor;
class SessionForwards;
class SessionLog;
class SshConnector;
class TermInfo;
class TerminalSession;

class TerminalModel;
class QTimer;
class ZmodemIncomingFile;
class ZmodemMux;

// One terminal tab's session: a terminal model joined (through a
// TerminalSession) to a shell on a remote host over SSH, or to a local shell
// in a pseudo-terminal. The way to the host, its status lines and logins are
// the SshConnector's; once connected, a ServerMonitor samples the server and
// FileTransfers move files over the same connection.
class MyTerm : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
public:
    // Starts connecting (or the local shell) at once; the terminal fills in
    // as the connection proceeds. storage gives the stored keys.
    MyTerm(SSHAccountPtr account, QString title, bool isLocal, HostStorage *storage,
           QObject *parent = nullptr);
    ~MyTerm() override;

    // A local session whose shell cannot be started is no session: nullptr
    // and the reason.
    static MyTerm *createLocal(SSHAccountPtr account, QString title, QString *error,
                               QObject *parent = nullptr, const QString &folder = QString());

    // The folder an SSH session's first shell changes to once logged in
    // (set before the event loop runs on; "" stays in the login folder).
    void setStartDirectory(const QString &folder) { m_startDirectory = folder; }
    // Where the session works now: the tracked remote folder, or the local
    // shell's own ("" when not known).
    QString workingDirectory() const;

    bool isLocal() const { return m_isLocal; }
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    SSHAccountPtr account() const { return m_account; }
    // The user name the next attempt logs in with: the one entered in the
    // credentials dialog, else the account's.
    QString userName() const;
    TerminalModel *terminal() const { return m_terminal; }
    bool connected() const { return m_connected; }
    // What the side panel and the monitor strip show of this session; it
    // lives as long as the session.
    TermInfo *termInfo() const { return m_termInfo; }

    SshConnection *sshClient() const;
    SshShellChannel *sshSession() const { return m_shell; }
    SftpClient *sshFtp() const { return m_sftp; }
    ServerMonitor *monitor() const { return m_monitor; }
    // The monitor's timer (nullptr before the first connect).
    QTimer *monitorTimer() const;
    LocalShell *localShell() const { return m_localShell; }
    // The terminal joined to the current shell (nullptr before one is open).
    TerminalSession *terminalSession() const;
    // The session's tunnels: port forwards, agent and X11 forwarding.
    SessionForwards *forwards() const { return m_forwards; }

    // Connects, authenticates, opens the shell and SFTP and wires the
    // terminal; every failure ends as a "Connect fail: " line.
    QCoro::Task<> initTerm();
    // The reconnect button: starts initTerm without awaiting it; a local
    // session gets a new shell in the same terminal instead (a running one
    // is ended first).
    void reconnect();
    // Asks for a user name and password after a refused login and connects again.
    QCoro::Task<> pwdDialog();

    // A dropped connection is tried again on its own (unless the setting
    // "autoReconnect" is false): the terminal keeps what it showed.
    AutoReconnect *autoReconnect() const { return m_autoReconnect; }
    // Waiting for or trying an automatic reconnect.
    bool reconnecting() const;
    // Esc while reconnecting: no further attempts; false when none was due.
    bool stopReconnecting();
    // The store setting that turns the automatic reconnect off.
    static constexpr const char *kAutoReconnectKey = "autoReconnect";

    // The file of what this session prints, while one is written (the
    // host's "sessionLog" or the store's "log everything" start one with
    // the first shell; the pane's menu at any time).
    SessionLog *sessionLog() const;
    // With the stored options (the host's own format first); true when one
    // runs already. false and the reason when its file cannot be made.
    bool startLog(QString *error = nullptr);
    void stopLog();

    // The tab closes: cancels the monitor and empties the session's
    // TermInfo for good.
    void stopMonitor();
    void closeTermInfo();
    // Starts the monitor's big-file search without awaiting it; nothing
    // before the monitor runs.
    void startBigFileSearch();

    // The user's login folder on the server, once the monitor has seen it.
    QString loginDirectory() const;

    // Keeps termInfo()->currentDirectory() on the shell's real folder.
    DirectoryTracker *directoryTracker() const { return m_tracker; }
    // The value the shell gets in MonitorLoop::shellMarkerVariable(), so the
    // monitor can tell it from the user's other processes on the server.
    QByteArray shellMarker() const { return m_shellMarker; }
    // A command line was confirmed: reads the shell's folder again a moment
    // later (and twice more, for commands that take a while), instead of
    // waiting for the next monitor cycle.
    void followShellSoon();
    // Each followShellSoon() supersedes the one before.
    int followRound() const { return m_followRound; }

    // Whether the remote path is an existing folder.
    QCoro::Task<bool> checkServerPathExist(QString path);

    // File transfers over this session (FileTransfers has the details and
    // the progress signals).
    FileTransfers *fileTransfers() const { return m_transfers; }
    QCoro::Task<> downFile(QString remotePath, QString localName,
                           FileTransfers::DownloadComplete onDownloadComplete = {});
    QCoro::Task<> downFolder(QString remotePath);
    QCoro::Task<ExtractResult> extractTarGz(QString archivePath, QString outputFolder);
    QCoro::Task<> upLoadFile(QString remoteDirectory);
    QCoro::Task<> upLoadFiles(QString remoteDirectory, QStringList localPaths);
    void updateFileTaskString(const QString &text);
    // The variables a shell on `host` is asked to get: the client's LANG and
    // LC_* as OpenSSH sends them, then the host's own, which win.
    static QList<QPair<QByteArray, QByteArray>>
    remoteEnvironment(const SSHAccount &host, const QProcessEnvironment &client);
    static QString sanitizeFileName(const QString &path);
    static QString getDownLoadPath();
    static bool createFolder(const QString &path);
    static std::pair<QString, QString> getParentDirAndFolderName(const QString &remotePath);

    // Files moved with ZMODEM inside the terminal. A file the server sends:
    // asks for a folder and stores it there (or skips it); finishes when it
    // is stored or skipped.
    QCoro::Task<> _handleFileOffer(QPointer<ZmodemIncomingFile> offer);
    // The server is ready to receive: asks for one local file to offer;
    // none when the user cancels.
    QCoro::Task<QList<ZmodemOutgoingFile>> _handleFileRequest();
    // The multiplexer of the current shell (nullptr before one is open).
    ZmodemMux *zmodemMux() const;
    // Whether a ZMODEM exchange holds the terminal; ending it is what five
    // Ctrl-X typed into the terminal do.
    bool zmodemTransferActive() const;
    void cancelZmodemTransfer();

    // The time-out of the TCP connect and key exchange (10 s unless set).
    static void setConnectTimeout(std::chrono::milliseconds timeout);
    // The pause between monitor cycles (2 s unless set).
    static void setMonitorInterval(std::chrono::milliseconds interval);
    // The pause between keep-alives of a connected session (15 s unless set).
    static void setKeepAliveInterval(std::chrono::milliseconds interval);
    // The pace of the automatic reconnect (1 s doubling to 60 s, for an hour).
    static void setReconnectTimings(const ReconnectTimings &timings);

    // The keyboard-interactive answers: a prompt containing "Password" is
    // asked for in a dialog, any other gets the empty text.
    static QCoro::Task<std::optional<QStringList>> answerKeyboardInteractive(SshKbdRequest request);
    // A password login's keyboard-interactive questions other than the
    // password (a one-time code), put to the user in one dialog.
    static QCoro::Task<std::optional<QStringList>> askOtherPrompts(SshKbdRequest request);

signals:
    void connectedChanged(bool connected);
    void zmodemTransferActiveChanged(bool active);
    // Every "Connect fail: " of an attempt, with the error's kind.
    void connectFailed(const SshError &error);
    void sessionLogChanged(bool logging);

private:
    MyTerm(SSHAccountPtr account, QString title, bool isLocal, HostStorage *storage,
           QObject *parent, bool start);
    bool initLocalTerm(QString *error, const QString &folder = QString());
    void restartLocalShell();
    void startMonitor();
    void dropConnection();
    bool autoReconnectEnabled() const;
    void onConnectionLost();
    void onServerResponding(bool responding);
    void onAttemptFailed(const SshError &error);
    void showReconnectCountdown(int secondsLeft);
    void onReconnectStopped(int why);
    HostStorage *storage() const;
    void startLogIfWanted();
    // The one place a shell's session joins this tab: ZMODEM offers and
    // requests come to us from then on.
    void attachSession(TerminalSession *session);
    void wireZmodem(ZmodemMux *mux);
    void writeProgress(const QString &name, qint64 count, qint64 total, QString *shown);

    bool m_isLocal;
    QString m_title;
    SSHAccountPtr m_account;
    TerminalModel *m_terminal;
    TermInfo *m_termInfo;
    DirectoryTracker *m_tracker;
    QByteArray m_shellMarker;
    int m_followRound = 0;
    FileTransfers *m_transfers;
    // The way to the host: jump hosts, logins, status lines; it owns the
    // connections.
    SshConnector *m_connector;
    bool m_connected = false;
    QPointer<SshShellChannel> m_shell;
    QPointer<SftpClient> m_sftp;
    QPointer<TerminalSession> m_session;
    ServerMonitor *m_monitor = nullptr;
    LocalShell *m_localShell = nullptr;
    SessionForwards *m_forwards;
    QPointer<HostStorage> m_storage;
    AutoReconnect *m_autoReconnect = nullptr;
    // The next initTerm is the automatic reconnect's own attempt.
    bool m_automaticAttempt = false;
    // A shell of this session was shown once: later ones keep the screen.
    bool m_hadShell = false;
    // The current attempt's shell is open and its connection not lost yet.
    bool m_sessionUp = false;
    // The countdown line is the terminal's current line.
    bool m_countdownShown = false;
    QPointer<SessionLog> m_log;
    QString m_startDirectory;
};
