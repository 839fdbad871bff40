#pragma once

#include <QString>
#include <functional>

class HostStorage;
class SftpClient;
class SshConnection;
class TermInfo;

// What file transfers need of their session and no more: the connection
// commands run on and the SFTP channel files travel over, each as it is when
// asked (a reconnect replaces both; nullptr while there is none), and the
// session's state, which shows the transfer line.
struct TransferLink
{
    std::function<SshConnection *()> connection;
    std::function<SftpClient *()> sftp;
    TermInfo *termInfo = nullptr;
    // Where unfinished transfers are kept for the next run, and the saved
    // host they belong to (none: nothing is kept).
    HostStorage *storage = nullptr;
    QString host;
};
