#pragma once

#include "core/controller.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <memory>

class HostStorage;
class HttpService;

// Keeps the store's hosts, keys, commands and groups in step with the user's
// cloud account. Records leave the machine only as cipher text under the sync
// password; the server decides which copy wins and the client keeps whatever
// copy it answers with.
//
// A host is marked in step (syncStatus 1) only when the server confirmed its
// version or answered its upload with the copy to keep: a run that was not
// logged in, or a request that failed, leaves the host's mark as it was.
class CloudSync : public Controller
{
    Q_OBJECT
public:
    // Type codes in paths and bodies.
    enum Kind
    {
        HostKind = 0,
        SecureKind = 1,
        CommandKind = 2,
        GroupKind = 3
    };

    CloudSync(HostStorage *storage, HttpService *http, QObject *parent = nullptr);
    ~CloudSync() override;

    // One complete run: the sync password (asked for when there is none), the
    // cloud's deletions and new records, then each local record's version
    // against the cloud's. Finishes when the run has ended.
    QCoro::Task<> autoSync();
    // autoSync for the "云同步" button: started, not awaited.
    void start();

    // The per-type passes of a run.
    QCoro::Task<> syncHost();
    QCoro::Task<> syncSecure();
    QCoro::Task<> syncCommand();
    QCoro::Task<> syncGroup();

    // Deletes a record in the cloud when logged in; started, not awaited, and
    // whatever the server answers is ignored.
    void removeOne(const QString &uuid);

    // Whether a request about this host is in flight (the table turns a ring).
    bool isSyncing(const QString &uuid) const { return m_inFlight.contains(uuid); }

    // Requests of runs and removals not yet answered (tests wait for 0).
    int pendingRequests() const { return m_pending; }

signals:
    // A host's in-flight state changed.
    void syncingChanged(const QString &uuid);
    // A run ended, however it ended.
    void runFinished();

public:
    // A reply's envelope as the passes read it.
    struct Reply
    {
        bool ok = false; // a reply came and its "success" was true
        QJsonValue data;
    };

private:
    struct Run;
    template<typename Traits> QCoro::Task<> pass(std::shared_ptr<Run> run);
    template<typename Traits>
    void storeReceived(Run &run, const QString &cipherText, const QString &what);
    QCoro::Task<bool> askForPassword();
    QCoro::Task<> applyCloudChanges(std::shared_ptr<Run> run);
    QCoro::Task<Reply> get(QString path);
    QCoro::Task<Reply> postJson(QString path, QJsonValue data);
    void markInFlight(const QString &uuid, bool on);

    QPointer<HostStorage> m_storage;
    QPointer<HttpService> m_http;
    QHash<QString, int> m_inFlight;
    int m_pending = 0;
};
