#include "cloud/http_service.h"

#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "platform/error_reporter.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

HttpService::HttpService(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_baseUrl(BuildSettings::apiUrl())
{}

QNetworkRequest HttpService::request(const QString &path) const
{
    QString base = m_baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QNetworkRequest request{QUrl(base + path)};
    request.setTransferTimeout(m_timeoutMs);
    // The login token goes with every request; empty while logged out.
    QString token;
    if (HostStorage *storage = findController<HostStorage>())
        token = storage->loginToken();
    request.setRawHeader("itoken", token.toUtf8());
    return request;
}

QNetworkReply *HttpService::get(const QString &path, Success success, Error error, Done done)
{
    return track(m_network->get(request(path)), QStringLiteral("GET ") + path, std::move(success),
                 std::move(error), std::move(done));
}

QNetworkReply *HttpService::postJson(const QString &path, const QByteArray &json, Success success,
                                     Error error, Done done)
{
    QNetworkRequest post = request(path);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return track(m_network->post(post, json), QStringLiteral("POST ") + path, std::move(success),
                 std::move(error), std::move(done));
}

QNetworkReply *HttpService::track(QNetworkReply *reply, const QString &what, Success success,
                                  Error error, Done done)
{
    ++m_pending;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, what, success = std::move(success), error = std::move(error),
             done = std::move(done)] {
                reply->deleteLater();
                --m_pending;
                const bool ok = reply->error() == QNetworkReply::NoError;
                if (!ok)
                    qCInfo(lcHttp).noquote() << what << "failed:" << reply->errorString();
                ErrorReporter &reporter = ErrorReporter::instance();
                if (ok && success)
                    reporter.guard([&] { success(reply->readAll()); }, what);
                else if (!ok && error)
                    reporter.guard([&] { error(reply->errorString()); }, what);
                if (done)
                    reporter.guard(done, what);
                emit requestFinished(what.section(QLatin1Char(' '), 1), ok);
            });
    return reply;
}

void HttpService::reloadUserInfo() {}

HttpService &httpService()
{
    static HttpService *service = new HttpService;
    return *service;
}
