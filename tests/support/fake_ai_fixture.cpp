/*
 * Runs the program named by KESTRUN_FAKE_AI_BACKEND as a child process and takes its port from
 * what it prints on standard output. start() has to succeed first, because baseUrl() and
 * serverSettings() build their address from the port, which is 0 until then. The destructor ends
 * the child, first by request and then by force.
 */
#include "fake_ai_fixture.h"

#include <QDeadlineTimer>

FakeAiFixture::~FakeAiFixture()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool FakeAiFixture::start()
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral(KESTRUN_FAKE_AI_BACKEND), {});
    if (!m_process.waitForStarted(10000)) {
        m_failure = QStringLiteral("fake_ai_backend did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray out;
    QDeadlineTimer deadline(10000);
    // Waiting for the newline keeps a port that arrives in two parts, such as "41" and "235", from
    // being read as 41. The 100 ms slices let the loop notice early that the process has ended.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning)
            break;
        out += m_process.readAllStandardOutput();
    }
    // toInt() gives 0 for empty or non-numeric output, so one check covers both.
    m_port = out.trimmed().toInt();
    if (m_port <= 0) {
        m_failure = QStringLiteral("fake_ai_backend printed no port: ") + QString::fromUtf8(out);
        return false;
    }
    return true;
}

QString FakeAiFixture::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QStringList FakeAiFixture::serverSettings() const
{
    return {QStringLiteral("KESTRUN_SERVER_AI_BACKEND=ollama"),
            QStringLiteral("KESTRUN_SERVER_AI_URL=") + baseUrl(),
            QStringLiteral("KESTRUN_SERVER_AI_MODEL=test-model")};
}
