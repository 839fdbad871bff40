#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Downloads one file into a new private folder (0700, unpredictable name) in
// the system's temporary folder. A HEAD request goes first: when its reply
// has a "Content-Disposition" header, that header must name a file
// ("filename="), otherwise nothing is saved. The saved file takes its name
// from the URL (see fileNameFromUrl), is readable by its owner only and
// appears complete or not at all; after a failure neither it nor its folder
// is left behind.
//
// No login token goes along (the address is usually not the API server's);
// redirects are followed, never from https to http, and https certificates
// are checked as always.
class FileDownloader : public QObject
{
    Q_OBJECT
public:
    using Error = std::function<void(const QString &error)>;
    using Progress = std::function<void(qint64 received, qint64 expected)>;
    using Success = std::function<void(const QString &path)>;

    struct Result
    {
        QString path; // empty after a failure
        QString error;
        bool ok() const { return !path.isEmpty(); }
    };

    explicit FileDownloader(QObject *parent = nullptr);

    // The text after the URL's last "/" or "\" (a trailing separator is
    // ignored), a query string included. Empty when that names no file of
    // its own ("", "." or "..").
    static QString fileNameFromUrl(const QString &url);

    // Success with the saved file's path, or error with the failure.
    void downloadFile(const QString &url, Error error, Progress progress, Success success);
    QCoro::Task<Result> download(QString url, Progress progress = {});

    // Time allowed for the connection to be made (5 s) and the longest
    // silence while a reply is awaited (30 s).
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    void setReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }

private:
    QNetworkAccessManager *m_network;
    int m_connectTimeoutMs = 5000;
    int m_readTimeoutMs = 30000;
};
