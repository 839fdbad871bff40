#pragma once

#include "cloud/http_service.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

// The one exchange with the AI server: POST aiBaseUrl + "/api/generate" with
// {"data": the prompt trimmed, "type": who asks}; the answer streams back as
// UTF-8 Markdown, handed on piece by piece.
namespace AiExchange {

// Who asks, sent as "type"; the server picks its instructions from it.
enum class Kind
{
    Question = 1,  // the AI page beside a terminal
    Selection = 2, // the terminal's right-click "AI"
    Command = 3    // the snippets page writing a command
};

QUrl generateUrl(const QString &aiBaseUrl);
// {"data", "type"} in this order.
QJsonObject requestBody(const QString &prompt, Kind kind);

// One line for the user saying why an answer did not come (or stopped),
// in the interface's language: error is what the service's error callback
// got, answerStarted whether any piece had arrived before it.
QString failureReason(const QString &error, bool answerStarted);

// Sends prompt through the process-wide HttpService. endWith: the stream
// is aborted when that object is destroyed first (its tab closed).
QCoro::Task<> ask(Kind kind, QString prompt, HttpService::Done done, HttpService::Error error,
                  HttpService::Chunk piece, QObject *endWith);

} // namespace AiExchange
