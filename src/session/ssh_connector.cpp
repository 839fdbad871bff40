#include "session/ssh_connector.h"

#include "async/start_owned.h"
#include "core/confirm_prompt.h"
#include "core/host_storage.h"
#include "core/jump_route.h"
#include "core/logging.h"
#include "core/secure_item.h"
#include "core/text_input_prompt.h"
#include "core/translator.h"
#include "platform/secret_memory.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_key_pair.h"
#include "ssh/ssh_tunnel.h"
#include "vt/terminal_model.h"

#include <QCoroTimer>

namespace {

std::chrono::milliseconds &connectTimeout()
{
    static std::chrono::milliseconds timeout = std::chrono::seconds(10);
    return timeout;
}

std::chrono::milliseconds &keepAliveInterval()
{
    static std::chrono::milliseconds interval = std::chrono::seconds(15);
    return interval;
}

QCoro::Task<std::optional<QString>> readyAnswer(QString answer)
{
    co_return answer;
}

// A jump host's failure says which host failed.
SshError namedHop(const SshError &error, const QString &jumpName)
{
    if (jumpName.isEmpty())
        return error;
    return SshError(error.kind(), QStringLiteral("jump host %1: %2").arg(jumpName, error.message()),
                    error.sftpStatus());
}

// A hop's connection: over TCP for the first, else over a channel that the
// connection before it opens to the hop's address. A free coroutine: it
// holds nothing of the session across its waits.
QCoro::Task<SshError> connectHop(QPointer<SshConnection> client, SSHAccountPtr hop,
                                 QPointer<SshConnection> via, QString viaName)
{
    if (via) {
        SshResult<SshChannel *> channel = co_await via->openForward(hop->host, quint16(hop->port));
        // A channel outlives neither its connection nor a closed session.
        if (!via)
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection abandoned"));
        if (!client) {
            if (channel)
                delete *channel;
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection abandoned"));
        }
        if (!channel)
            co_return namedHop(channel.error(), viaName);
        auto *tunnel = new SshTunnel(*channel, via);
        QString error;
        const int fd = tunnel->start(&error);
        if (fd < 0) {
            delete tunnel;
            co_return namedHop(SshError(SshError::Kind::Socket, error), viaName);
        }
        client->useSocket(fd);
    }
    const QString host = hop->host;
    const quint16 port = quint16(hop->port);
    const SshError error = co_await client->connectToHost(host, port, connectTimeout());
    co_return error;
}

} // namespace

void SshConnector::setConnectTimeout(std::chrono::milliseconds timeout)
{
    connectTimeout() = timeout;
}

void SshConnector::setKeepAliveInterval(std::chrono::milliseconds interval)
{
    keepAliveInterval() = interval;
}

SshConnector::SshConnector(SSHAccountPtr account, QString title, HostStorage *storage,
                           TerminalModel *terminal, QObject *parent)
    : QObject(parent)
    , m_account(std::move(account))
    , m_title(std::move(title))
    , m_storage(storage)
    , m_terminal(terminal)
{}

SshConnector::~SshConnector()
{
    // Whatever attempt is still waiting ends as superseded when its
    // connection wakes it.
    ++m_attempt;
    drop();
}

void SshConnector::setTitle(const QString &title)
{
    m_title = title;
}

SshConnection *SshConnector::client() const
{
    return m_client;
}

int SshConnector::newAttempt()
{
    return ++m_attempt;
}

void SshConnector::writeStatus(const QString &text)
{
    // A status line never runs on from the prompt or an earlier status.
    if (!m_terminal)
        return;
    if (m_terminal->cursor().col != 0)
        m_terminal->write(QByteArrayLiteral("\r\n"));
    m_terminal->write(text);
}

QCoro::Task<SshResult<SshCredentials>> SshConnector::credentials(SSHAccountPtr account) const
{
    SshCredentials credentials;
    const auto retry = m_retryLogins.constFind(account->uuid);
    const QString password =
        retry != m_retryLogins.cend() ? retry->password : account->password.value_or(QString());
    if (account->keyBoard) {
        credentials.keyboardInteractive = [](const SshKbdRequest &request) {
            return answerKeyboardInteractive(request);
        };
        credentials.password = [password] { return readyAnswer(password); };
        co_return credentials;
    }
    const QString keyPath = account->keyPath.value_or(QString());
    if (!keyPath.trimmed().isEmpty()) {
        const SecureItemPtr key = m_storage ? m_storage->getSecureOneByUID(keyPath) : nullptr;
        if (!key)
            co_return SshError(SshError::Kind::Key, QStringLiteral("no stored key for this host"));
        // Its text came to this computer without it: say where it is rather
        // than let an empty key fail to parse.
        if (key->keepSecretLocal && key->privateKey.trimmed().isEmpty())
            co_return SshError(SshError::Kind::Key,
                               i18n(QStringLiteral("密钥“%1”的私钥只保存在另一台电脑上，"
                                                   "请在此电脑上导入该私钥后再连接"))
                                   .arg(key->name));
        QString text = key->privateKey.trimmed();
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QByteArray keyText = text.toUtf8();
        SecretMemory::wipe(text);
        // Moved, not copied: the parsing job then holds the only buffers and
        // blanks them when done.
        auto pairs = co_await SshKeyPair::parseOffThread(std::move(keyText),
                                                         key->privateKeyPassword.toUtf8());
        if (!pairs)
            co_return pairs.error();
        credentials.keys = *pairs;
        co_return credentials;
    }
    // Like OpenSSH: a host with neither a password nor a key of its own
    // tries the running agent's keys first.
    if (password.isEmpty())
        credentials.agentSocket = qEnvironmentVariable("SSH_AUTH_SOCK");
    credentials.password = [password] { return readyAnswer(password); };
    credentials.otherPrompts = [](const SshKbdRequest &request) {
        return askOtherPrompts(request);
    };
    co_return credentials;
}

QCoro::Task<std::optional<QStringList>> SshConnector::askOtherPrompts(SshKbdRequest request)
{
    // The server asks more than the password (a one-time code): only the
    // user can answer, one field per question, hidden where the server says.
    QList<TextInputPrompt::Field> fields;
    for (const SshKbdRequest::Prompt &prompt : request.prompts)
        fields.append(TextInputPrompt::Field{QString(), prompt.text.trimmed(), !prompt.echo});
    const QString title = i18n(QString::fromLatin1("Authentication"));
    const QString message = request.instruction.isEmpty() ? request.name : request.instruction;
    const auto entered = co_await TextInputPrompt::ask(title, message, fields);
    if (!entered || entered->size() != request.prompts.size())
        co_return std::nullopt; // cancelled: the attempt fails
    co_return *entered;
}

QCoro::Task<std::optional<QStringList>>
SshConnector::answerKeyboardInteractive(SshKbdRequest request)
{
    qCInfo(lcSession) << "Keyboard-Interactive Authentication";
    qCInfo(lcSession).noquote() << "Name: " + request.name;
    qCInfo(lcSession).noquote() << "Instruction: " + request.instruction;
    for (const SshKbdRequest::Prompt &prompt : request.prompts)
        qCInfo(lcSession).noquote() << prompt.text << "echo:" << prompt.echo;

    QStringList answers;
    for (const SshKbdRequest::Prompt &prompt : request.prompts) {
        if (!SshKbdRequest::asksForPassword(prompt)) {
            answers.append(QString());
            continue;
        }
        // (Built outside the co_await: GCC 12 miscompiles literals in
        // braced arguments of an awaited call.)
        const QList<TextInputPrompt::Field> fields{
            TextInputPrompt::Field{QString(), QString::fromLatin1("Password"), true}};
        const QString title = i18n(QString::fromLatin1("Authentication"));
        const QString message = i18n(QString::fromUtf8("请输入密码"));
        const auto entered = co_await TextInputPrompt::ask(title, message, fields);
        if (!entered)
            co_return std::nullopt; // the user cancelled: the attempt fails
        answers.append(entered->value(0));
    }
    co_return answers;
}

QCoro::Task<SshConnection *> SshConnector::connectChain()
{
    QPointer<SshConnector> self(this);
    const int attempt = m_attempt;
    // Another attempt started while this one waited: it owns the session now.
    auto superseded = [&] { return !self || attempt != m_attempt; };

    const HostStorage *storage = m_storage;
    const JumpRoute route = JumpRoute::resolve(m_account, [storage](const QString &uuid) {
        return storage ? storage->getSSHOne(uuid) : nullptr;
    });
    if (!route.ok()) {
        writeStatus(QStringLiteral("Connecting....\r\n"));
        // Reported from the event loop like every other failure, not from
        // inside the constructor that started this attempt.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (superseded())
            co_return nullptr;
        fail(SshError(SshError::Kind::Local, route.error));
        co_return nullptr;
    }

    // Each hop in turn, the host itself last; a hop after the first runs
    // over a channel of the one before.
    QList<SSHAccountPtr> hops = route.jumps;
    hops.append(m_account);
    QPointer<SshConnection> via;
    QString viaName;
    for (const SSHAccountPtr &hop : std::as_const(hops)) {
        const bool isTarget = hop == m_account;
        const QString jumpName = isTarget ? QString() : JumpRoute::displayName(*hop);
        if (isTarget)
            writeStatus(viaName.isEmpty()
                            ? QStringLiteral("Connecting....\r\n")
                            : QStringLiteral("Connecting.... (via %1)\r\n").arg(viaName));
        else if (viaName.isEmpty())
            writeStatus(QStringLiteral("Connecting.... (jump host %1)\r\n").arg(jumpName));
        else
            writeStatus(
                QStringLiteral("Connecting.... (jump host %1 via %2)\r\n").arg(jumpName, viaName));

        auto *client = new SshConnection(this);
        if (isTarget)
            m_client = client;
        else
            m_jumps.append(client);
        client->setKeepAliveInterval(keepAliveInterval());
        if (m_storage && m_storage->configs().value(QLatin1String(kAskNewHostKeyKey)).toBool(false))
            client->setFirstSeenHostKeyHook(&SshConnector::askNewHostKey);
        connect(client, &SshConnection::hostKeyRemembered, this, [this](const SshHostKey &key) {
            writeStatus(
                QStringLiteral("Host key %1 %2 remembered\r\n").arg(key.type, key.fingerprint));
        });

        const SshError connectError = co_await connectHop(client, hop, via, viaName);
        if (superseded())
            co_return nullptr;
        if (connectError) {
            failConnect(client, connectError, jumpName);
            co_return nullptr;
        }
        if (isTarget) {
            connect(client, &SshConnection::closed, this, [this, client](const SshError &error) {
                if (client != m_client)
                    return;
                if (error)
                    writeStatus(QStringLiteral("Connection closed with error: ") + error.message());
                writeStatus(QStringLiteral("Connection closed"));
                emit connectionLost(error);
            });
            connect(client, &SshConnection::serverRespondingChanged, this, [this](bool responding) {
                // The session stays: a server that was only slow goes on where it
                // stopped; the view's reconnect button is there for one that is gone.
                writeStatus(responding
                                ? QStringLiteral("server answers again\r\n")
                                : QStringLiteral("server not responding (no answer to %1 "
                                                 "keep-alives); %2 starts a new connection\r\n")
                                      .arg(SshConnection::kKeepAliveCountMax)
                                      .arg(i18n(QStringLiteral("重新连接"))));
                emit serverRespondingChanged(responding);
            });
        }

        SshResult<SshCredentials> credentials = co_await this->credentials(hop);
        if (superseded())
            co_return nullptr;
        if (isTarget)
            writeStatus(viaName.isEmpty() ? QStringLiteral("Connected\r\n")
                                          : QStringLiteral("Connected (via %1)\r\n").arg(viaName));
        else
            writeStatus(QStringLiteral("Connected (jump host %1)\r\n").arg(jumpName));
        if (!credentials) {
            fail(namedHop(credentials.error(), jumpName));
            co_return nullptr;
        }
        const QString userName = userNameFor(*hop);
        const SshError authError = co_await client->authenticate(userName, *credentials);
        if (superseded())
            co_return nullptr;
        if (authError) {
            m_refusedHost = hop;
            fail(namedHop(authError, jumpName));
            co_return nullptr;
        }
        via = client;
        viaName = jumpName;
    }
    qCInfo(lcSession) << "Authenticated successfully!";
    co_return m_client.data();
}

void SshConnector::fail(const SshError &error)
{
    QPointer<SshConnector> self(this);
    const int attempt = m_attempt;
    writeStatus(QStringLiteral("Connect fail: ") + error.message());
    qCWarning(lcSession).noquote()
        << "connect to" << m_title << "failed:" << SshError::kindName(error.kind())
        << error.message();
    emit failed(error);
    if (!self)
        return;
    // A failed attempt keeps nothing open: the server would otherwise hold a
    // half-finished login until its grace time ends, and we a dead socket.
    // (Unless a new attempt started meanwhile and owns the connections.)
    if (attempt == m_attempt)
        drop();
    if (error.isAuthFailure())
        startOwned(this, pwdDialog(), QStringLiteral("credentials dialog"));
}

void SshConnector::failConnect(SshConnection *client, const SshError &error,
                               const QString &jumpName)
{
    QPointer<SshConnector> self(this);
    const int attempt = m_attempt;
    const bool keyChanged = error.kind() == SshError::Kind::HostKey &&
                            client->hostKeyStatus() == KnownHosts::Status::Changed;
    const SshHostKey presented = client->hostKey();
    const QString knownHostsFile = client->knownHostsFile();
    fail(namedHop(error, jumpName));
    if (keyChanged && self && attempt == m_attempt)
        startOwned(this, offerNewHostKey(presented, knownHostsFile),
                   QStringLiteral("changed host key"));
}

QCoro::Task<> SshConnector::offerNewHostKey(SshHostKey presented, QString knownHostsFile)
{
    QPointer<SshConnector> self(this);
    const int attempt = m_attempt;
    KnownHosts knownHosts(knownHostsFile);
    const QString name = KnownHosts::hostPattern(presented.host, presented.port);
    QStringList remembered;
    for (const SshHostKey &key : knownHosts.knownKeys(presented.host, presented.port)) {
        remembered.append(key.type + u' ' + key.fingerprint);
        writeStatus(QStringLiteral("Remembered host key: %1\r\n").arg(remembered.last()));
    }
    const QString presentedText = presented.type + u' ' + presented.fingerprint;
    writeStatus(QStringLiteral("Host key presented now: %1\r\n").arg(presentedText));

    const QString title = i18n(QStringLiteral("主机密钥已变更"));
    const QString message =
        i18n(QStringLiteral("%1 的主机密钥与记住的不同，可能有人冒充该服务器。\n\n记住的密钥：\n%2"
                            "\n\n现在的密钥：\n%3\n\n只有确认服务器确实更换了密钥时才信任新密钥。"))
            .arg(name, remembered.join(u'\n'), presentedText);
    // Refusing is what Return and Escape do; trusting is a click on a button
    // that names the key it trusts.
    const QString refuseText = i18n(QStringLiteral("拒绝连接"));
    const QString trustText = i18n(QStringLiteral("信任新密钥 %1")).arg(presented.fingerprint);
    const bool trusted = co_await ConfirmPrompt::ask(title, message, refuseText, trustText,
                                                     ConfirmPrompt::Risk::Security);
    // Closed meanwhile, or a reconnect owns the session now.
    if (!self || attempt != m_attempt)
        co_return;
    if (!trusted) {
        writeStatus(QStringLiteral("Host key not trusted; not connecting\r\n"));
        co_return;
    }
    // Exactly the key the user was shown: should the server present yet
    // another one, the next attempt asks again.
    QString error;
    if (!knownHosts.replace(presented, &error)) {
        writeStatus(QStringLiteral("Connect fail: the host key could not be remembered: ") + error);
        co_return;
    }
    qCInfo(lcSession) << "host key of" << name << "replaced on the user's word";
    writeStatus(QStringLiteral("Host key %1 remembered\r\n").arg(presentedText));
    emit reconnectWanted();
}

QCoro::Task<bool> SshConnector::askNewHostKey(SshHostKey key)
{
    const QString name = KnownHosts::hostPattern(key.host, key.port);
    const QString title = i18n(QStringLiteral("新的主机密钥"));
    const QString message =
        i18n(QStringLiteral("第一次连接 %1，它的主机密钥是：\n\n%2 %3\n\n"
                            "请确认这是该服务器的密钥（例如与管理员核对指纹）后再接受。"))
            .arg(name, key.type, key.fingerprint);
    const QString cancelText = i18n(QStringLiteral("取消"));
    const QString acceptText = i18n(QStringLiteral("接受并记住"));
    // Like a changed key: Return and Escape cancel, only a click accepts.
    const bool accepted = co_await ConfirmPrompt::ask(title, message, cancelText, acceptText,
                                                      ConfirmPrompt::Risk::Security);
    qCInfo(lcSession) << "new host key of" << name << (accepted ? "accepted" : "not accepted");
    co_return accepted;
}

QCoro::Task<> SshConnector::pwdDialog()
{
    QPointer<SshConnector> self(this);
    // The host whose login was refused: the host itself or a jump host.
    const SSHAccountPtr refused = m_refusedHost ? m_refusedHost : m_account;
    const QList<TextInputPrompt::Field> fields{
        TextInputPrompt::Field{userNameFor(*refused), QString::fromLatin1("username"), false},
        TextInputPrompt::Field{QString(), QString::fromLatin1("Password"), true}};
    const QString title = i18n(QString::fromUtf8("验证失败"));
    const QString message = i18n(QString::fromUtf8("请检查凭证后重新输入"));
    const auto entered = co_await TextInputPrompt::ask(title, message, fields);
    if (!self || !entered)
        co_return;
    // The retry belongs to this session only: the saved host changes through
    // its edit form, never behind the user's back.
    m_retryLogins.insert(refused->uuid, RetryLogin{entered->value(0), entered->value(1)});
    emit reconnectWanted();
}

QString SshConnector::userName() const
{
    return userNameFor(*m_account);
}

QString SshConnector::userNameFor(const SSHAccount &account) const
{
    const auto retry = m_retryLogins.constFind(account.uuid);
    return retry != m_retryLogins.cend() ? retry->userName : account.username;
}

void SshConnector::drop()
{
    // The host first, then its jump hosts from the innermost: each one's
    // tunnel ends with the connection that carries it.
    QList<QPointer<SshConnection>> connections = std::exchange(m_jumps, {});
    connections.append(m_client);
    for (auto it = connections.crbegin(); it != connections.crend(); ++it) {
        SshConnection *connection = *it;
        if (!connection)
            continue;
        disconnect(connection, nullptr, this, nullptr);
        connection->disconnectFromHost();
        connection->deleteLater();
    }
    m_client = nullptr;
}
