/*
 * Builds the request for the AI server, streams the answer to the caller's callbacks and turns
 * error texts into lines for the user. ask() joins the URL and the body and hands both to the
 * shared HttpService. It does not word failures itself: the caller passes the error text to
 * failureReason(), along with whether a piece had arrived.
 */
#include "cloud/ai_exchange.h"

#include "core/translator.h"

#include <QHash>
#include <QRegularExpression>

namespace AiExchange {

QUrl generateUrl(const QString &aiBaseUrl)
{
    QString base = aiBaseUrl;
    // A base ending in "//" loses both slashes, so the path joined below starts with exactly one.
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

QString failureReason(const QString &error, bool answerStarted)
{
    // The refusals kestrun-server answers "/api/generate" with; anything else
    // before the first piece is the way to the server failing.
    static const QHash<QString, QString> refusals{
        {QStringLiteral("AI backend not configured"), QStringLiteral("该服务器未配置AI服务")},
        {QStringLiteral("not logged in or the login has expired"),
         QStringLiteral("请先登录后再使用AI")},
        {QStringLiteral("the question is empty"), QStringLiteral("问题不能为空")},
        {QStringLiteral("the server's database is unavailable"),
         QStringLiteral("AI服务暂不可用，请稍后再试")},
        {QStringLiteral("internal server error"), QStringLiteral("AI服务暂不可用，请稍后再试")},
    };
    // The whole text must match, case included. This lookup comes first, so a known refusal keeps
    // its wording even after the answer has started.
    const auto known = refusals.constFind(error);
    if (known != refusals.constEnd())
        return i18n(known.value());
    if (answerStarted)
        return i18n(QStringLiteral("回答提前结束")) + i18n(QStringLiteral(":")) + error;
    // Anchored at both ends: "HTTP status 502" yields 502, while a longer message falls through to
    // the general line with its text intact.
    static const QRegularExpression status(QStringLiteral("^HTTP status (\\d+)$"));
    const QRegularExpressionMatch match = status.match(error);
    if (match.hasMatch())
        return i18n(QStringLiteral("AI服务器返回错误 (HTTP %1)")).arg(match.captured(1));
    return i18n(QStringLiteral("无法连接AI服务器")) + i18n(QStringLiteral(":")) + error;
}

// prompt is taken by value, so the coroutine owns it across the await.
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
