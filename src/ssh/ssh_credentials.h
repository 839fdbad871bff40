#pragma once

#include "ssh/ssh_kbd_request.h"
#include "ssh/ssh_key_pair.h"

#include <QCoroTask>
#include <QStringList>
#include <functional>
#include <optional>

// What a login may offer. Answerers are asked only when the server asks;
// returning nothing means the user cancelled, which fails the attempt.
// Order of offering: keyboard-interactive, public keys, password.
struct SshCredentials
{
    using PasswordAnswerer = std::function<QCoro::Task<std::optional<QString>>()>;
    using KbdAnswerer =
        std::function<QCoro::Task<std::optional<QStringList>>(const SshKbdRequest &)>;

    QList<SshKeyPair> keys;
    PasswordAnswerer password;
    KbdAnswerer keyboardInteractive;
};
