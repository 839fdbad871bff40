#pragma once

#include "core/host_storage.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class FileDownloader;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The one client of the cloud API and the AI server.
//
// Every request reports through three callbacks: success with the decoded
// reply body (error when success itself throws), error with the failure text,
// and done, always last. Transport failures and error statuses never throw
// out of a request; only an exception thrown by the caller's own error
// callback reaches the awaiting caller (after done ran). Callers that do not
// await a request start it through startOwned, so even that one is reported.
//
// Every request carries the login token in the header "itoken" (empty when
// logged out), read at the moment it is sent. A reply whose "code" is the
// text "401" emits loginRequired() before the caller sees it.
class HttpService : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void()>;
    using Error = std::function<void(const QString &error)>;
    // A JSON body decoded into objects, arrays and values; a body that is not
    // JSON arrives as its text.
    using Success = std::function<void(const QJsonValue &body)>;
    // One received piece of a streamed reply, as text.
    using Chunk = std::function<void(const QString &text)>;
    using Body = std::optional<QJsonValue>;

    inline static const QString loginPath = QStringLiteral("/user/login");
    inline static const QString userPath = QStringLiteral("/user");

    explicit HttpService(QObject *parent = nullptr);
    ~HttpService() override;

    // Default to BuildSettings::apiUrl() and aiUrl().
    QString baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString &url) { m_baseUrl = url; }
    QString aiBaseUrl() const { return m_aiBaseUrl; }
    void setAiBaseUrl(const QString &url) { m_aiBaseUrl = url; }

    // Time allowed for the connection to be made and the request sent (5 s).
    int connectTimeoutMs() const { return m_connectTimeoutMs; }
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    // Longest silence while a non-streamed reply is awaited (30 s); streams
    // have none, an answer may pause for as long as the AI server thinks.
    int readTimeoutMs() const { return m_readTimeoutMs; }
    void setReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }

    // Where the login token comes from: HostStorage from the registry unless
    // one is set here.
    void setHostStorage(HostStorage *storage) { m_hostStorage = storage; }
    HostStorage *hostStorage() const;

    // GET baseUrl + path. The body after success, nothing after error.
    QCoro::Task<Body> get(QString path, Done done = {}, Error error = {}, Success success = {});
    // POST baseUrl + path with data as a JSON body.
    QCoro::Task<Body> postJson(QString path, Done done, Error error, Success success,
                               QJsonValue data);
    // POST baseUrl + "/user/login" with fields as a multipart form.
    QCoro::Task<Body> postForm(QMap<QString, QString> fields, Done done, Error error,
                               Success success);
    // POST url (a full URL) with body as JSON; success gets each received
    // piece of a 200 reply as text in arrival order (a character split
    // between two pieces arrives whole with the later one). Another 2xx
    // status: done only; a status outside 2xx or a failure: error, then done.
    // A 200 reply that is a JSON envelope is the server refusing (its "code"
    // "401" emits loginRequired): error with its message, then done.
    // When endWith is given and is destroyed first, the stream is aborted
    // (an answer nobody can show any more is not read to its end).
    QCoro::Task<> postStream(QUrl url, QJsonValue body, Done done, Error error, Chunk success,
                             QObject *endWith = nullptr);

    // With a login token, fetches "/user" and keeps its "data" as the
    // settings' "user_info"; the settings' observers are told when the
    // request has ended. Without a token nothing is sent.
    void reloadUserInfo();

    // The update check (UpdateChecker on this service's process-wide
    // checker); manual reports "already the latest" as well.
    void checkUpdate(bool manual);
    // Downloads url into the temporary folder (FileDownloader).
    void downloadFile(const QString &url, std::function<void(const QString &error)> error,
                      std::function<void(qint64 received, qint64 expected)> progress,
                      std::function<void(const QString &path)> success);
    FileDownloader *downloader() const { return m_downloader; }

    // Requests sent and not yet finished.
    int pendingCount() const { return m_pending; }

signals:
    // A reply said the login is missing or has expired ("code" "401").
    void loginRequired();
    // After done ran: request is the method and path ("GET /user"), ok is
    // false when the error path was taken.
    void requestFinished(const QString &request, bool ok);

private:
    QNetworkRequest makeRequest(const QUrl &url) const;
    QUrl apiUrl(const QString &path) const;
    QCoro::Task<Body> exchange(QNetworkReply *reply, QString what, Done done, Error error,
                               Success success);
    // A request LoopbackGuard refused: reported as a failure after a turn
    // of the event loop, like any other, and nothing is sent.
    QCoro::Task<Body> refuse(QString what, QString failure, Done done, Error error);
    void applyReplyHook(const QJsonValue &body);
    void finishRequest(const QString &what, bool ok, const Done &done);

    QNetworkAccessManager *m_network;
    FileDownloader *m_downloader;
    QPointer<HostStorage> m_hostStorage;
    QString m_baseUrl;
    QString m_aiBaseUrl;
    int m_connectTimeoutMs = 5000;
    int m_readTimeoutMs = 30000;
    int m_pending = 0;
};

// The process-wide service, created at its first use.
HttpService &httpService();
