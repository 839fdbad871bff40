#pragma once

#include "core/command.h"
#include "core/controller.h"
#include "core/group.h"
#include "core/secure_item.h"
#include "core/ssh_account.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class KeyValueStore;

// The one owner of everything the application persists: the four record
// lists (newest first), the settings map, the login token, the sync password,
// the local change counter and the skipped update version. Every change is
// written through to the KeyValueStore before the operation returns.
//
// Writes report success as bool (false: the store refused, e.g. a full disk
// or a read-only data folder; the failure is logged). A record that
// storage… failed to write is taken out of its list again (or the entry it
// replaced put back), so the lists never show what the next start would not;
// other failed writes leave the in-memory state changed.
//
// A stored value that cannot be read back (damaged JSON, a record that
// fromJson rejects, a value that does not decrypt) is never lost: its bytes as
// stored, still sealed under the at-rest key (never the decrypted text), are
// copied to an owner-only file "<key>.unreadable-<time>.sealed" in the data
// folder, whatever could be read is loaded, and a message is added to
// loadWarnings(). Saving that key later
// is allowed because the original is kept; if it could not be kept, the key
// is never written during this run.
class HostStorage : public Controller
{
    Q_OBJECT
    Q_PROPERTY(QJsonObject configs READ configs NOTIFY configsChanged)
    Q_PROPERTY(QString synPwd READ synPwd WRITE setSynPwd NOTIFY synPwdChanged)
    Q_PROPERTY(QString loginToken READ loginToken NOTIFY loginTokenChanged)
    Q_PROPERTY(QStringList loadWarnings READ loadWarnings NOTIFY loadWarningsChanged)

public:
    // The storage keys, in their fixed order.
    inline static const QString hostsKey = QStringLiteral("hosts");
    inline static const QString groupsKey = QStringLiteral("groups");
    inline static const QString securesKey = QStringLiteral("secures");
    inline static const QString skipUpdateKey = QStringLiteral("skip_update");
    inline static const QString commandKey = QStringLiteral("command");
    inline static const QString synPwdKey = QStringLiteral("syn_pwd_key");
    inline static const QString sycVersionKey = QStringLiteral("syc_version_key");
    inline static const QString loginTokenKey = QStringLiteral("login_token_key");
    inline static const QString configsKey = QStringLiteral("configs_key");
    // What cloud sync last agreed with the cloud about each record (see
    // SyncLedger); written only by the sync.
    inline static const QString syncLedgerKey = QStringLiteral("sync_ledger_key");
    // Unfinished file transfers (paths only), offered again at the next start.
    inline static const QString transferJobsKey = QStringLiteral("transfer_jobs_key");

    // The store file in the user's data folder.
    static QString defaultStorePath();

    // Opens the store at defaultStorePath().
    explicit HostStorage(QObject *parent = nullptr);
    // Opens the store at storePath (tests, other profiles).
    explicit HostStorage(const QString &storePath, QObject *parent = nullptr);
    // Uses a store opened by the caller.
    explicit HostStorage(std::shared_ptr<KeyValueStore> store, QObject *parent = nullptr);
    ~HostStorage() override;

    // Loads settings, groups, keys, hosts, commands, sync password and login
    // token, in this order.
    void onInit() override;

    // Each replaces the in-memory value with what its key holds; a key that
    // holds nothing readable leaves the value as it is.
    void reloadConfig();
    void reloadGroups();
    void reloadSecures();
    void reloadHosts();
    void reloadCommand();
    void reloadSynPwd();
    void reloadLoginToken();

    const QList<SSHAccountPtr> &hosts() const { return m_hosts; }
    const QList<GroupPtr> &groups() const { return m_groups; }
    const QList<SecureItemPtr> &secures() const { return m_secures; }
    const QList<CommandPtr> &commands() const { return m_commands; }
    const QJsonObject &configs() const { return m_configs; }
    QString synPwd() const { return m_synPwd; }
    QString loginToken() const { return m_loginToken; }

    // Insert at the front, or replace the matching entry in place (hosts and
    // commands by uuid, groups and keys by uuid or else by name, so that a
    // renamed copy from the cloud replaces its original); notify, write the
    // collection, count a change. When the write fails the list is put back
    // as it was (notified again), nothing is counted, and false returned.
    bool storageAccount(const SSHAccountPtr &host);
    bool storageGroup(const GroupPtr &group);
    bool storageSecure(const SecureItemPtr &key);
    bool storageCommand(const CommandPtr &command);

    bool saveAllHosts();
    bool saveAllGroup();
    bool saveAllSecure();
    bool saveAllCommand();

    // Whether a removal is also sent to the cloud. A deletion the cloud
    // reported is applied LocalOnly: the server already deleted the record.
    enum class Removal
    {
        AlsoInCloud,
        LocalOnly
    };

    // Remove that object, ask the cloud to delete its uuid (unless
    // LocalOnly), write, count.
    bool removeAccount(const SSHAccountPtr &host, Removal removal = Removal::AlsoInCloud);
    bool removeSecure(const SecureItemPtr &key, Removal removal = Removal::AlsoInCloud);
    bool removeCommand(const CommandPtr &command, Removal removal = Removal::AlsoInCloud);
    // Moves the group's hosts to the default group (each: group "", version
    // + 1, one counted change), then removes the group. The hosts are written
    // in one go, so a crash never leaves half of them moved. false when no
    // group has the uuid (nothing changes) or a write failed.
    bool deleteGroupByUUID(const QString &uuid, Removal removal = Removal::AlsoInCloud);
    bool deleteGroupByName(const QString &name);
    // Erases the whole store (waits for it) and empties the lists, settings
    // and login token; files set aside by this class go too. The sync
    // password stays in memory until the process ends, but is no longer
    // stored.
    bool deleteAllLocalData();

    SSHAccountPtr getSSHOne(const QString &uuid) const;
    GroupPtr getGroupOne(const QString &name) const;
    GroupPtr getGroupOneByUUID(const QString &uuid) const;
    SecureItemPtr getSecureOne(const QString &name) const;
    SecureItemPtr getSecureOneByUID(const QString &uuid) const;
    int getGroupsHostCount(const QString &uuid) const;
    // The groups oldest first by lastTime (a new list; groups() keeps its
    // order).
    QList<GroupPtr> allGroups() const;

    // The settings map: changed in memory (observers notified), persisted by
    // storeConfig().
    void setConfig(const QString &key, const QJsonValue &value);
    void removeConfig(const QString &key);
    bool storeConfig();

    bool saveLoginToken(const QString &token);
    void setSynPwd(const QString &password);
    bool saveSynPwd();

    // The sync ledger's JSON text as last stored (nullopt: none yet), and its
    // replacement.
    std::optional<QByteArray> syncLedger();
    bool storeSyncLedger(QByteArrayView json);
    // The unfinished transfers' JSON list as last stored, and its replacement.
    std::optional<QByteArray> transferJobs();
    bool storeTransferJobs(QByteArrayView json);

    qint64 getSynVersion() const;
    bool storeSynVersion(qint64 version);
    bool addSynVersion();
    qint64 getSkipAppVersion() const;
    bool storeSkipAppVersion(qint64 version);

    // The sync payload operations, all through SyncPayload (which holds the
    // cipher and the wrong-password rule once for the store and CloudSync).
    // A record's JSON text encrypted for cloud sync under synPwd().
    QString getHostsStr(const SSHAccountPtr &host) const;
    QString getGroupStr(const GroupPtr &group) const;
    QString getSecuresStr(const SecureItemPtr &key) const;
    QString getCommandStr(const CommandPtr &command) const;

    static QString obfuscatePassword(const QString &password);
    QString encryption(const QString &plain) const;
    // The plain text, or "" after telling the user that the sync password is
    // wrong and forgetting it (stored as "").
    QString decode(const QString &base64);

    // The cloud-side deletion of a record (started, not awaited). Nothing
    // happens while none is set.
    void setRemoteRemover(std::function<void(const QString &uuid)> remover);

    // Problems met while loading, as translation keys of texts for the user
    // (the UI shows them through i18n), and the files the unreadable
    // originals were copied to.
    QStringList loadWarnings() const { return m_loadWarnings; }
    QStringList keptAsideFiles() const { return m_keptAside; }
    // Empty when the store opened; the reason otherwise (then nothing is
    // loaded and every write returns false).
    QString storeError() const { return m_storeError; }

signals:
    void hostsChanged();
    void groupsChanged();
    void securesChanged();
    void commandsChanged();
    void configsChanged();
    void synPwdChanged();
    void loginTokenChanged();
    void loadWarningsChanged();

private:
    template<typename Record>
    void reloadCollection(const QString &key, QList<std::shared_ptr<Record>> &list);
    template<typename Record>
    bool saveCollection(const QString &key, const QList<std::shared_ptr<Record>> &list);
    // The value's text when it can be read; setting aside and warning
    // otherwise. nullopt when absent or unreadable.
    std::optional<QByteArray> readStoredText(const QString &key);
    void keepAside(const QString &key, const QString &why);
    void addLoadWarning(const QString &warning);
    bool writeText(const QString &key, QByteArrayView utf8);
    bool writeInteger(const QString &key, qint64 value);
    void removeRemote(const QString &uuid, Removal removal) const;
    QString dataFolder() const;

    std::shared_ptr<KeyValueStore> m_box;
    QString m_storeError;

    QList<SSHAccountPtr> m_hosts;
    QList<GroupPtr> m_groups;
    QList<SecureItemPtr> m_secures;
    QList<CommandPtr> m_commands;
    QJsonObject m_configs;
    QString m_synPwd;
    QString m_loginToken;

    std::function<void(const QString &)> m_remoteRemover;
    QStringList m_loadWarnings;
    QStringList m_keptAside;
    QSet<QString> m_writeBlocked; // keys whose unreadable original could not be kept
    std::string m_saveBuffer;     // reused: the hosts text is megabytes
};
