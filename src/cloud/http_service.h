#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The one client of the cloud API. Requests report through callbacks:
// success with the reply body or error with the failure text, then done,
// always last. A request never throws to its caller, and an exception thrown
// by a callback goes to the error reporter instead of the event loop.
class HttpService : public QObject
{
    Q_OBJECT
public:
    using Success = std::function<void(const QByteArray &body)>;
    using Error = std::function<void(const QString &error)>;
    using Done = std::function<void()>;

    explicit HttpService(QObject *parent = nullptr);

    // Defaults to BuildSettings::apiUrl().
    QString baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString &url) { m_baseUrl = url; }

    // A request that has not finished after this long fails with a time-out.
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // GET of baseUrl + path. The reply object belongs to the service.
    QNetworkReply *get(const QString &path, Success success = {}, Error error = {}, Done done = {});

    // POST of baseUrl + path with a JSON body.
    QNetworkReply *postJson(const QString &path, const QByteArray &json, Success success = {},
                            Error error = {}, Done done = {});

    // Requests sent and not yet finished.
    int pendingCount() const { return m_pending; }

    // Refreshes the logged-in user's information; the account client fills
    // this in, until then it changes nothing.
    void reloadUserInfo();

signals:
    void requestFinished(const QString &path, bool ok);

private:
    QNetworkRequest request(const QString &path) const;
    QNetworkReply *track(QNetworkReply *reply, const QString &what, Success success, Error error,
                         Done done);

    QNetworkAccessManager *m_network;
    QString m_baseUrl;
    int m_timeoutMs = 30000;
    int m_pending = 0;
};

// The process-wide service, created at its first use.
HttpService &httpService();
