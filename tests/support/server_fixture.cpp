/*
 * Runs kestrun-server as a child process and prepares it for a test. start() launches it and
 * learns its port from the log, addUser() runs the same binary once more on the same database, and
 * login() posts a form to the port that start() found. The log, the data folder and, unless
 * another URI was set, the database lie in the temporary folder. Failures leave their text in
 * m_failure, which a later success does not clear.
 */
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

ServerFixture::ServerFixture()
{
    m_dir.setAutoRemove(true);
}

ServerFixture::~ServerFixture()
{
    // Runs before the members are destroyed, so the server has been stopped by the time m_dir
    // removes the folder it writes to.
    stop();
}

QString ServerFixture::databasePath() const
{
    return m_dir.filePath(QStringLiteral("kestrun.db"));
}

QString ServerFixture::databaseUri() const
{
    if (!m_databaseUri.isEmpty())
        return m_databaseUri;
    return QStringLiteral("sqlite://") + databasePath();
}

QString ServerFixture::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QByteArray ServerFixture::log() const
{
    // Opened afresh on each call, so the polling in start() sees what the server has added since;
    // a file that cannot be opened reads as empty.
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ServerFixture::start(const QStringList &settings)
{
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUN_SERVER_DATA_DIR"), m_dir.filePath(QStringLiteral("data")));
    // Splits at the first '=' only: A=b=c sets A to b=c. These come after the data folder, so a
    // pair may replace that too.
    for (const QString &pair : settings)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    m_process.setProcessEnvironment(env);
    // The default mode truncates the file, so a second start() cannot pick up the port logged by
    // the run before.
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")));
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral(KESTRUN_SERVER_BINARY),
                    {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--db"), databaseUri()});
    if (!m_process.waitForStarted(10000)) {
        m_failure = QStringLiteral("kestrun-server did not start: ") + m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const auto match = listening.match(QString::fromUtf8(log()));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return true;
        }
        // Also the pause between two looks at the log: it waits up to 20 ms, but returns as soon
        // as the process ends, so a server that fails early is reported without using up the 30
        // seconds.
        if (m_process.waitForFinished(20)) {
            m_failure =
                QStringLiteral("kestrun-server ended at start: ") + QString::fromUtf8(log());
            return false;
        }
    }
    // The process is still running here; stop() or the destructor ends it.
    m_failure = QStringLiteral("kestrun-server does not listen: ") + QString::fromUtf8(log());
    return false;
}

void ServerFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the server to end by itself first and kills it only after 10 seconds. The wait after
    // kill() lets QProcess notice the end, so that its state is NotRunning again.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ServerFixture::addUser(const QString &name, const QString &email, const QString &password)
{
    QProcess admin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUN_SERVER_DATA_DIR"), m_dir.filePath(QStringLiteral("data")));
    admin.setProcessEnvironment(env);
    // Puts error output into the same channel, so the readAll() below has the reason for a refusal
    // whichever stream it was written to.
    admin.setProcessChannelMode(QProcess::MergedChannels);
    admin.start(QStringLiteral(KESTRUN_SERVER_BINARY),
                {QStringLiteral("--db"), databaseUri(), QStringLiteral("user"),
                 QStringLiteral("add"), name, email});
    if (!admin.waitForStarted(10000)) {
        m_failure = QStringLiteral("user add did not start: ") + admin.errorString();
        return false;
    }
    // One line holds the password; closing the channel then signals end of input, so a reader does
    // not wait for more.
    admin.write(password.toUtf8() + '\n');
    admin.closeWriteChannel();
    if (!admin.waitForFinished(60000)) {
        admin.kill();
        admin.waitForFinished(5000);
        m_failure = QStringLiteral("user add did not finish");
        return false;
    }
    // Both are checked because the exit code means nothing after a crash.
    if (admin.exitStatus() != QProcess::NormalExit || admin.exitCode() != 0) {
        m_failure = QStringLiteral("user add failed: ") + QString::fromUtf8(admin.readAll());
        return false;
    }
    return true;
}

QString ServerFixture::login(const QString &name, const QString &password)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(baseUrl() + QStringLiteral("/user/login")));
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    const QList<std::pair<QString, QString>> fields{{QStringLiteral("name"), name},
                                                    {QStringLiteral("pwd"), password}};
    for (const auto &[key, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(key));
        part.setBody(value.toUtf8());
        form->append(part);
    }
    QNetworkReply *reply = network.post(request, form);
    // The form must live as long as the request reads from it. The reply owns it, and the manager
    // owns the reply, so both go when network leaves scope, on the timeout path as well.
    form->setParent(reply);
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
        m_failure = QStringLiteral("no answer to the login");
        return {};
    }
    // Missing members and a body that is not JSON turn into empty objects and strings, so anything
    // without data.token ends as a refused login.
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    const QString token =
        body.value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString();
    if (token.isEmpty())
        m_failure =
            QStringLiteral("login refused: ") + body.value(QStringLiteral("message")).toString();
    return token;
}
