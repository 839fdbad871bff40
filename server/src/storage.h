#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct StoredUser
{
    std::int64_t id = 0;
    std::string name;
    std::string email;
    std::string passwordHash;
    std::int64_t createdAt = 0; // seconds since 1970 UTC
};

// One line of the record list a client compares against.
struct SyncEntry
{
    std::string id;
    int type = 0;
    int status = 0;
};

struct SyncRecord
{
    std::string id;
    int type = 0;
    std::string content;
    std::int64_t version = 0;
    int status = 1; // kLiveStatus or kDeletedStatus
};

inline constexpr int kLiveStatus = 1;
inline constexpr int kDeletedStatus = -1;

// How much one account may keep in the cloud; 0 for no limit.
struct RecordQuota
{
    std::int64_t maxRecords = 0;
    std::int64_t maxBytes = 0; // of cipher text, over the account's live records
};

// The failed logins that still count, each the time it happened (seconds
// since 1970 UTC), oldest first: of one account from one address, of the
// account from anywhere, and of the address for any account.
struct LoginFailures
{
    std::vector<std::int64_t> pair;
    std::vector<std::int64_t> account;
    std::vector<std::int64_t> address;
};

enum class UserInsert
{
    Created,
    NameTaken,
    EmailTaken
};

// The database failed (gone, full, corrupt): a request that meets it fails
// with a server error, and the server keeps serving the next one.
class StorageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An upload that would take its account past its RecordQuota; nothing was
// written.
class QuotaExceeded : public std::runtime_error
{
public:
    enum class Limit
    {
        Records,
        Bytes
    };
    QuotaExceeded(Limit limit, std::int64_t allowed)
        : std::runtime_error(limit == Limit::Records ? "record count limit" : "byte limit")
        , limit(limit)
        , allowed(allowed)
    {}
    Limit limit;
    std::int64_t allowed;
};

// Everything the server keeps. Implementations are safe to call from many
// request threads at once and from several server processes sharing one
// database; every write is committed before the call returns.
class Storage
{
public:
    virtual ~Storage() = default;

    // Brings the schema to the newest version; safe when several processes
    // start at once.
    virtual void migrate() = 0;
    virtual int schemaVersion() = 0;

    virtual UserInsert addUser(const std::string &name, const std::string &email,
                               const std::string &passwordHash, std::int64_t now) = 0;
    // By name or by e-mail, case-insensitively.
    virtual std::optional<StoredUser> findUser(const std::string &nameOrEmail) = 0;
    virtual std::optional<StoredUser> userById(std::int64_t id) = 0;
    // Removing a user removes its tokens and records with it.
    virtual bool removeUser(const std::string &name) = 0;
    // Every account, by name.
    virtual std::vector<StoredUser> users() = 0;
    // Ends every login of the user; how many there were, or -1 when no
    // such user.
    virtual std::int64_t revokeTokens(const std::string &name) = 0;
    // A new password also ends every login made with the old one.
    virtual bool setPasswordHash(const std::string &name, const std::string &passwordHash) = 0;

    virtual void addToken(std::int64_t userId, const std::string &tokenHash,
                          std::int64_t expiresAt) = 0;
    virtual std::optional<std::int64_t> tokenOwner(const std::string &tokenHash,
                                                   std::int64_t now) = 0;
    virtual void removeExpiredTokens(std::int64_t now) = 0;
    // Ends one login (logout); false when no such token was held.
    virtual bool removeToken(const std::string &tokenHash) = 0;

    virtual std::vector<SyncEntry> syncEntries(std::int64_t userId) = 0;
    // Live records and tombstones alike.
    virtual std::optional<SyncRecord> record(std::int64_t userId, const std::string &id) = 0;
    // Keeps the upload only when its version is higher than the stored one (a
    // tie keeps the stored copy) and the type matches, decided by the
    // database in one statement so concurrent uploads cannot lose the highest
    // version. Returns the copy held afterwards.
    // An upload that would be kept but would take the account past quota
    // (a new record over the count, or more bytes over the total) throws
    // QuotaExceeded instead; one that shrinks or replaces a record in place
    // is never refused for the count. Checked in the same transaction.
    virtual SyncRecord offer(std::int64_t userId, const SyncRecord &upload, std::int64_t now,
                             const RecordQuota &quota) = 0;
    SyncRecord offer(std::int64_t userId, const SyncRecord &upload, std::int64_t now)
    {
        return offer(userId, upload, now, RecordQuota{});
    }
    // Turns a live record into a tombstone (status -1, content dropped, version
    // kept); false when the user has no such live record.
    virtual bool markDeleted(std::int64_t userId, const std::string &id, std::int64_t now) = 0;

    // Every record of the user, live or deleted, gone for good (the user
    // wiped the account's cloud data); returns how many were live.
    virtual std::int64_t removeAllRecords(std::int64_t userId) = 0;

    virtual std::int64_t liveRecordCount() = 0;

    // Failed logins, kept in the database so that a restart forgets none and
    // every process on one database sees the same. `account` is a key the
    // caller makes (the user's id, or the name tried when there is none).
    // Counts only failures after `since`.
    virtual LoginFailures loginFailures(const std::string &account, const std::string &address,
                                        std::int64_t since) = 0;
    // Records one failure and forgets those at or before `forgetBefore`.
    virtual void addLoginFailure(const std::string &account, const std::string &address,
                                 std::int64_t now, std::int64_t forgetBefore) = 0;
    // A good login forgets that account's failures from that address.
    virtual void clearLoginFailures(const std::string &account, const std::string &address) = 0;
    // Forgets every failure of the account, from any address (the admin's
    // unlock); how many there were.
    virtual std::int64_t clearAccountLoginFailures(const std::string &account) = 0;

    // A consistent copy of the whole database into file (made owner-only),
    // taken while the server may be serving; and the way back, replacing
    // everything with such a copy. PostgreSQL refuses both (StorageError):
    // pg_dump and pg_restore do it there.
    virtual void backupTo(const std::string &file) = 0;
    virtual void restoreFrom(const std::string &file) = 0;

    // One more application start reported for a platform code; a plain
    // counter, nothing about who started.
    virtual void countStart(int platform) = 0;
    // Every platform code with its count, lowest code first.
    virtual std::vector<std::pair<int, std::int64_t>> startCounts() = 0;
};

// Throws QuotaExceeded when an upload of `newSize` bytes, replacing a live
// record of `oldSize` bytes (`replacesLive`) or adding one, would take an
// account holding `records` live records of `bytes` in all past `quota`.
void checkQuota(const RecordQuota &quota, bool replacesLive, std::int64_t records,
                std::int64_t bytes, std::int64_t oldSize, std::int64_t newSize);

// "sqlite:///absolute/path.db", "sqlite://relative.db" or "postgres://…" /
// "postgresql://…". Throws StorageError when the database cannot be opened.
std::unique_ptr<Storage> openStorage(const std::string &uri);
