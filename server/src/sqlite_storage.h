#pragma once

#include "storage.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;
struct SqliteConnection;

// The embedded default: one SQLite file in WAL mode. One connection writes,
// for every request thread in turn (SQLite writes one transaction at a time
// anyway, and another process on the same file waits through busy_timeout).
// Reads go to connections of their own: in WAL mode a reader sees the last
// commit without waiting for the writer's fsync, so token checks, version
// checks and downloads are not queued behind uploads. Uploads that arrive
// together are written in one transaction (see offer()).
class SqliteStorage : public Storage
{
public:
    explicit SqliteStorage(const std::string &path);
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage &) = delete;
    SqliteStorage &operator=(const SqliteStorage &) = delete;

    void migrate() override;
    int schemaVersion() override;

    UserInsert addUser(const std::string &name, const std::string &email,
                       const std::string &passwordHash, std::int64_t now) override;
    std::optional<StoredUser> findUser(const std::string &nameOrEmail) override;
    std::optional<StoredUser> userById(std::int64_t id) override;
    bool removeUser(const std::string &name) override;
    std::vector<StoredUser> users() override;
    std::int64_t revokeTokens(const std::string &name) override;
    bool setPasswordHash(const std::string &name, const std::string &passwordHash) override;

    void addToken(std::int64_t userId, const std::string &tokenHash,
                  std::int64_t expiresAt) override;
    std::optional<std::int64_t> tokenOwner(const std::string &tokenHash, std::int64_t now) override;
    void removeExpiredTokens(std::int64_t now) override;
    bool removeToken(const std::string &tokenHash) override;

    std::vector<SyncEntry> syncEntries(std::int64_t userId) override;
    std::optional<SyncRecord> record(std::int64_t userId, const std::string &id) override;
    using Storage::offer;
    SyncRecord offer(std::int64_t userId, const SyncRecord &upload, std::int64_t now,
                     const RecordQuota &quota) override;
    bool markDeleted(std::int64_t userId, const std::string &id, std::int64_t now) override;
    std::int64_t removeAllRecords(std::int64_t userId) override;
    std::int64_t liveRecordCount() override;
    LoginFailures loginFailures(const std::string &account, const std::string &address,
                                std::int64_t since) override;
    void addLoginFailure(const std::string &account, const std::string &address, std::int64_t now,
                         std::int64_t forgetBefore) override;
    void clearLoginFailures(const std::string &account, const std::string &address) override;
    std::int64_t clearAccountLoginFailures(const std::string &account) override;
    void backupTo(const std::string &file) override;
    void restoreFrom(const std::string &file) override;
    void countStart(int platform) override;
    std::vector<std::pair<int, std::int64_t>> startCounts() override;

private:
    class ReadLease;
    // An upload waiting for the batch that writes it.
    struct PendingOffer
    {
        std::int64_t userId;
        const SyncRecord *upload;
        std::int64_t now;
        RecordQuota quota;
        std::optional<SyncRecord> kept;
        std::exception_ptr error;
        bool done = false;
    };

    void writeOffers(const std::vector<PendingOffer *> &batch);
    SyncRecord upsertLocked(std::int64_t userId, const SyncRecord &upload, std::int64_t now,
                            const RecordQuota &quota);

    void exec(const char *sql);
    int schemaVersionLocked();

    const std::string m_path;
    std::mutex m_mutex; // the writer's
    std::unique_ptr<SqliteConnection> m_writer;
    sqlite3 *m_db = nullptr; // m_writer's handle
    std::mutex m_offersMutex;
    std::condition_variable m_offersWritten;
    std::vector<PendingOffer *> m_pendingOffers;
    bool m_writingOffers = false;
    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<SqliteConnection>> m_idleReaders;
};
