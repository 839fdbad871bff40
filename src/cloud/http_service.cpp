/*
 * Carries out the HTTP requests to the cloud API and the AI server as coroutines and reports how
 * they ended through the caller's callbacks. get, postJson and postForm share one path: build the
 * URL, ask LoopbackGuard about its host, send with the headers from makeRequest, then leave the
 * reply to exchange. postStream reads its reply itself, piece by piece, and joins the others again
 * in finishRequest; a refused host ends in refuse instead. The service can be destroyed during a
 * co_await, so the coroutines test a QPointer to it before touching members or callbacks again.
 */
#include "cloud/http_service.h"

#include "async/start_owned.h"
#include "cloud/connect_timeout.h"
#include "cloud/file_downloader.h"
#include "cloud/update_checker.h"
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "platform/error_reporter.h"
#include "platform/loopback_guard.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>

namespace {

// Set on a reply that the connection timer gave up on, so its failure says so
// instead of Qt's "Operation canceled".

QString exceptionText(const std::exception_ptr &error)
{
    // Rethrowing is the way to get at the object behind an exception_ptr. The pointer must not be
    // null; both callers pass one taken from a caught exception.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

// Objects and arrays as they are; a JSON scalar as its value; anything else
// as its text.
QJsonValue decodeBody(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error == QJsonParseError::NoError) {
        if (document.isObject())
            return document.object();
        return document.array();
    }
    // Qt's parser wants an object or array at the top level, so a scalar is tried again inside
    // brackets: 5 becomes [5] and yields 5. The size test turns away what only looks valid once
    // wrapped: "1,2" gives two elements and an empty body gives none, so both end up as text.
    const QJsonDocument wrapped =
        QJsonDocument::fromJson(QByteArray("[") + bytes + QByteArray("]"), &parseError);
    if (parseError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().first();
    return QString::fromUtf8(bytes);
}

// The counterpart of decodeBody for what is sent: a scalar goes out as bare JSON, without an
// envelope around it.
QByteArray encodeJson(const QJsonValue &data)
{
    if (data.isObject())
        return QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact);
    if (data.isArray())
        return QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact);
    // A scalar has no document of its own; cut it out of a one-element array.
    QByteArray text = QJsonDocument(QJsonArray{data}).toJson(QJsonDocument::Compact);
    // Drops the two brackets: ["a"] is 5 bytes long, so 3 bytes from position 1 leave "a" with its
    // quotes.
    return text.mid(1, text.size() - 2);
}

// A refusal envelope is small; anything beyond this is not read into memory.
constexpr qsizetype kMaxEnvelopeBytes = 64 * 1024;

// Gives 0 when no status line arrived, for example after a failed connection, because an unset
// attribute converts to 0.
int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Picks the most telling reason for a failed reply, so the order of the tests matters: a
// connection given up on looks like any other cancelled reply to Qt and has to be recognised
// first.
QString failureText(const QNetworkReply *reply, int readTimeoutMs)
{
    if (ConnectTimeout::expired(reply))
        return QStringLiteral("no connection within the time-out");
    const int status = statusOf(reply);
    if (status != 0 && (status < 200 || status > 299))
        return QStringLiteral("HTTP status %1").arg(status);
    // Qt's transfer timeout also ends a reply as cancelled. postStream sets no such timeout and
    // passes 0, so a stream that was aborted gets Qt's own text rather than a time limit that
    // never applied.
    if (reply->error() == QNetworkReply::OperationCanceledError && readTimeoutMs > 0)
        return QStringLiteral("no answer within %1 ms").arg(readTimeoutMs);
    return reply->errorString();
}

// Callbacks of the caller may throw; done must run anyway, and its own
// exception has nobody to go to but the error reporter.
void runDone(const HttpService::Done &done, const QString &where)
{
    if (done)
        ErrorReporter::instance().guard(done, where);
}

} // namespace

// The network manager and the downloader are children of the service and are deleted with it.
HttpService::HttpService(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_downloader(new FileDownloader(this))
    , m_baseUrl(BuildSettings::apiUrl())
    , m_aiBaseUrl(BuildSettings::aiUrl())
{}

HttpService::~HttpService() = default;

// m_hostStorage is a QPointer, so once the storage set there is destroyed the registry is asked
// again. The result can be null, which makeRequest and reloadUserInfo both allow for.
HostStorage *HttpService::hostStorage() const
{
    if (m_hostStorage)
        return m_hostStorage;
    return findController<HostStorage>();
}

// Removes all trailing slashes of the base, so that "/v1//" and "/user" join as "/v1/user". None
// is added, so path has to begin with one.
QUrl HttpService::apiUrl(const QString &path) const
{
    QString base = m_baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

// Builds what all requests of the service have in common. As redirects are not followed, a 302 is
// the final reply and fails as "HTTP status 302".
QNetworkRequest HttpService::makeRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    // The token is read now, so a login or logout counts from the next
    // request on. A null value would drop the header; logged out sends it
    // empty.
    QByteArray token("");
    if (const HostStorage *storage = hostStorage())
        token += storage->loginToken().toUtf8();
    request.setRawHeader(QByteArrayLiteral("itoken"), token);
    // A redirect would carry the token to wherever the server points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// Acts on any decoded body: one that is not an object converts to an empty object, has no "code"
// and passes without effect. The signal does not end the request; exchange still hands the same
// body to success.
void HttpService::applyReplyHook(const QJsonValue &body)
{
    // Only the text "401" means "not logged in"; a number is some other
    // server's notion.
    const QJsonValue code = body.toObject().value(QStringLiteral("code"));
    if (code.isString() && code.toString() == QStringLiteral("401"))
        emit loginRequired();
}

// The common end of a request, called once the caller's other callbacks have run. The count drops
// first, so a done that reads pendingCount() no longer finds this request in it.
void HttpService::finishRequest(const QString &what, bool ok, const Done &done)
{
    --m_pending;
    runDone(done, what);
    emit requestFinished(what, ok);
}

// The parameters are taken by value because the coroutine's frame must own them: references would
// dangle once the caller has gone on during the wait.
QCoro::Task<HttpService::Body> HttpService::refuse(QString what, QString failure, Done done,
                                                   Error error)
{
    QPointer<HttpService> self(this);
    ++m_pending;
    // Suspends even for a zero wait, so the callbacks cannot run inside the caller's own call,
    // before it has returned.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return std::nullopt;
    qCWarning(lcHttp).noquote() << what << "failed:" << failure;
    if (error) {
        try {
            error(failure);
        } catch (...) {
            // done and requestFinished come before the rethrow; otherwise the request would stay
            // counted as pending and whoever waits for done would wait forever.
            finishRequest(what, false, done);
            throw;
        }
    }
    finishRequest(what, false, done);
    co_return std::nullopt;
}

// The second half of get, postJson and postForm: waits for the reply, decodes it and runs the
// callbacks. It returns the body as well, so a caller may use either the callbacks or the awaited
// value.
QCoro::Task<HttpService::Body> HttpService::exchange(QNetworkReply *reply, QString what, Done done,
                                                     Error error, Success success)
{
    QPointer<HttpService> self(this);
    QPointer<QNetworkReply> guard(reply);
    ++m_pending;
    ConnectTimeout::watch(reply, m_connectTimeoutMs);
    QNetworkReply *awaited = reply;
    co_await awaited;
    // With the service or the reply gone there is nothing left to read or count, so the coroutine
    // ends without running a callback.
    if (!self || !guard)
        co_return std::nullopt;
    // Deletion waits for the event loop, so the reply can still be read below, where the coroutine
    // does not suspend again.
    reply->deleteLater();

    // Stays empty until the request has succeeded and so also records the outcome. A JSON null in
    // the reply is still a value here and counts as success.
    Body body;
    QString failure;
    const int status = statusOf(reply);
    // Both tests are needed: an unfollowed redirect is no error to Qt, yet its status is outside
    // 2xx, while a transfer cut off halfway can have status 200 and an error.
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299) {
        const QJsonValue value = decodeBody(reply->readAll());
        applyReplyHook(value);
        try {
            if (success)
                success(value);
            // Set only after success has returned. If it throws, body stays empty and the request
            // takes the error path with the exception's text.
            body = value;
        } catch (...) {
            failure = exceptionText(std::current_exception());
        }
    } else {
        // The limit is read back from the request that was sent, so the message is right even if
        // setReadTimeoutMs was called in the meantime.
        failure = failureText(reply, reply->request().transferTimeout());
    }

    if (!body) {
        qCInfo(lcHttp).noquote() << what << "failed:" << failure;
        if (error) {
            try {
                error(failure);
            } catch (...) {
                // The caller's own error handler failed: that is the
                // caller's to see, after done as always.
                finishRequest(what, false, done);
                throw;
            }
        }
    }
    finishRequest(what, body.has_value(), done);
    co_return body;
}

QCoro::Task<HttpService::Body> HttpService::get(QString path, Done done, Error error,
                                                Success success)
{
    // The address is fixed before the guard is awaited, so a setBaseUrl during that wait does not
    // redirect this request. The token is read after the wait, in makeRequest.
    const QUrl url = apiUrl(path);
    QPointer<HttpService> self(this);
    QString refused = co_await LoopbackGuard::refusalForHost(url.host());
    if (!self)
        co_return std::nullopt;
    if (!refused.isEmpty())
        co_return co_await refuse(QStringLiteral("GET ") + path, std::move(refused),
                                  std::move(done), std::move(error));
    QNetworkRequest request = makeRequest(url);
    // Qt counts this from the last bytes moved, so a slow but steady reply may take longer in all.
    request.setTransferTimeout(m_readTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    co_return co_await exchange(reply, QStringLiteral("GET ") + path, std::move(done),
                                std::move(error), std::move(success));
}

// Follows the same steps as get, with a body added.
QCoro::Task<HttpService::Body> HttpService::postJson(QString path, Done done, Error error,
                                                     Success success, QJsonValue data)
{
    const QUrl url = apiUrl(path);
    QPointer<HttpService> self(this);
    QString refused = co_await LoopbackGuard::refusalForHost(url.host());
    if (!self)
        co_return std::nullopt;
    if (!refused.isEmpty())
        co_return co_await refuse(QStringLiteral("POST ") + path, std::move(refused),
                                  std::move(done), std::move(error));
    QNetworkRequest request = makeRequest(url);
    request.setTransferTimeout(m_readTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // data need not be an object or array; encodeJson turns a scalar into a body of its own.
    QNetworkReply *reply = m_network->post(request, encodeJson(data));
    co_return co_await exchange(reply, QStringLiteral("POST ") + path, std::move(done),
                                std::move(error), std::move(success));
}

// Bound to loginPath; only the fields vary. They go out in the order of their keys, as QMap keeps
// them sorted.
QCoro::Task<HttpService::Body> HttpService::postForm(QMap<QString, QString> fields, Done done,
                                                     Error error, Success success)
{
    const QUrl url = apiUrl(loginPath);
    QPointer<HttpService> self(this);
    QString refused = co_await LoopbackGuard::refusalForHost(url.host());
    if (!self)
        co_return std::nullopt;
    if (!refused.isEmpty())
        co_return co_await refuse(QStringLiteral("POST ") + loginPath, std::move(refused),
                                  std::move(done), std::move(error));
    QNetworkRequest request = makeRequest(url);
    request.setTransferTimeout(m_readTimeoutMs);
    // No content type is set on the request: Qt writes the multipart header itself, since it has
    // to name the boundary chosen for this form.
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toUtf8());
        form->append(part);
    }
    QNetworkReply *reply = m_network->post(request, form);
    // post does not take over the form but reads from it while sending. As the reply's child it
    // lives exactly long enough and is freed with it.
    form->setParent(reply);
    co_return co_await exchange(reply, QStringLiteral("POST ") + loginPath, std::move(done),
                                std::move(error), std::move(success));
}

// Does not go through exchange, which sees a body only when it is complete. The readyRead handler
// delivers the pieces while the coroutine waits; the code after the wait only settles how the
// stream ended.
QCoro::Task<> HttpService::postStream(QUrl url, QJsonValue body, Done done, Error error,
                                      Chunk success, QObject *endWith)
{
    QPointer<HttpService> self(this);
    QString refused = co_await LoopbackGuard::refusalForHost(url.host());
    if (!self)
        co_return;
    if (!refused.isEmpty()) {
        co_await refuse(QStringLiteral("POST ") + url.path(), std::move(refused), std::move(done),
                        std::move(error));
        co_return;
    }
    QNetworkRequest request = makeRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Qt offers gzip by default, and a compressing server holds the pieces
    // back until its compressor flushes, often only at the end: the answer
    // would arrive in one piece after the wait.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = m_network->post(request, encodeJson(body));
    QPointer<QNetworkReply> guard(reply);
    ++m_pending;
    ConnectTimeout::watch(reply, m_connectTimeoutMs);
    // Queued: the owner is half destroyed when it signals, and the abort
    // resumes this coroutine, which must not run inside that destructor.
    if (endWith)
        connect(endWith, &QObject::destroyed, reply, &QNetworkReply::abort, Qt::QueuedConnection);

    // Shared by the readyRead handler, which fills it, and the coroutine, which evaluates it after
    // the wait. The shared_ptr keeps it alive for whichever of the two lasts longer.
    struct StreamState
    {
        QStringDecoder decoder{QStringDecoder::Utf8};
        std::exception_ptr failure;
        // The server refuses (not logged in, an empty question) with a JSON
        // envelope under status 200; that is no answer to show.
        std::optional<bool> envelope;
        QByteArray envelopeBytes;
    };
    auto state = std::make_shared<StreamState>();
    // The reply is also the context object, so the handler is disconnected with it and the
    // captured pointer cannot outlive it.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, state, success] {
        const QByteArray bytes = reply->readAll();
        // The bytes have been taken out already, so a piece that is ignored does not pile up in
        // the reply's buffer.
        if (state->failure || statusOf(reply) != 200)
            return;
        // Decided once, at the first piece, when the headers are known. A 200 reply without a body
        // never gets here; envelope stays unset and the stream counts as ended normally.
        if (!state->envelope)
            state->envelope = reply->header(QNetworkRequest::ContentTypeHeader)
                                  .toString()
                                  .startsWith(QStringLiteral("application/json"));
        if (*state->envelope) {
            // The size is tested before adding, so the last piece is kept whole: 65535 bytes and a
            // piece of 1000 make 66535, and later pieces are dropped.
            if (state->envelopeBytes.size() < kMaxEnvelopeBytes)
                state->envelopeBytes += bytes;
            return;
        }
        // The decoder keeps the bytes of a character cut off at the end of
        // this piece and puts them in front of the next one.
        const QString text = state->decoder.decode(bytes);
        // A piece can decode to nothing: if the three bytes of "€" arrive as two and one, the
        // first piece gives no text and the second gives the whole character.
        if (text.isEmpty() || !success)
            return;
        try {
            success(text);
        } catch (...) {
            // An exception must not escape into Qt's signal code, so it is kept for the coroutine.
            // It has to be stored before the abort, which can resume the coroutine at once.
            state->failure = std::current_exception();
            reply->abort();
        }
    });
    QNetworkReply *awaited = reply;
    co_await awaited;
    if (!self || !guard)
        co_return;
    reply->deleteLater();

    const QString what = QStringLiteral("POST ") + url.path();
    const int status = statusOf(reply);
    QString failure;
    // Comes first because the abort has also left the reply cancelled, and that would hide what
    // success threw.
    if (state->failure) {
        failure = exceptionText(state->failure);
    } else if (status >= 200 && status <= 299 && status != 200) {
        // A 204, for example, leaves failure empty: error is not called and the request finishes
        // as ok, though no piece was delivered.
        qCInfo(lcHttp).noquote() << "Failed with status code:" << status;
    } else if (status != 200 || reply->error() != QNetworkReply::NoError) {
        if (status != 0 && status != 200)
            qCInfo(lcHttp).noquote() << "Failed with status code:" << status;
        failure = failureText(reply, 0);
    } else if (state->envelope.value_or(false)) {
        // Bytes that do not parse give an empty object, which leads to the fallback text below, as
        // does a "message" that is missing or not a string.
        const QJsonObject refusal = QJsonDocument::fromJson(state->envelopeBytes).object();
        applyReplyHook(refusal);
        failure = refusal.value(QStringLiteral("message")).toString();
        if (failure.isEmpty())
            failure = QStringLiteral("the server answered with a JSON reply instead of a stream");
    }

    // From here on an empty text means success; there is no separate flag.
    if (!failure.isEmpty()) {
        qCInfo(lcHttp).noquote() << what << "failed:" << failure;
        if (error) {
            try {
                error(failure);
            } catch (...) {
                finishRequest(what, false, done);
                throw;
            }
        }
    }
    finishRequest(what, failure.isEmpty(), done);
}

// stored is passed as success and notify as done, so observers are told after the new data is in
// place. notify also runs when the request failed or the reply was unusable.
void HttpService::reloadUserInfo()
{
    HostStorage *storage = hostStorage();
    if (!storage || storage->loginToken().isEmpty())
        return;
    // The settings can be destroyed before the reply arrives, so both lambdas hold a QPointer and
    // test it.
    QPointer<HostStorage> target(storage);
    auto stored = [target](const QJsonValue &body) {
        const QJsonObject reply = body.toObject();
        const QJsonValue data = reply.value(QStringLiteral("data"));
        // "success" has to be the JSON value true; the text "true" or the number 1 leaves the
        // stored user_info as it was.
        if (!target || reply.value(QStringLiteral("success")) != QJsonValue(true) ||
            !data.isObject())
            return;
        target->setConfig(QStringLiteral("user_info"), data);
        target->storeConfig();
    };
    auto notify = [target] {
        if (target)
            emit target->configsChanged();
    };
    startOwned(
        this,
        get(
            userPath, notify, [](const QString &) {}, stored),
        [](const Body &) {}, QStringLiteral("reloadUserInfo"));
}

void HttpService::checkUpdate(bool manual)
{
    // The checker sends through httpService(), whichever instance this is called on.
    updateChecker().checkUpdate(manual);
}

void HttpService::downloadFile(const QString &url, std::function<void(const QString &)> error,
                               std::function<void(qint64, qint64)> progress,
                               std::function<void(const QString &)> success)
{
    // finishRequest plays no part here, so downloads appear neither in pendingCount() nor in
    // requestFinished.
    m_downloader->downloadFile(url, std::move(error), std::move(progress), std::move(success));
}

HttpService &httpService()
{
    // Never deleted, so no destructor runs at exit when the application object is already gone.
    // The service belongs to the thread of the first call.
    static HttpService *service = new HttpService;
    return *service;
}
