#pragma once

#include <QString>

// The refusals kestrun-server sends in its reply's "message" are English
// sentences; the ones it is known to send are shown in the interface's
// language, anything else as it came.
namespace ServerMessage {

// message in the interface's language when it is one the server is known to
// send, otherwise message unchanged.
QString display(const QString &message);

} // namespace ServerMessage
