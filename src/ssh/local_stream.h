#pragma once

#include <QCoroTask>
#include <QString>

// Stream sockets to local services that channels are joined to: the agent's
// Unix socket, the X server, the target of a remote forward. Each returns a
// connected, non-blocking, close-on-exec descriptor the caller owns, or -1
// with the reason in *error.
namespace LocalStream {

// A Unix socket connects at once or not at all.
int connectUnix(const QString &path, QString *error);
// The same, in Linux's abstract namespace (the X server's "@/tmp/.X11-unix/X0").
int connectAbstract(const QByteArray &name, QString *error);

struct Connected
{
    int fd = -1;
    QString error;
};
// TCP to host:port, on the event loop (names are resolved off it); loopback
// only when KESTRUN_LOOPBACK_ONLY is set.
QCoro::Task<Connected> connectTcp(QString host, quint16 port);

} // namespace LocalStream
