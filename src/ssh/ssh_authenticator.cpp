/*
 * Logs a user in over an established SSH session by walking a fixed table of methods, each a pair
 * of a test and a coroutine. The test looks at the credentials and at m_methods, the bit mask of
 * what the server accepts; the coroutine talks to libssh and hands back an Attempt, from which
 * run() decides to stop or move to the next row. The mask is zero at the start, so the "none"
 * request has to go first: it makes the server's list available. Since the connection may vanish
 * at any co_await, gone() is asked again after each wait before the session is touched.
 */
#include "ssh/ssh_authenticator.h"

#include "core/logging.h"
#include "platform/secret_memory.h"
#include "ssh/ssh_agent_probe.h"
#include "ssh/ssh_connection.h"

#include <QFile>
#include <libssh/libssh.h>

namespace {

// Rounds are counted even when they hold no prompt: sixteen are accepted and the seventeenth ends
// the login, so a server that never stops asking cannot keep it looping.
constexpr int kMaxKbdRounds = 16;
// An agent answers a key listing in milliseconds; one that does not is
// skipped rather than handed to libssh, which would wait for it.
constexpr std::chrono::milliseconds kAgentProbeTimeout(1000);

// Turns the server's bit mask into text for the error message: publickey and password bits
// together give "publickey, password". A mask of zero, or one with just bits not tested here,
// gives "none".
QString methodNames(int methods)
{
    QStringList names;
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
        names << QStringLiteral("publickey");
    }
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        names << QStringLiteral("password");
    }
    if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
        names << QStringLiteral("keyboard-interactive");
    }
    if (methods & SSH_AUTH_METHOD_HOSTBASED) {
        names << QStringLiteral("hostbased");
    }
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

} // namespace

SshAuthenticator::SshAuthenticator(SshConnection *connection, QString user,
                                   SshCredentials credentials)
    : m_connection(connection)
    , m_user(std::move(user))
    , m_credentials(std::move(credentials))
{}

// The error stays default-constructed, which run() reads as no error, so the libssh code alone
// decides what follows.
SshAuthenticator::Attempt SshAuthenticator::Attempt::answered(int rc)
{
    Attempt attempt;
    attempt.rc = rc;
    return attempt;
}

// Carries a specific error that ends the walk. The code is set to SSH_AUTH_ERROR too, but run()
// looks at the error first, so this message wins over libssh's own text.
SshAuthenticator::Attempt SshAuthenticator::Attempt::failed(SshError error)
{
    Attempt attempt = answered(SSH_AUTH_ERROR);
    attempt.error = std::move(error);
    return attempt;
}

// For a method that turned out to have nothing to send. run() then skips it without listing it as
// tried and without reading the server's list again.
SshAuthenticator::Attempt SshAuthenticator::Attempt::notOffered()
{
    Attempt attempt = answered(SSH_AUTH_DENIED);
    attempt.offered = false;
    return attempt;
}

// The QPointer turns null when the connection object is deleted, while a null session means the
// object still lives but is no longer connected. Both have to be tested before any libssh call.
bool SshAuthenticator::gone() const
{
    return !m_connection || !m_connection->session();
}

// Repeats one libssh request until it gives something other than SSH_AUTH_AGAIN. The callable is
// taken by value so it lives in this coroutine's frame across the waits; what it captures by
// reference must stay alive in the caller, which is suspended meanwhile.
QCoro::Task<int> SshAuthenticator::untilAnswered(std::function<int(ssh_session_struct *)> call)
{
    for (;;) {
        // The walk reports a connection that went away before it reads the
        // code, so the error here stands for "no answer".
        if (gone()) {
            co_return SSH_AUTH_ERROR;
        }
        // The session is fetched anew on each turn, because the wait below may have outlived the
        // previous one.
        const int rc = call(m_connection->session());
        if (rc != SSH_AUTH_AGAIN) {
            co_return rc;
        }
        co_await m_connection->waitForActivity();
    }
}

QCoro::Task<SshError> SshAuthenticator::run()
{
    // Order matters, as the table is walked once and a row that was passed is not revisited. An
    // empty name keeps the first row out of m_tried.
    const Method table[] = {
        {QString(), &SshAuthenticator::always, &SshAuthenticator::tryNone,
         QStringLiteral("Authentication failed")},
        {QStringLiteral("keyboard-interactive"), &SshAuthenticator::keyboardInteractiveApplies,
         &SshAuthenticator::tryKeyboardInteractive,
         QStringLiteral("Keyboard-interactive login failed")},
        {QStringLiteral("the agent's keys"), &SshAuthenticator::agentApplies,
         &SshAuthenticator::tryAgent, QStringLiteral("Login with the SSH agent failed")},
        {QStringLiteral("publickey"), &SshAuthenticator::keysApply, &SshAuthenticator::tryKeys,
         QStringLiteral("Public key login failed")},
        {QStringLiteral("password"), &SshAuthenticator::passwordApplies,
         &SshAuthenticator::tryPassword, QStringLiteral("Password login failed")},
    };
    const auto closed = [] {
        return SshError(SshError::Kind::Socket, QStringLiteral("Connection closed"));
    };
    // Without this check the option below would be set on a null session.
    if (gone()) {
        co_return closed();
    }
    const QByteArray userName = m_user.toUtf8();
    ssh_options_set(m_connection->session(), SSH_OPTIONS_USER, userName.constData());

    for (const Method &method : table) {
        // Tested just before each attempt, not up front, because m_methods may have changed after
        // the previous answer.
        if (!(this->*method.applicable)()) {
            continue;
        }
        const Attempt attempt = co_await (this->*method.attempt)();
        // Must come before the result is read: a vanished connection makes untilAnswered() return
        // SSH_AUTH_ERROR, and sessionError() below needs a live connection.
        if (gone()) {
            co_return closed();
        }
        if (!attempt.offered) {
            continue;
        }
        if (!method.name.isEmpty()) {
            m_tried << method.name;
        }
        // Has to precede the test of rc, since Attempt::failed() also sets SSH_AUTH_ERROR and its
        // own message, such as a cancelled login, would be replaced by libssh's.
        if (attempt.error) {
            co_return attempt.error;
        }
        if (attempt.rc == SSH_AUTH_SUCCESS) {
            co_return SshError();
        }
        if (attempt.rc == SSH_AUTH_ERROR) {
            co_return m_connection->sessionError(SshError::Kind::Protocol, method.failure);
        }
        // Reached after a refusal or a partial success. With partial success the server may now
        // ask for a different method, and the rows still to come are judged by this new mask.
        m_methods = ssh_userauth_list(m_connection->session(), nullptr);
    }

    // An empty m_tried means no listed method could be put to the server. With just a password at
    // hand and a server that takes keys alone, the text is "the server accepts only publickey";
    // after a refused key and password it is "the server refused publickey, password".
    co_return SshError(SshError::Kind::Auth,
                       m_tried.isEmpty()
                           ? QStringLiteral("Authentication failed: the server accepts only %1")
                                 .arg(methodNames(m_methods))
                           : QStringLiteral("Authentication failed: the server refused %1")
                                 .arg(m_tried.join(QStringLiteral(", "))));
}

// With an answerer for prompts, the server offering the method is enough. With just a password it
// applies when the server lacks the password method: a mask of keyboard-interactive alone gives
// true, while one that also has password gives false and leaves the login to tryPassword().
bool SshAuthenticator::keyboardInteractiveApplies() const
{
    if (!(m_methods & SSH_AUTH_METHOD_INTERACTIVE)) {
        return false;
    }
    const bool passwordOnly = !m_credentials.keyboardInteractive && m_credentials.password;
    const bool passwordAllowed = m_methods & SSH_AUTH_METHOD_PASSWORD;
    return m_credentials.keyboardInteractive || (passwordOnly && !passwordAllowed);
}

// Keys held by the agent are put to the server as ordinary public keys, hence the same bit as for
// stored keys.
bool SshAuthenticator::agentApplies() const
{
    return !m_credentials.agentSocket.isEmpty() && (m_methods & SSH_AUTH_METHOD_PUBLICKEY);
}

bool SshAuthenticator::keysApply() const
{
    return !m_credentials.keys.isEmpty() && (m_methods & SSH_AUTH_METHOD_PUBLICKEY);
}

bool SshAuthenticator::passwordApplies() const
{
    return m_credentials.password && (m_methods & SSH_AUTH_METHOD_PASSWORD);
}

QCoro::Task<SshAuthenticator::Attempt> SshAuthenticator::tryNone()
{
    co_return Attempt::answered(co_await untilAnswered(
        [](ssh_session_struct *session) { return ssh_userauth_none(session, nullptr); }));
}

QCoro::Task<SshAuthenticator::Attempt> SshAuthenticator::tryAgent()
{
    const int held =
        co_await SshAgentProbe::countIdentities(m_credentials.agentSocket, kAgentProbeTimeout);
    // Zero keys and the probe's -1 are treated alike: libssh is not pointed at the agent and the
    // walk goes on to the stored keys.
    if (gone() || held <= 0) {
        co_return Attempt::notOffered();
    }
    const QByteArray agent = QFile::encodeName(m_credentials.agentSocket);
    ssh_options_set(m_connection->session(), SSH_OPTIONS_IDENTITY_AGENT, agent.constData());
    const int rc = co_await untilAnswered(
        [](ssh_session_struct *session) { return ssh_userauth_agent(session, nullptr); });
    if (rc == SSH_AUTH_SUCCESS) {
        qCInfo(lcSsh) << "authenticated with a key of the SSH agent";
    } else if (rc != SSH_AUTH_ERROR) {
        qCInfo(lcSsh) << "server refused the agent's" << held << "keys";
    }
    co_return Attempt::answered(rc);
}

// Offers the stored keys in their order until one is accepted or libssh reports an error. Any
// other answer moves on to the next key, and the last answer stands for the whole method.
QCoro::Task<SshAuthenticator::Attempt> SshAuthenticator::tryKeys()
{
    int rc = SSH_AUTH_DENIED;
    for (const SshKeyPair &key : m_credentials.keys) {
        rc = co_await untilAnswered([&key](ssh_session_struct *session) {
            return ssh_userauth_publickey(session, nullptr, key.key());
        });
        // A lost connection also arrives here as SSH_AUTH_ERROR, so the remaining keys are not
        // attempted on it.
        if (rc == SSH_AUTH_SUCCESS || rc == SSH_AUTH_ERROR) {
            break;
        }
        qCInfo(lcSsh) << "server refused the" << key.typeName() << "key";
    }
    co_return Attempt::answered(rc);
}

QCoro::Task<SshAuthenticator::Attempt> SshAuthenticator::tryPassword()
{
    std::optional<QString> password = co_await m_credentials.password();
    // The user may have taken long to answer, so the connection is checked first; a password that
    // did arrive is wiped before leaving.
    if (gone()) {
        if (password) {
            SecretMemory::wipe(*password);
        }
        co_return Attempt::answered(SSH_AUTH_ERROR);
    }
    // No value means the prompt was cancelled, which ends the login. An empty password is a value
    // and is sent.
    if (!password) {
        co_return Attempt::failed(
            SshError(SshError::Kind::Cancelled, QStringLiteral("Login cancelled")));
    }
    // The conversion makes a second copy, so the QString is wiped right away and the bytes after
    // the server's answer.
    QByteArray secret = password->toUtf8();
    SecretMemory::wipe(*password);
    // libssh has packed the password into its request by the time it
    // answers; every retry (SSH_AUTH_AGAIN) reads the same buffer until then.
    const int rc = co_await untilAnswered([&secret](ssh_session_struct *session) {
        return ssh_userauth_password(session, nullptr, secret.constData());
    });
    SecretMemory::wipe(secret);
    co_return Attempt::answered(rc);
}

// Each turn sends the answers set in the previous one and receives the next questions or the final
// verdict. SSH_AUTH_INFO means there are questions; any other code ends the method and goes back
// to run().
QCoro::Task<SshAuthenticator::Attempt> SshAuthenticator::tryKeyboardInteractive()
{
    const auto failed = [](SshError::Kind kind, const QString &message) {
        return Attempt::failed(SshError(kind, message));
    };
    bool passwordUsed = false;
    for (int round = 0;;) {
        const int rc = co_await untilAnswered([](ssh_session_struct *session) {
            return ssh_userauth_kbdint(session, nullptr, nullptr);
        });
        if (rc != SSH_AUTH_INFO) {
            co_return Attempt::answered(rc);
        }
        if (++round > kMaxKbdRounds) {
            co_return failed(
                SshError::Kind::Protocol,
                QStringLiteral("The server keeps asking keyboard-interactive questions"));
        }
        ssh_session_struct *session = m_connection->session();
        SshKbdRequest request;
        request.name = QString::fromUtf8(ssh_userauth_kbdint_getname(session));
        request.instruction = QString::fromUtf8(ssh_userauth_kbdint_getinstruction(session));
        const int count = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < count; ++i) {
            char echo = 0;
            const char *text = ssh_userauth_kbdint_getprompt(session, unsigned(i), &echo);
            request.prompts.append({QString::fromUtf8(text ? text : ""), echo != 0});
        }
        qCInfo(lcSsh) << "keyboard-interactive: name" << request.name << "instruction"
                      << request.instruction << "prompts" << count;
        if (count == 0) {
            continue; // PAM sends empty rounds; they only need an empty reply
        }
        // Stays without a value when someone cancelled, which is told apart further down from a
        // list of the wrong length.
        std::optional<QStringList> answers;
        if (m_credentials.keyboardInteractive) {
            answers = co_await m_credentials.keyboardInteractive(request);
        } else {
            // A password login on a server that only speaks keyboard-interactive.
            SshKbdRequest others = request;
            // Splits the prompts: those asking for the password are answered from the credentials,
            // the rest go to otherPrompts in their original order, with the same name and
            // instruction.
            others.prompts.clear();
            bool asksPassword = false;
            for (const auto &prompt : request.prompts) {
                if (SshKbdRequest::asksForPassword(prompt)) {
                    asksPassword = true;
                } else {
                    others.prompts.append(prompt);
                }
            }
            // Counts as a refusal, not an error, so run() can still go on to a later method
            // instead of sending the same password again.
            if (asksPassword && passwordUsed) {
                co_return Attempt::answered(SSH_AUTH_DENIED); // asked again: the password was wrong
            }
            // Checked before the password is asked for, so the user does not type one for a login
            // that cannot be completed.
            if (!others.prompts.isEmpty() && !m_credentials.otherPrompts) {
                qCWarning(lcSsh) << "keyboard-interactive asks" << others.prompts.size()
                                 << "question(s) a password cannot answer";
                co_return failed(SshError::Kind::Auth,
                                 QStringLiteral("Authentication failed: the server asks for "
                                                "more than the password (%1)")
                                     .arg(others.prompts.first().text.trimmed()));
            }
            std::optional<QString> password;
            if (asksPassword) {
                passwordUsed = true;
                password = co_await m_credentials.password();
                if (gone()) {
                    co_return Attempt::answered(SSH_AUTH_ERROR);
                }
            }
            std::optional<QStringList> otherAnswers;
            // Skipped when the password prompt was cancelled, so the user is not asked more
            // questions for a login that is ending.
            if (!others.prompts.isEmpty() && (password || !asksPassword)) {
                otherAnswers = co_await m_credentials.otherPrompts(others);
                if (gone()) {
                    co_return Attempt::answered(SSH_AUTH_ERROR);
                }
                // The merge below takes one entry for each remaining prompt, so a shorter list
                // would be read past its end.
                if (otherAnswers && otherAnswers->size() != others.prompts.size()) {
                    co_return failed(
                        SshError::Kind::Protocol,
                        QStringLiteral("Keyboard-interactive answers do not match the prompts"));
                }
            }
            // Merges both sources back into prompt order once everything asked for has been
            // supplied. If the second of three prompts is the one that does not ask for the
            // password, the list becomes password, otherAnswers[0], password.
            if ((!asksPassword || password) && (others.prompts.isEmpty() || otherAnswers)) {
                QStringList list;
                qsizetype next = 0;
                for (const auto &prompt : request.prompts) {
                    list << (SshKbdRequest::asksForPassword(prompt) ? *password
                                                                    : otherAnswers->at(next++));
                }
                answers = list;
            }
        }
        // Covers the wait for the keyboardInteractive answerer above, after which the connection
        // has not been checked yet.
        if (gone()) {
            co_return Attempt::answered(SSH_AUTH_ERROR);
        }
        if (!answers) {
            co_return failed(SshError::Kind::Cancelled, QStringLiteral("Login cancelled"));
        }
        // An answerer may return any number of entries, and the loop below indexes the list by
        // prompt number.
        if (answers->size() != count) {
            co_return failed(
                SshError::Kind::Protocol,
                QStringLiteral("Keyboard-interactive answers do not match the prompts"));
        }
        // Fetched again because the pointer taken before the questions were asked may be stale
        // after the waits.
        session = m_connection->session();
        for (int i = 0; i < count; ++i) {
            // libssh keeps a copy of its own until the reply is sent.
            QByteArray answer = answers->at(i).toUtf8();
            // Stores the answer without sending it; the ssh_userauth_kbdint() call at the top of
            // the loop sends the whole round.
            ssh_userauth_kbdint_setanswer(session, unsigned(i), answer.constData());
            SecretMemory::wipe(answer);
        }
        for (QString &answer : *answers) {
            SecretMemory::wipe(answer);
        }
    }
}
