// The client's sync of 500 records against the real kestrun-server, format 1
// against format 2, SQLite against PostgreSQL. Each run uses an account of its
// own:
//
//   upload     a machine with RECORDS new hosts syncs (format 2 is written)
//   download   a fresh machine syncs them all down (format 2 read)
//   in step    the first machine syncs again with nothing changed
//   download 1 a fresh machine syncs RECORDS format-1 records down (put into
//              the account as an older client wrote them)
//
// and the cipher alone: sealing and opening RECORDS records in each format,
// and the one Argon2id derivation of a run. Medians over --runs with their
// spread; lines starting with "RESULT" carry the figures.
//
//   bench_sync_format --db sqlite|postgres [--records 500] [--runs 3]
//
// PostgreSQL needs KESTRUN_PG_URI (scripts/fixtures/postgres.sh); a database
// of the benchmark's own is made there with createdb.

#include "cloud/cloud_sync.h"
#include "cloud/http_service.h"
#include "core/host_storage.h"
#include "core/sync_cipher.h"
#include "server_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const QString kAccountPassword = QStringLiteral("bench-account-pass");
const QString kSyncPassword = QStringLiteral("bench-sync-password");

// Each Machine is one device with a store of its own, so two of them given the same token act as
// two devices of one account. The member order matters: members are destroyed in reverse, so sync
// goes before the http and storage objects whose raw pointers it was given, and the directory is
// removed after the store in it is closed.
struct Machine
{
    Machine(const QString &baseUrl, const QString &token)
    {
        storage = std::make_unique<HostStorage>(dir.filePath(QStringLiteral("store.db")));
        storage->onInit();
        storage->saveLoginToken(token);
        // Every Machine gets the same sync password, so records sealed by one can be opened by
        // another.
        storage->setSynPwd(kSyncPassword);
        storage->saveSynPwd();
        http = std::make_unique<HttpService>();
        http->setBaseUrl(baseUrl);
        http->setHostStorage(storage.get());
        sync = std::make_unique<CloudSync>(storage.get(), http.get());
    }
    QTemporaryDir dir;
    std::unique_ptr<HostStorage> storage;
    std::unique_ptr<HttpService> http;
    std::unique_ptr<CloudSync> sync;
};

// Builds the i-th host from its number alone. The address splits i by 250 so that the last part
// stays within 1 to 250: i = 260 gives 260 / 250 = 1 and 260 % 250 + 1 = 11, so 10.0.1.11.
SSHAccountPtr benchHost(int i)
{
    auto host = SSHAccount::create(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1), 22,
                                   QStringLiteral("user%1").arg(i));
    host->name = QStringLiteral("bench host %1").arg(i);
    host->password = QStringLiteral("password-of-host-%1").arg(i);
    host->remark = QStringLiteral("a remark of moderate length for host number %1").arg(i);
    return host;
}

// Milliseconds of one whole sync run.
double timedSync(Machine &m)
{
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    // The lambda captures nothing and takes its pointers as arguments, because arguments are
    // copied into the coroutine frame while the lambda object dies at the end of this statement.
    // Captures would dangle once autoSync() suspends.
    auto task = [](CloudSync *sync, bool *finished) -> QCoro::Task<> {
        co_await sync->autoSync();
        *finished = true;
    }(m.sync.get(), &done);
    // The coroutine advances only while events are processed, so the loop below pumps them until
    // the flag is set or 300000 ms, five minutes, have passed.
    QDeadlineTimer deadline(300000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // A run that hits the deadline counts as -1, so a minimum of -1 in the printed spread means a
    // timeout.
    return done ? ms : -1;
}

// Posts one record straight to the server without going through CloudSync, and blocks in a local
// event loop until the reply is finished. The result is true only if the answer is a JSON object
// whose "success" is true; an empty or non-JSON body parses to an empty object and gives false.
bool postRecord(const QString &baseUrl, const QString &token, const QString &id,
                const QString &content)
{
    QNetworkAccessManager network;
    QNetworkRequest post(QUrl(baseUrl + QStringLiteral("/syncs")));
    post.setRawHeader("itoken", token.toUtf8());
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network.post(
        post,
        QJsonDocument(QJsonObject{{"id", id}, {"type", 0}, {"content", content}, {"version", 0}})
            .toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = QJsonDocument::fromJson(reply->readAll()).object().value("success").toBool();
    reply->deleteLater();
    return ok;
}

struct Figures
{
    QList<double> values;
    void add(double v) { values << v; }
    // Sorts a copy, so values keeps the order of the runs. The median is the element at size / 2:
    // 40, 10 and 25 give "25 ms (10–40)", and with an even count it is the upper of the two middle
    // values. No values at all give "-".
    QString text() const
    {
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.isEmpty())
            return QStringLiteral("-");
        return QStringLiteral("%1 ms (%2–%3)")
            .arg(sorted[sorted.size() / 2], 0, 'f', 0)
            .arg(sorted.first(), 0, 'f', 0)
            .arg(sorted.last(), 0, 'f', 0);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString db = QStringLiteral("sqlite");
    int records = 500;
    int runs = 3;
    const QStringList args = app.arguments();
    // Options are read as name and value pairs. An unknown name is skipped together with its
    // value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--db"))
            db = args[i + 1];
        else if (args[i] == QLatin1String("--records"))
            records = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }

    ServerFixture server;
    if (db == QLatin1String("postgres")) {
        const QString uri = qEnvironmentVariable("KESTRUN_PG_URI");
        if (uri.isEmpty()) {
            std::fprintf(stderr, "KESTRUN_PG_URI is not set\n");
            return 2;
        }
        // The process id keeps the databases of separate benchmark processes apart.
        const QString name =
            QStringLiteral("bench_sync_%1").arg(QCoreApplication::applicationPid());
        // execute() waits for createdb and returns its exit code, or a negative number if it could
        // not start or crashed, so the test against 0 covers all of these.
        if (QProcess::execute(QStringLiteral("createdb"),
                              {QStringLiteral("--maintenance-db=") + uri, name}) != 0) {
            std::fprintf(stderr, "createdb failed\n");
            return 2;
        }
        QString own = uri;
        own.replace(QRegularExpression(QStringLiteral("/[^/]*$")), QStringLiteral("/") + name);
        server.setDatabaseUri(own);
    }
    if (!server.start()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.failure()));
        return 2;
    }

    Figures upload, download2, inStep, download1, seal1, open1, seal2, open2, derive;
    for (int run = 0; run < runs; ++run) {
        // A new account for each run, such as bench4242r0, keeps the records of earlier runs out
        // of this one's figures.
        const QString name =
            QStringLiteral("bench%1r%2").arg(QCoreApplication::applicationPid()).arg(run);
        if (!server.addUser(name, name + QStringLiteral("@example.org"), kAccountPassword))
            return 2;
        const QString token = server.login(name, kAccountPassword);
        Machine a(server.baseUrl(), token);
        // The hosts are stored before timedSync() starts its clock, so the upload figure holds the
        // sync and not the local saves.
        for (int i = 0; i < records; ++i)
            a.storage->storageAccount(benchHost(i));
        upload.add(timedSync(a));
        Machine b(server.baseUrl(), token);
        download2.add(timedSync(b));
        // A wrong count is only reported on stderr; the time has already been added to the
        // figures.
        if (b.storage->hosts().size() != records)
            std::fprintf(stderr, "download: %lld of %d\n", qlonglong(b.storage->hosts().size()),
                         records);
        // This has to follow the upload by the same machine, since only then does it have nothing
        // new to send.
        inStep.add(timedSync(a));

        // Format 1, as an older client put it in another account.
        const QString old = name + QStringLiteral("f1");
        server.addUser(old, old + QStringLiteral("@example.org"), kAccountPassword);
        const QString oldToken = server.login(old, kAccountPassword);
        // This machine never syncs. It only supplies the record text through getHostsStr(), and
        // postRecord() sends that text.
        Machine writer(server.baseUrl(), oldToken);
        for (int i = 0; i < records; ++i) {
            const auto host = benchHost(i);
            postRecord(server.baseUrl(), oldToken, host->uuid, writer.storage->getHostsStr(host));
        }
        Machine reader(server.baseUrl(), oldToken);
        download1.add(timedSync(reader));
        if (reader.storage->hosts().size() != records)
            std::fprintf(stderr, "format 1 download: %lld of %d\n",
                         qlonglong(reader.storage->hosts().size()), records);

        // The cipher alone.
        QList<QString> plains;
        // The JSON is built before the clock starts, so that the seal figures hold no
        // serialization.
        for (int i = 0; i < records; ++i)
            plains << QString::fromStdString(benchHost(i)->toJson().dump());
        QElapsedTimer clock;
        clock.start();
        const QByteArray salt = SyncCipher::randomSalt();
        // The key is derived once and shared by all format 2 calls below, so the seal and open
        // figures of format 2 leave the derivation out.
        const QByteArray key = SyncCipher::deriveKey(kSyncPassword, salt);
        derive.add(double(clock.nsecsElapsed()) / 1e6);
        QStringList sealed1, sealed2;
        clock.restart();
        for (const QString &p : plains)
            sealed1 << SyncCipher::encrypt(p, kSyncPassword);
        seal1.add(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        for (const QString &s : sealed1)
            SyncCipher::decrypt(s, kSyncPassword);
        open1.add(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        // The associated data has to be the same when opening as when sealing, so both loops build
        // it from type 0 and the index as text. Building it is part of both timings.
        for (int i = 0; i < records; ++i)
            sealed2 << SyncCipher::encrypt2(plains[i], key,
                                            SyncCipher::associatedData(0, QString::number(i)));
        seal2.add(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        for (int i = 0; i < records; ++i)
            SyncCipher::decrypt2(sealed2[i], key,
                                 SyncCipher::associatedData(0, QString::number(i)));
        open2.add(double(clock.nsecsElapsed()) / 1e6);
    }
    const auto line = [&](const char *what, const Figures &f) {
        std::printf("RESULT db=%s records=%d %s: %s\n", qPrintable(db), records, what,
                    qPrintable(f.text()));
    };
    line("upload run (format 2)", upload);
    line("download run (format 2)", download2);
    line("in-step run (format 2)", inStep);
    line("download run (format 1)", download1);
    line("Argon2id derivation", derive);
    line("seal format 1", seal1);
    line("open format 1", open1);
    line("seal format 2", seal2);
    line("open format 2", open2);
    server.stop();
    return 0;
}
