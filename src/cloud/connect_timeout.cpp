/*
 * Gives a network reply a one-shot timer that aborts it unless a sign of progress stops the timer
 * first.
 */
#include "cloud/connect_timeout.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

constexpr char kConnectTimedOut[] = "kestrunConnectTimedOut";

} // namespace

void ConnectTimeout::watch(QNetworkReply *reply, int timeoutMs)
{
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        // Marked before the abort, because abort() emits finished and a handler of that signal may
        // already call expired().
        reply->setProperty(kConnectTimedOut, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, timer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(timeoutMs);
}

bool ConnectTimeout::expired(const QNetworkReply *reply)
{
    return reply->property(kConnectTimedOut).toBool();
}
