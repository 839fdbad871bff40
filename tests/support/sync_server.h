/*
 * Starts the server binary with a temporary folder for its database and log, and gives tests the
 * means to act on it and to look at what it did. start() finds the chosen port in the log, and
 * baseUrl() and login() depend on it. The same log, written at debug level, is what requestCount()
 * searches. addUser() works on the database through a separate process, while databaseBytes()
 * reads the raw files. Results come back directly as a return value or through the why argument;
 * no failure text is stored.
 */
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The real kestrun-server program (KESTRUN_SERVER_BINARY) on a free loopback
// port with a throw-away SQLite database, as the SSH tests start sshd.
class SyncServer
{
public:
    // Stopping here, before the members are destroyed, means the server no longer uses the folder
    // when m_dir removes it.
    ~SyncServer() { stop(); }

    QString databaseFile() const { return m_dir.filePath(QStringLiteral("kestrun.db")); }
    // The port is 0 until start() has succeeded, so an address taken earlier leads nowhere and
    // must not be kept.
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int port() const { return m_port; }

    // Starts the server; false with the reason in why.
    bool start(QString *why)
    {
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRUN_SERVER_DATA_DIR"), m_dir.filePath(QStringLiteral("d")));
        // Every request as a line "address METHOD path status", which the
        // tests count.
        env.insert(QStringLiteral("KESTRUN_SERVER_LOG_LEVEL"), QStringLiteral("debug"));
        m_process.setProcessEnvironment(env);
        // The log goes to a file so that it can be read again from the beginning as often as
        // needed, both for the port and for counting requests.
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")));
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(KESTRUN_SERVER_BINARY),
                        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--db"), uri()});
        if (!m_process.waitForStarted(10000)) {
            *why = m_process.errorString();
            return false;
        }
        // The server is told to listen on port 0, so the real number is known only from this line.
        // The group captures its digits.
        static const QRegularExpression listening(
            QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const auto match = listening.match(QString::fromUtf8(log()));
            if (match.hasMatch()) {
                m_port = match.captured(1).toInt();
                return true;
            }
            // This doubles as the pause between two readings of the log. True means that the
            // server has ended, and its log then holds the reason.
            if (m_process.waitForFinished(20)) {
                *why = QString::fromUtf8(log());
                return false;
            }
        }
        *why = QStringLiteral("the server does not listen: ") + QString::fromUtf8(log());
        return false;
    }

    void stop()
    {
        // The early return lets a test stop the server itself and the destructor call stop()
        // again.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QByteArray log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("server.log")));
        // Before the server has created the file the result is empty, which start() treats as "not
        // listening yet".
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Requests the server has answered so far whose method is `method` and
    // whose path is `path` (or starts with it when `prefix`).
    int requestCount(const QString &method, const QString &path, bool prefix = false) const
    {
        const QRegularExpression line(QStringLiteral(" %1 %2%3 \\d+$")
                                          .arg(method, QRegularExpression::escape(path),
                                               prefix ? QStringLiteral("\\S*") : QString()),
                                      QRegularExpression::MultilineOption);
        int count = 0;
        // Every call scans the whole log since the start, so the requests made by one step are the
        // difference between a count before and one after it.
        auto it = line.globalMatch(QString::fromUtf8(log()));
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    // Adds an account through the server's own admin command; its exit code.
    int addUser(const QString &name, const QString &email, const QString &password)
    {
        QProcess admin;
        admin.setProcessChannelMode(QProcess::MergedChannels);
        admin.start(QStringLiteral(KESTRUN_SERVER_BINARY),
                    {QStringLiteral("--db"), uri(), QStringLiteral("user"), QStringLiteral("add"),
                     name, email});
        if (!admin.waitForStarted(10000))
            return -1;
        // The password travels on standard input. The channel closes only after the pending bytes
        // are written, and the command then sees the end of its input.
        admin.write(password.toUtf8() + '\n');
        admin.closeWriteChannel();
        // -1 means that the command did not start or did not end within a minute. In the second
        // case the destructor of QProcess kills it on return.
        if (!admin.waitForFinished(60000))
            return -1;
        return admin.exitCode();
    }

    // Logs in through POST /user/login; the token, or "" when refused.
    QString login(const QString &name, const QString &password)
    {
        QNetworkAccessManager network;
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[key, value] : {std::pair{QStringLiteral("name"), name},
                                         std::pair{QStringLiteral("pwd"), password}}) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(key));
            part.setBody(value.toUtf8());
            form->append(part);
        }
        QNetworkReply *reply =
            network.post(QNetworkRequest(QUrl(baseUrl() + QStringLiteral("/user/login"))), form);
        // The form has to outlive the upload, and post() leaves its ownership with the caller, so
        // the reply becomes its parent.
        form->setParent(reply);
        // A time-out returns the same empty string as a refused login, so a caller cannot tell the
        // two apart by the result.
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000))
            return {};
        const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return body.value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("token"))
            .toString();
    }

    // Every byte the database keeps on disk: the file and its journals.
    QByteArray databaseBytes() const
    {
        QByteArray all;
        // The empty suffix is the database file itself. SQLite may keep recent writes in the
        // write-ahead log or hold old pages in the rollback journal, so a search of the main file
        // alone could miss text that is on disk. A file that does not exist is skipped.
        for (const QString &suffix :
             {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
            QFile file(databaseFile() + suffix);
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

private:
    QString uri() const { return QStringLiteral("sqlite://") + databaseFile(); }

    // Declared before m_process and therefore destroyed after it, so the folder outlives the
    // process object.
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};
