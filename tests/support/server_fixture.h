#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The real kestrun-server for tests of the desktop client: started on a free
// loopback port (it binds port 0 and logs the port it got) with a throw-away
// SQLite database in a temporary folder, stopped by stop() or the destructor.
//
//   ServerFixture server;
//   QVERIFY2(server.start(), qPrintable(server.failure()));
//   QVERIFY2(server.addUser("alice", "alice@example.org", "secret-pass"), ...);
//   service.setBaseUrl(server.baseUrl());
//   const QString token = server.login("alice", "secret-pass");
//
// Each fixture has its own folder and database, so tests running side by
// side (the offscreen and xcb runs of one GUI test) never share one.
class ServerFixture
{
public:
    ServerFixture();
    ~ServerFixture();
    ServerFixture(const ServerFixture &) = delete;
    ServerFixture &operator=(const ServerFixture &) = delete;

    // `settings` are extra KESTRUN_SERVER_<KEY>=value pairs for the
    // environment (e.g. "KESTRUN_SERVER_OPEN_REGISTRATION=true"). Waits until
    // the server listens; false with failure() when it did not come up.
    bool start(const QStringList &settings = {});
    // Another database than the fixture's SQLite file (a PostgreSQL URI for
    // a benchmark); set before start().
    void setDatabaseUri(const QString &uri) { m_databaseUri = uri; }
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT", the client's base URL.
    QString baseUrl() const;
    // The SQLite file: tests search it for text that must not be stored in
    // the clear.
    QString databasePath() const;
    // The server's log (standard error) so far.
    QByteArray log() const;
    QString failure() const { return m_failure; }

    // `kestrun-server user add NAME EMAIL` with the password on standard
    // input; works before or after start(). false with failure() otherwise.
    bool addUser(const QString &name, const QString &email, const QString &password);
    // Logs in through POST /user/login (waiting on the event loop, at most
    // 10 s) and returns the token; empty with failure() when refused.
    QString login(const QString &name, const QString &password);

private:
    QString databaseUri() const;

    QTemporaryDir m_dir;
    QString m_databaseUri;
    QProcess m_process;
    int m_port = 0;
    QString m_failure;
};
