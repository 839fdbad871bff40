#include "session/my_term.h"

#include "async/start_owned.h"
#include "core/logging.h"
#include "core/shell_quote.h"
#include "session/directory_tracker.h"
#include "session/local_shell.h"
#include "session/server_monitor.h"
#include "session/session_forwards.h"
#include "session/ssh_connector.h"
#include "session/ssh_shell_transport.h"
#include "session/term_info.h"
#include "session/terminal_session.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_shell_channel.h"
#include "vt/terminal_model.h"

#include <QCoroTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>

namespace {

// Runs one monitor command on the connection as it is at call time. A free
// coroutine with its arguments by value: nothing it touches can be freed
// under it while it waits.
QCoro::Task<std::optional<QByteArray>> runOn(QPointer<SshConnection> client, QString command,
                                             SshExecLimits limits = {})
{
    if (!client)
        co_return std::nullopt;
    const SshResult<SshExecResult> result = co_await client->exec(command, limits);
    if (!result)
        co_return std::nullopt;
    co_return result->output;
}

// Opens SFTP beside the shell; nothing when it cannot be had (the shell
// keeps working, only the file operations will fail).
QCoro::Task<QPointer<SftpClient>> openSftpOn(QPointer<SshConnection> client)
{
    if (!client)
        co_return QPointer<SftpClient>();
    SshResult<SftpClient *> sftp = co_await client->openSftp();
    if (!client)
        co_return QPointer<SftpClient>();
    if (!sftp) {
        qCInfo(lcSession) << "SFTP not available:" << sftp.error().message();
        co_return QPointer<SftpClient>();
    }
    co_return QPointer<SftpClient>(*sftp);
}

} // namespace

void MyTerm::setConnectTimeout(std::chrono::milliseconds timeout)
{
    SshConnector::setConnectTimeout(timeout);
}

void MyTerm::setMonitorInterval(std::chrono::milliseconds interval)
{
    ServerMonitor::setInterval(interval);
}

void MyTerm::setKeepAliveInterval(std::chrono::milliseconds interval)
{
    SshConnector::setKeepAliveInterval(interval);
}

QCoro::Task<std::optional<QStringList>> MyTerm::answerKeyboardInteractive(SshKbdRequest request)
{
    return SshConnector::answerKeyboardInteractive(std::move(request));
}

QCoro::Task<std::optional<QStringList>> MyTerm::askOtherPrompts(SshKbdRequest request)
{
    return SshConnector::askOtherPrompts(std::move(request));
}

MyTerm::MyTerm(SSHAccountPtr account, QString title, bool isLocal, HostStorage *storage,
               QObject *parent)
    : MyTerm(std::move(account), std::move(title), isLocal, storage, parent, true)
{}

MyTerm::MyTerm(SSHAccountPtr account, QString title, bool isLocal, HostStorage *storage,
               QObject *parent, bool start)
    : QObject(parent)
    , m_isLocal(isLocal)
    , m_title(std::move(title))
    , m_account(std::move(account))
    , m_terminal(new TerminalModel(TerminalModel::DefaultCols, TerminalModel::DefaultRows,
                                   TerminalModel::DefaultScrollback, this))
    , m_termInfo(new TermInfo(this))
    , m_tracker(new DirectoryTracker(m_termInfo, this))
    , m_transfers(new FileTransfers(
          TransferLink{[this] { return sshClient(); }, [this] { return sshFtp(); }, m_termInfo},
          this))
    , m_connector(new SshConnector(m_account, m_title, storage, m_terminal, this))
    , m_forwards(new SessionForwards(isLocal ? nullptr : m_account, this))
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    m_shellMarker = QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    connect(m_connector, &SshConnector::failed, this, &MyTerm::connectFailed);
    connect(m_connector, &SshConnector::reconnectWanted, this, &MyTerm::reconnect);
    if (!start)
        return;
    if (m_isLocal) {
        QString error;
        if (!initLocalTerm(&error))
            m_terminal->write(error);
    } else {
        reconnect();
    }
}

MyTerm *MyTerm::createLocal(SSHAccountPtr account, QString title, QString *error, QObject *parent)
{
    auto *term = new MyTerm(std::move(account), std::move(title), true, nullptr, parent, false);
    if (!term->initLocalTerm(error)) {
        delete term;
        return nullptr;
    }
    // No monitor cycle ever makes a local session's state exist, and the AI
    // page keeps its transcript there.
    term->termInfo()->ensurePresent();
    return term;
}

MyTerm::~MyTerm()
{
    // Whatever attempt is still waiting ends as superseded when the
    // connection below wakes it: nothing is written into a closing session.
    m_connector->newAttempt();
    // Transfers waiting on the connection see their owner gone when it wakes
    // them below.
    delete m_transfers;
    m_transfers = nullptr;
    if (m_monitor)
        m_monitor->stop();
    dropConnection();
}

void MyTerm::setTitle(const QString &title)
{
    m_title = title;
    m_connector->setTitle(title);
}

void MyTerm::reconnect()
{
    if (m_isLocal) {
        restartLocalShell();
        return;
    }
    startOwned(this, initTerm(), QStringLiteral("connect"));
}

void MyTerm::restartLocalShell()
{
    QString error;
    const bool started = m_localShell ? m_localShell->restart(&error) : initLocalTerm(&error);
    if (!started) {
        m_terminal->write(error);
        return;
    }
    attachSession(m_localShell->session());
}

bool MyTerm::initLocalTerm(QString *error)
{
    m_localShell = new LocalShell(m_terminal, this);
    if (!m_localShell->start(error)) {
        delete m_localShell;
        m_localShell = nullptr;
        return false;
    }
    attachSession(m_localShell->session());
    return true;
}

QCoro::Task<> MyTerm::initTerm()
{
    QPointer<MyTerm> self(this);
    const int attempt = m_connector->newAttempt();
    dropConnection();
    SshConnection *client = co_await m_connector->connectChain();
    // Another attempt started while this one waited: it owns the session now.
    if (!self || !m_connector->isCurrent(attempt) || !client)
        co_return;

    // Before the shell: it asks for agent and X11 forwarding as the host says.
    m_forwards->attach(client);
    SshPtyRequest pty;
    pty.cols = m_terminal->cols();
    pty.rows = m_terminal->rows();
    const SSHAccount noSettings(QString(), 0, QString(), QString());
    QList<QPair<QByteArray, QByteArray>> environment = remoteEnvironment(
        m_account ? *m_account : noSettings, QProcessEnvironment::systemEnvironment());
    environment.append({MonitorLoop::shellMarkerVariable(), m_shellMarker});
    SshResult<SshShellChannel *> shell = co_await client->openShell(pty, environment);
    if (!self || !m_connector->isCurrent(attempt))
        co_return;
    if (!shell) {
        m_connector->fail(shell.error());
        co_return;
    }
    m_shell = *shell;
    if (!m_shell->refusedEnvironment().isEmpty())
        qCInfo(lcSession) << "the server did not set" << m_shell->refusedEnvironment()
                          << "- the monitor looks for the shell among its sshd's children";
    m_tracker->reset();
    startOwned(
        this, openSftpOn(client),
        [this, client](QPointer<SftpClient> sftp) {
            if (client == m_connector->client())
                m_sftp = sftp;
        },
        QStringLiteral("open SFTP"));

    m_terminal->clearAndHome();
    attachSession(new TerminalSession(m_terminal, new SshShellTransport(m_shell), this));
    // Typed as the user would type it, once the shell is there: the shell
    // reads it after its start-up files, whatever shell the server runs.
    if (m_account && !m_account->startupCommand.trimmed().isEmpty())
        m_shell->write(m_account->startupCommand.trimmed().toUtf8() + '\r');
    if (!m_connected) {
        m_connected = true;
        emit connectedChanged(true);
    }
    startMonitor();
}

TerminalSession *MyTerm::terminalSession() const
{
    return m_session;
}

void MyTerm::attachSession(TerminalSession *session)
{
    m_session = session;
    wireZmodem(session->mux());
}

QList<QPair<QByteArray, QByteArray>> MyTerm::remoteEnvironment(const SSHAccount &host,
                                                               const QProcessEnvironment &client)
{
    QList<QPair<QByteArray, QByteArray>> out;
    QStringList names = client.keys();
    names.sort();
    for (const QString &name : std::as_const(names)) {
        if (name == QLatin1String("LANG") || name.startsWith(QLatin1String("LC_")))
            out.append({name.toLatin1(), client.value(name).toUtf8()});
    }
    for (const auto &[name, value] : host.environmentVariables()) {
        const QByteArray key = name.toLatin1();
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&key](const auto &entry) { return entry.first == key; }),
                  out.end());
        out.append({key, value.toUtf8()});
    }
    return out;
}

QString MyTerm::userName() const
{
    return m_connector->userName();
}

QCoro::Task<> MyTerm::pwdDialog()
{
    return m_connector->pwdDialog();
}

SshConnection *MyTerm::sshClient() const
{
    return m_connector->client();
}

void MyTerm::startMonitor()
{
    if (!m_monitor) {
        m_monitor = new ServerMonitor(
            m_termInfo,
            [this](QString command, SshExecLimits limits) {
                return runOn(m_connector->client(), std::move(command), limits);
            },
            [this] { return m_connected; }, this);
        m_monitor->useLoop([this] { return m_connector->client(); });
        m_monitor->setShellMarker(m_shellMarker);
        connect(m_monitor, &ServerMonitor::shellDirectoryRead, m_tracker,
                &DirectoryTracker::setProcessDirectory);
    }
    m_monitor->start();
}

QTimer *MyTerm::monitorTimer() const
{
    return m_monitor ? m_monitor->timer() : nullptr;
}

void MyTerm::stopMonitor()
{
    if (m_monitor)
        m_monitor->stop();
    closeTermInfo();
}

void MyTerm::closeTermInfo()
{
    m_termInfo->close();
}

void MyTerm::startBigFileSearch()
{
    if (m_monitor)
        startOwned(m_monitor, m_monitor->getBigFile(), QStringLiteral("big-file search"));
}

void MyTerm::dropConnection()
{
    // Keystrokes typed before the next shell is open go nowhere. (A local
    // shell has no connection to drop; its session lasts as long as we do.)
    if (!m_isLocal)
        delete m_session.data();
    m_terminal->setOutputHandler({});
    m_terminal->setResizeHandler({});
    m_forwards->detach();
    m_connector->drop();
    m_shell = nullptr;
    m_sftp = nullptr;
}

QString MyTerm::loginDirectory() const
{
    return m_monitor ? m_monitor->loginDirectory() : QString();
}

namespace {

// Free, with its arguments by value: the session may close while it sleeps.
QCoro::Task<> followShell(QPointer<MyTerm> term, QPointer<ServerMonitor> monitor, int round)
{
    using namespace std::chrono_literals;
    // Most commands change folder at once; a script or a slow mount later.
    for (const std::chrono::milliseconds pause : {150ms, 850ms, 2000ms}) {
        co_await QCoro::sleepFor(pause);
        if (!term || !monitor || monitor->isStopped() || term->followRound() != round)
            co_return;
        co_await monitor->probeShellDirectory();
    }
}

} // namespace

void MyTerm::followShellSoon()
{
    if (!m_monitor || m_isLocal)
        return;
    startOwned(this, followShell(this, m_monitor, ++m_followRound),
               QStringLiteral("follow the shell's folder"));
}

QCoro::Task<bool> MyTerm::checkServerPathExist(QString path)
{
    const QString command = QStringLiteral("if [ -d ") + shellQuote(path) +
                            QStringLiteral(" ]; then echo 0; else echo 1; fi");
    const std::optional<QByteArray> output = co_await runOn(m_connector->client(), command);
    co_return output && output->trimmed() == "0";
}

QCoro::Task<> MyTerm::downFile(QString remotePath, QString localName,
                               FileTransfers::DownloadComplete onDownloadComplete)
{
    return m_transfers->downFile(std::move(remotePath), std::move(localName),
                                 std::move(onDownloadComplete));
}

QCoro::Task<> MyTerm::downFolder(QString remotePath)
{
    return m_transfers->downFolder(std::move(remotePath));
}

QCoro::Task<ExtractResult> MyTerm::extractTarGz(QString archivePath, QString outputFolder)
{
    return m_transfers->extractTarGz(std::move(archivePath), std::move(outputFolder));
}

QCoro::Task<> MyTerm::upLoadFile(QString remoteDirectory)
{
    return m_transfers->upLoadFile(std::move(remoteDirectory));
}

QCoro::Task<> MyTerm::upLoadFiles(QString remoteDirectory, QStringList localPaths)
{
    return m_transfers->upLoadFiles(std::move(remoteDirectory), std::move(localPaths));
}

void MyTerm::updateFileTaskString(const QString &text)
{
    m_transfers->updateFileTaskString(text);
}

QString MyTerm::sanitizeFileName(const QString &path)
{
    return FileTransfers::sanitizeFileName(path);
}

QString MyTerm::getDownLoadPath()
{
    return FileTransfers::getDownLoadPath();
}

bool MyTerm::createFolder(const QString &path)
{
    return FileTransfers::createFolder(path);
}

std::pair<QString, QString> MyTerm::getParentDirAndFolderName(const QString &remotePath)
{
    return FileTransfers::getParentDirAndFolderName(remotePath);
}
