#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The stand-in AI backend (server/tests/fake_ai_backend) for tests of the
// desktop client: started on a free loopback port, stopped by the destructor.
// serverSettings() points a ServerFixture at it; baseUrl() lets the client
// talk to it directly, where it answers {"data", "type"} as plain text
// "type N: data" with characters cut between chunks.
class FakeAiFixture
{
public:
    FakeAiFixture() = default;
    ~FakeAiFixture();
    FakeAiFixture(const FakeAiFixture &) = delete;
    FakeAiFixture &operator=(const FakeAiFixture &) = delete;

    // false with failure() when it did not come up.
    bool start();
    int port() const { return m_port; }
    QString baseUrl() const;
    QString failure() const { return m_failure; }
    // KESTRUN_SERVER_AI_* settings for ServerFixture::start.
    QStringList serverSettings() const;

private:
    QProcess m_process;
    int m_port = 0;
    QString m_failure;
};
