#pragma once

#include "ssh/ssh_kbd_request.h"
#include "ssh/ssh_key_pair.h"

#include <QCoroTask>
#include <QStringList>
#include <functional>
#include <optional>

// What a login may offer. Answerers are asked only when the server asks;
// returning nothing means the user cancelled, which fails the attempt.
// Order of offering: keyboard-interactive, the agent's keys, public keys,
// password.
struct SshCredentials
{
    using PasswordAnswerer = std::function<QCoro::Task<std::optional<QString>>()>;
    using KbdAnswerer =
        std::function<QCoro::Task<std::optional<QStringList>>(const SshKbdRequest &)>;

    QList<SshKeyPair> keys;
    // An SSH agent's socket (SSH_AUTH_SOCK): its keys are offered before
    // the keys above and the password, as OpenSSH does. Empty: no agent.
    QString agentSocket;
    PasswordAnswerer password;
    KbdAnswerer keyboardInteractive;
    // A password login that the server runs as keyboard-interactive: the
    // password answers only the prompts that ask for it; the others (a
    // one-time code) are put to this answerer. Without it such a round fails
    // the attempt instead of handing the password to another question.
    KbdAnswerer otherPrompts;
};
