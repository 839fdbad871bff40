#pragma once

#include "storage.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <pqxx/connection>
#include <vector>

// PostgreSQL through libpqxx, for several server processes sharing one
// database. A connection is not shareable between threads, so request
// threads borrow one from a small pool; a broken one is replaced on its next
// use.
class PostgresStorage : public Storage
{
public:
    explicit PostgresStorage(const std::string &uri, int poolSize = 8);
    ~PostgresStorage() override;
    PostgresStorage(const PostgresStorage &) = delete;
    PostgresStorage &operator=(const PostgresStorage &) = delete;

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
    class Lease;
    friend class Lease;
    template<typename Work> auto run(Work &&work);

    std::unique_ptr<pqxx::connection> acquire();
    void release(std::unique_ptr<pqxx::connection> connection);

    std::string m_uri;
    int m_poolSize;
    int m_open = 0;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<pqxx::connection>> m_idle;
};
