#pragma once

#include "core/controller.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class HostStorage;
class HttpService;

// Keeps the store's hosts, keys, commands and groups in step with the user's
// cloud account. Records leave the machine only as cipher text under the sync
// password. The SyncLedger remembers each record's last synced version and
// content: a record changed only here goes up, one changed only in the cloud
// comes down, and one changed on both sides is a conflict (hosts, keys and
// commands keep both copies, groups take the later edit). A record with no
// entry yet follows the server's rule: the higher version wins.
//
// A received record that cannot be read is skipped, left in the cloud as it
// is and named to the user at the end of the run; only the account's check
// record (made at its first sync) decides that the sync password is wrong.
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

    // "清除远端数据": names the number of records the account holds in the
    // cloud, asks, and deletes every one of them on the server (this
    // computer's records stay, and go up again at the next sync). The number
    // deleted, or -1 when nothing was (not logged in, declined, failed; the
    // user has been told why).
    QCoro::Task<int> wipeRemote();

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
        bool answered = false; // the server answered at all
        QString message;       // its "message" when it refused
        QString code;          // its "code" ("507": the account's cloud storage is full)
    };

    // Where the last run's time and outcome are kept for the hosts page:
    // settings key "sync_status", {"time": ISO 8601 UTC, "ok": bool, "text":
    // the outcome as shown (a translation key's text)}.
    inline static const QString statusKey = QStringLiteral("sync_status");

private:
    struct Run;
    std::shared_ptr<Run> newRun();
    // Saves the ledger and tells the user, once, of conflicts and of records
    // that could not be read.
    void finishRun(Run &run);
    template<typename Traits> QCoro::Task<> singlePass();
    template<typename Traits> QCoro::Task<> pass(std::shared_ptr<Run> run);
    // Sends the local record; settles with whatever other copy the server
    // keeps instead. changedHere: edited here since its last sync.
    template<typename Traits>
    QCoro::Task<> upload(std::shared_ptr<Run> run, typename Traits::Ptr record, bool changedHere);
    // The cloud's copy of a local record that changed there: taken, or, when
    // it changed here as well, a conflict.
    template<typename Traits>
    QCoro::Task<> settle(std::shared_ptr<Run> run, typename Traits::Ptr local, QString cloudText,
                         bool changedHere);
    // A received record, or null after noting it as unreadable.
    template<typename Traits>
    typename Traits::Ptr readReceived(Run &run, const QString &cipherText, const QString &id);
    // Stores a copy the cloud holds and remembers it as in step.
    template<typename Traits> void keep(Run &run, const typename Traits::Ptr &record);
    void noteUnreadable(Run &run, const QString &word, const QString &id);
    void stopForWrongPassword(Run &run);
    QCoro::Task<> uploadCheck(std::shared_ptr<Run> run);
    // Asks the server for the account's salt and derives format 2's key.
    QCoro::Task<> prepareKey(std::shared_ptr<Run> run);
    // A received text of either format, as the record's JSON object.
    std::optional<nlohmann::ordered_json> openRecord(const Run &run, const QString &text, int type,
                                                     const QString &id) const;
    // Format 2 when the run has a key, format 1 otherwise.
    QString sealRecord(const Run &run, const nlohmann::ordered_json &record, int type,
                       const QString &id) const;
    QCoro::Task<bool> askForPassword();
    QCoro::Task<> applyCloudChanges(std::shared_ptr<Run> run);
    QCoro::Task<Reply> get(QString path);
    QCoro::Task<Reply> postJson(QString path, QJsonValue data);
    void markInFlight(const QString &uuid, bool on);

    QPointer<HostStorage> m_storage;
    QPointer<HttpService> m_http;
    QHash<QString, int> m_inFlight;
    // Format 2's key, kept while the password and the account's salt stay.
    QByteArray m_key;
    QByteArray m_keySalt;
    QByteArray m_keyPassword; // SHA-256 of the password it was derived from

    int m_pending = 0;
};
