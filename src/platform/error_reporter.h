#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>

class QNetworkAccessManager;

// Catches what nobody else handled: an exception escaping an event handler or
// an asynchronous operation. Each one is appended to a report file in the
// data folder and, when a DSN is configured, sent to a Sentry-compatible
// store endpoint. Reporting never throws and never stops the application.
class ErrorReporter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int reportCount READ reportCount NOTIFY reported)
public:
    struct Options
    {
        // "scheme://publicKey@host[:port]/projectId"; empty keeps reports local.
        QString dsn;
        // Kept for the hosted service's client protocol; this client sends
        // error events only, no performance traces or profiles.
        double tracesSampleRate = 0.1;
        double profilesSampleRate = 0.1;
        QString release;
        // Folder of the report file.
        QString dataDir;
    };

    static ErrorReporter &instance();

    void init(const Options &options);
    bool isInitialized() const { return m_initialized; }
    const Options &options() const { return m_options; }

    // The store endpoint derived from the DSN; invalid when reports stay local.
    QUrl storeUrl() const { return m_storeUrl; }
    QString reportFilePath() const;
    int reportCount() const { return m_reportCount; }

    // where: the event handler or operation the error escaped from.
    void capture(std::exception_ptr error, const QString &where);
    void captureMessage(const QString &type, const QString &message, const QString &where);

    // Runs fn and reports whatever it throws; true when fn returned normally.
    bool guard(const std::function<void()> &fn, const QString &where);

    // Parses a DSN into its store endpoint and public key; false when the
    // text is not a usable DSN.
    static bool parseDsn(const QString &dsn, QUrl *storeUrl, QString *publicKey);

signals:
    void reported(const QString &type, const QString &message);
    // After a report was delivered (ok) or could not be delivered.
    void sent(bool ok);

private:
    ErrorReporter() = default;
    void writeReport(const QString &type, const QString &message, const QString &where,
                     const QString &eventId);
    void send(const QString &type, const QString &message, const QString &where,
              const QString &eventId);

    Options m_options;
    bool m_initialized = false;
    QUrl m_storeUrl;
    QString m_publicKey;
    int m_reportCount = 0;
    QNetworkAccessManager *m_network = nullptr;
};
