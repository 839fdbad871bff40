#include "cloud/ai_exchange.h"

namespace AiExchange {

QUrl generateUrl(const QString &aiBaseUrl)
{
    QString base = aiBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/api/generate"));
}

QJsonObject requestBody(const QString &prompt, Kind kind)
{
    // QJsonObject keeps its keys sorted, which happens to be the order the
    // server documents ("data" before "type").
    return QJsonObject{{QStringLiteral("data"), prompt.trimmed()},
                       {QStringLiteral("type"), static_cast<int>(kind)}};
}

QCoro::Task<> ask(Kind kind, QString prompt, HttpService::Done done, HttpService::Error error,
                  HttpService::Chunk piece, QObject *endWith)
{
    HttpService &service = httpService();
    const QUrl url = generateUrl(service.aiBaseUrl());
    const QJsonObject body = requestBody(prompt, kind);
    auto stream =
        service.postStream(url, body, std::move(done), std::move(error), std::move(piece), endWith);
    co_await std::move(stream);
}

} // namespace AiExchange
