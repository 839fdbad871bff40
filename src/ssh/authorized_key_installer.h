#pragma once

#include "ssh/ssh_result.h"

#include <QCoro/QCoroTask>
#include <QString>

class SftpClient;

// "Install on host": a public key line added to ~/.ssh/authorized_keys over
// SFTP, the folder made 0700 and the file 0600 when they are new, nothing
// added when the same key is there already. The line is appended (never the
// file rewritten), so a login that reads the file meanwhile sees it whole.
class AuthorizedKeyInstaller
{
public:
    enum class Outcome
    {
        Added,
        AlreadyThere,
    };

    // home: the folder holding .ssh (empty: the login's home, from the
    // server's idea of ".").
    static QCoro::Task<SshResult<Outcome>> install(SftpClient *sftp, QString publicLine,
                                                   QString home = {});

    // Whether text (an authorized_keys file) already holds the key of line:
    // compared by type and key, not by comment or options.
    static bool holds(const QByteArray &text, const QString &line);
};
