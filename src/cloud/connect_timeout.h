#pragma once

class QNetworkReply;

// Qt has no connection time-out of its own. watch() aborts a reply that has
// neither sent its request nor heard anything back within timeoutMs, and
// marks it so expired() can tell that abort from any other.
namespace ConnectTimeout {

void watch(QNetworkReply *reply, int timeoutMs);
bool expired(const QNetworkReply *reply);

} // namespace ConnectTimeout
