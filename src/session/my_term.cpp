#include "session/my_term.h"

#include "async/start_owned.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/shell_quote.h"
#include "core/translator.h"
#include "session/auto_reconnect.h"
#include "session/directory_tracker.h"
#include "session/local_shell.h"
#include "session/server_monitor.h"
#include "session/session_forwards.h"
#include "session/session_log.h"
#include "session/shell_transport.h"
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
#include <memory>

namespace {

// Runs one monitor command on the connection as it is at call time. A free
// coroutine with its arguments by value: nothing it touches can be freed
// under it while it waits.
QCoro::Task<std::optional<QByteArray>> runOn(QPointer<SshConnection> client, QString command,
                                             SshExecLimits limits = {})
{
    // Between a drop and the next connection m_client is null; the command then yields nothing.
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
    // The connection can be deleted during the wait, and the pointer in the result must not be
    // used then.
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

void MyTerm::setReconnectTimings(const ReconnectTimings &timings)
{
    AutoReconnect::setTimings(timings);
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
          TransferLink{[this] { return sshClient(); }, [this] { return sshFtp(); }, m_termInfo,
                       storage, isLocal || !m_account ? QString() : m_account->uuid},
          this))
    , m_connector(new SshConnector(m_account, m_title, storage, m_terminal, this))
    , m_forwards(new SessionForwards(isLocal ? nullptr : m_account, this))
    , m_storage(storage)
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    m_shellMarker = QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    connect(m_connector, &SshConnector::failed, this, &MyTerm::connectFailed);
    connect(m_connector, &SshConnector::failed, this, &MyTerm::onAttemptFailed);
    connect(m_connector, &SshConnector::reconnectWanted, this, &MyTerm::reconnect);
    connect(m_connector, &SshConnector::connectionLost, this, &MyTerm::onConnectionLost);
    connect(m_connector, &SshConnector::serverRespondingChanged, this, &MyTerm::onServerResponding);
    if (!m_isLocal) {
        m_autoReconnect = new AutoReconnect(
            [this] {
                m_automaticAttempt = true;
                startOwned(this, initTerm(), QStringLiteral("reconnect"));
            },
            this);
        connect(m_autoReconnect, &AutoReconnect::countdown, this, &MyTerm::showReconnectCountdown);
        connect(m_autoReconnect, &AutoReconnect::attemptStarting, this, [this](int number) {
            // The countdown line becomes the attempt's heading; its status
            // lines follow below.
            const QByteArray start = m_countdownShown                ? QByteArrayLiteral("\r\x1b[K")
                                     : m_terminal->cursor().col != 0 ? QByteArrayLiteral("\r\n")
                                                                     : QByteArray();
            m_countdownShown = false;
            m_terminal->write(
                start + QStringLiteral("reconnecting (attempt %1)...\r\n").arg(number).toUtf8());
        });
        connect(m_autoReconnect, &AutoReconnect::stopped, this,
                [this](AutoReconnect::Stop why) { onReconnectStopped(int(why)); });
    }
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

MyTerm *MyTerm::createLocal(SSHAccountPtr account, QString title, QString *error, QObject *parent,
                            const QString &folder)
{
    auto *term = new MyTerm(std::move(account), std::move(title), true, nullptr, parent, false);
    if (!term->initLocalTerm(error, folder)) {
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
    // While the terminal still holds the last line (and told to nobody:
    // the view is going too).
    delete m_log.data();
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

bool MyTerm::initLocalTerm(QString *error, const QString &folder)
{
    m_localShell = new LocalShell(m_terminal, this);
    m_localShell->setWorkingDirectory(folder);
    if (!m_localShell->start(error)) {
        delete m_localShell;
        m_localShell = nullptr;
        return false;
    }
    attachSession(m_localShell->session());
    startLogIfWanted();
    return true;
}

QCoro::Task<> MyTerm::initTerm()
{
    QPointer<MyTerm> self(this);
    // Any other start (the button, new credentials, a trusted key) takes
    // over from the automatic one.
    if (!std::exchange(m_automaticAttempt, false) && m_autoReconnect)
        m_autoReconnect->stop(AutoReconnect::Stop::Replaced);
    m_sessionUp = false;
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

    // The first shell replaces the status lines; a later one (a reconnect)
    // goes on below what the terminal showed, scroll-back and all.
    const bool firstShell = !m_hadShell;
    if (firstShell)
        m_terminal->clearAndHome();
    else if (m_terminal->cursor().col != 0)
        m_terminal->write(QByteArrayLiteral("\r\n"));
    m_hadShell = true;
    m_sessionUp = true;
    attachSession(new TerminalSession(m_terminal, new SshShellTransport(m_shell), this));
    // Typed as the user would type it, once the shell is there: the shell
    // reads it after its start-up files, whatever shell the server runs.
    if (m_account && !m_account->startupCommand.trimmed().isEmpty())
        m_shell->write(m_account->startupCommand.trimmed().toUtf8() + '\r');
    if (firstShell) {
        startLogIfWanted();
        if (!m_startDirectory.isEmpty()) {
            // Typed for the user once the shell has spoken (keys sent before
            // its prompt are echoed in front of it): its own history and
            // prompt show it.
            ShellTransport *transport = m_session->transport();
            const QByteArray line =
                (QStringLiteral("cd ") + shellQuote(m_startDirectory) + u'\r').toUtf8();
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = connect(transport, &ShellTransport::output, transport, [transport, line, once] {
                QObject::disconnect(*once);
                transport->write(line);
            });
            m_termInfo->setCurrentDirectory(m_startDirectory);
        }
    }
    m_termInfo->setStale(false);
    if (m_autoReconnect)
        m_autoReconnect->stop(AutoReconnect::Stop::Succeeded);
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
    // A raw log takes the bytes as the shell sent them.
    connect(session->transport(), &ShellTransport::output, this, [this](const QByteArray &bytes) {
        if (m_log)
            m_log->writeRaw(bytes);
    });
}

HostStorage *MyTerm::storage() const
{
    // A local session is made without the store; the settings are the
    // application's all the same.
    return m_storage ? m_storage.data() : findController<HostStorage>();
}

void MyTerm::startLogIfWanted()
{
    if (!m_account->sessionLog.isEmpty() || SessionLog::logsEverything(storage())) {
        QString error;
        if (!startLog(&error))
            qCWarning(lcSession).noquote() << "no session log:" << error;
    }
}

QString MyTerm::workingDirectory() const
{
    if (m_isLocal)
        return m_localShell ? m_localShell->currentDirectory() : QString();
    return m_termInfo->currentDirectory();
}

SessionLog *MyTerm::sessionLog() const
{
    return m_log;
}

bool MyTerm::startLog(QString *error)
{
    if (m_log)
        return true;
    SessionLogOptions options = SessionLog::storedOptions(storage());
    if (m_account->sessionLog == QLatin1String("raw"))
        options.raw = true;
    else if (m_account->sessionLog == QLatin1String("plain"))
        options.raw = false;
    const QString host = m_isLocal ? QStringLiteral("local") : m_account->host;
    m_log = SessionLog::open(m_terminal, host, options, error, this);
    if (!m_log)
        return false;
    emit sessionLogChanged(true);
    return true;
}

void MyTerm::stopLog()
{
    if (!m_log)
        return;
    delete m_log.data();
    emit sessionLogChanged(false);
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
    // Before the first login there is no monitor, and the call does nothing.
    if (m_monitor)
        startOwned(m_monitor, m_monitor->getBigFile(), QStringLiteral("big-file search"));
}

bool MyTerm::reconnecting() const
{
    return m_autoReconnect && m_autoReconnect->active();
}

bool MyTerm::stopReconnecting()
{
    if (!reconnecting())
        return false;
    m_autoReconnect->stop(AutoReconnect::Stop::User);
    return true;
}

bool MyTerm::autoReconnectEnabled() const
{
    if (!m_autoReconnect)
        return false;
    return !m_storage || m_storage->configs().value(QLatin1String(kAutoReconnectKey)).toBool(true);
}

void MyTerm::onConnectionLost()
{
    if (!m_sessionUp)
        return;
    m_sessionUp = false;
    m_termInfo->setStale(true);
    if (autoReconnectEnabled())
        m_autoReconnect->connectionLost();
}

void MyTerm::onServerResponding(bool responding)
{
    if (!m_sessionUp)
        return;
    m_termInfo->setStale(!responding);
    if (!responding) {
        // The connection stays until the attempt replaces it: a server that
        // was only slow and answers first keeps its session.
        if (autoReconnectEnabled())
            m_autoReconnect->connectionLost();
        return;
    }
    if (m_autoReconnect && m_autoReconnect->waiting())
        m_autoReconnect->stop(AutoReconnect::Stop::Succeeded);
}

void MyTerm::onAttemptFailed(const SshError &error)
{
    if (!reconnecting())
        return;
    switch (error.kind()) {
    case SshError::Kind::Socket:
    case SshError::Kind::Protocol:
    case SshError::Kind::Channel:
        m_autoReconnect->attemptFailed();
        return;
    default:
        // A refused login or a changed host key would only be refused again.
        m_autoReconnect->stop(AutoReconnect::Stop::Refused);
        return;
    }
}

void MyTerm::showReconnectCountdown(int secondsLeft)
{
    // One line, rewritten in place while the wait runs down.
    QByteArray line = m_terminal->cursor().col != 0 && !m_countdownShown
                          ? QByteArrayLiteral("\r\n")
                          : QByteArrayLiteral("\r\x1b[K");
    m_countdownShown = true;
    line +=
        (secondsLeft > 0 ? QStringLiteral("reconnecting in %1 s... (Esc stops)").arg(secondsLeft)
                         : QStringLiteral("reconnecting..."))
            .toUtf8();
    m_terminal->write(line);
}

void MyTerm::onReconnectStopped(int why)
{
    const bool shown = std::exchange(m_countdownShown, false);
    QString text;
    switch (AutoReconnect::Stop(why)) {
    case AutoReconnect::Stop::User:
        text = QStringLiteral("reconnect stopped; %1 starts a new connection")
                   .arg(i18n(QStringLiteral("重新连接")));
        break;
    case AutoReconnect::Stop::Refused:
        text = QStringLiteral("not reconnecting: refused by the server");
        break;
    case AutoReconnect::Stop::GaveUp:
        text = QStringLiteral("gave up reconnecting; %1 starts a new connection")
                   .arg(i18n(QStringLiteral("重新连接")));
        break;
    case AutoReconnect::Stop::Succeeded:
    case AutoReconnect::Stop::Replaced:
    case AutoReconnect::Stop::Disabled:
        if (shown)
            m_terminal->write(QByteArrayLiteral("\r\x1b[K"));
        return;
    }
    if (shown && m_terminal->cursor().col != 0)
        m_terminal->write(QByteArrayLiteral("\r\x1b[K"));
    else if (m_terminal->cursor().col != 0)
        m_terminal->write(QByteArrayLiteral("\r\n"));
    m_terminal->write(text + QStringLiteral("\r\n"));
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

// Empty until a first login has created the monitor.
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

// Hands back the coroutine of m_transfers instead of awaiting it, so this method holds no frame of
// its own during the transfer. The other transfer methods below do the same.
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
