#include "cloud/http_service.h"

#include "core/build_settings.h"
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

QNetworkReply *HttpService::get(const QString &path, Success success, Error error, Done done)
{
    QString base = m_baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + path);
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    QNetworkReply *reply = m_network->get(request);
    ++m_pending;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, path, success = std::move(success), error = std::move(error),
             done = std::move(done)] {
                reply->deleteLater();
                --m_pending;
                const bool ok = reply->error() == QNetworkReply::NoError;
                if (!ok)
                    qCInfo(lcHttp).noquote() << "GET" << path << "failed:" << reply->errorString();
                ErrorReporter &reporter = ErrorReporter::instance();
                const QString where = QStringLiteral("GET ") + path;
                if (ok && success)
                    reporter.guard([&] { success(reply->readAll()); }, where);
                else if (!ok && error)
                    reporter.guard([&] { error(reply->errorString()); }, where);
                if (done)
                    reporter.guard(done, where);
                emit requestFinished(path, ok);
            });
    return reply;
}

void HttpService::reloadUserInfo() {}

HttpService &httpService()
{
    static HttpService *service = new HttpService;
    return *service;
}
