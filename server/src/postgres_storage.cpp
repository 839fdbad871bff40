#include "postgres_storage.h"

#include <pqxx/pqxx>

namespace {
// text with the password of uri (postgres://user:PASSWORD@host/...) and
// uri itself replaced, and trailing line breaks dropped.
std::string withoutPassword(std::string text, const std::string &uri)
{
    const auto replaceAll = [&text](const std::string &what, const std::string &with) {
        if (what.empty())
            return;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
    };
    replaceAll(uri, "(the connection string)");
    const std::size_t scheme = uri.find("://");
    const std::size_t at = uri.find('@', scheme == std::string::npos ? 0 : scheme);
    if (scheme != std::string::npos && at != std::string::npos) {
        const std::size_t colon = uri.find(':', scheme + 3);
        if (colon != std::string::npos && colon < at)
            replaceAll(uri.substr(colon + 1, at - colon - 1), "***");
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char &c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}

const char *const kMigrations[] = {
    R"sql(
CREATE TABLE users(
    id BIGSERIAL PRIMARY KEY,
    name TEXT NOT NULL,
    email TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    created_at BIGINT NOT NULL);
CREATE UNIQUE INDEX users_name ON users(lower(name));
CREATE UNIQUE INDEX users_email ON users(lower(email));
CREATE TABLE tokens(
    hash TEXT PRIMARY KEY,
    user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at BIGINT NOT NULL);
CREATE INDEX tokens_user ON tokens(user_id);
CREATE TABLE records(
    user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    id TEXT NOT NULL,
    type INTEGER NOT NULL,
    content TEXT NOT NULL,
    version BIGINT NOT NULL,
    status INTEGER NOT NULL,
    updated_at BIGINT NOT NULL,
    PRIMARY KEY(user_id, id));
)sql",
    R"sql(
CREATE TABLE client_starts(
    platform INTEGER PRIMARY KEY,
    count BIGINT NOT NULL);
)sql",
    // Failed logins shared by every process on the database and kept over
    // restarts; a record's size beside it for the account's total.
    R"sql(
CREATE TABLE login_failures(
    account TEXT NOT NULL,
    address TEXT NOT NULL,
    at BIGINT NOT NULL);
CREATE INDEX login_failures_account ON login_failures(account, at);
CREATE INDEX login_failures_address ON login_failures(address, at);
CREATE INDEX login_failures_at ON login_failures(at);
ALTER TABLE records ADD COLUMN size BIGINT NOT NULL DEFAULT 0;
UPDATE records SET size = octet_length(content) WHERE status <> -1;
CREATE INDEX records_usage ON records(user_id, status, size);
)sql",
};

// Any number, the same in every server process: it serialises migrations of
// processes that start together.
constexpr long long kMigrationLock = 0x6b65737472756e;
// The first key of the per-account lock that orders uploads checked against
// a quota (the account's id is the second).
constexpr int kQuotaLock = 0x6b71;

// Columns are read by position: the select lists in findUser and userById must keep this order.
StoredUser readUser(const pqxx::row &row)
{
    StoredUser u;
    u.id = row[0].as<std::int64_t>();
    u.name = row[1].as<std::string>();
    u.email = row[2].as<std::string>();
    u.passwordHash = row[3].as<std::string>();
    u.createdAt = row[4].as<std::int64_t>();
    return u;
}

// Expects type, content, version and status in that order; the id comes from the caller, as the
// queries do not select it.
SyncRecord readRecord(const pqxx::row &row, const std::string &id)
{
    SyncRecord r;
    r.id = id;
    r.type = row[0].as<int>();
    r.content = row[1].as<std::string>();
    r.version = row[2].as<std::int64_t>();
    r.status = row[3].as<int>();
    return r;
}
} // namespace

// Holds one pooled connection for a scope and returns it on every way out, exceptions included. It
// cannot be copied, since a connection must go back exactly once.
class PostgresStorage::Lease
{
public:
    explicit Lease(PostgresStorage &owner)
        : m_owner(owner)
        , m_connection(owner.acquire())
    {}
    ~Lease() { m_owner.release(std::move(m_connection)); }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    pqxx::connection &operator*() { return *m_connection; }

private:
    PostgresStorage &m_owner;
    std::unique_ptr<pqxx::connection> m_connection;
};

// A pool size below 1 is raised to 1, because with no slot at all acquire would wait forever.
PostgresStorage::PostgresStorage(const std::string &uri, int poolSize)
    : m_uri(uri)
    , m_poolSize(poolSize < 1 ? 1 : poolSize)
{
    // Fails here, at start, when the database is unreachable.
    release(acquire());
}

PostgresStorage::~PostgresStorage() = default;

std::unique_ptr<pqxx::connection> PostgresStorage::acquire()
{
    {
        std::unique_lock lock(m_mutex);
        m_available.wait(lock, [this] { return !m_idle.empty() || m_open < m_poolSize; });
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            if (connection->is_open())
                return connection;
            // Dropped by the server: fall through and open a new one in its place.
        } else {
            ++m_open;
        }
    }
    try {
        return std::make_unique<pqxx::connection>(m_uri);
    } catch (const std::exception &e) {
        std::lock_guard lock(m_mutex);
        --m_open;
        m_available.notify_one();
        // The server's reason, with the connection string's password taken
        // out wherever libpq quotes it.
        throw StorageError("cannot connect to PostgreSQL: " + withoutPassword(e.what(), m_uri));
    }
}

void PostgresStorage::release(std::unique_ptr<pqxx::connection> connection)
{
    std::lock_guard lock(m_mutex);
    // A broken connection is not pooled but frees its slot. Either way one waiter can go on, hence
    // the notify for both branches.
    if (connection && connection->is_open())
        m_idle.push_back(std::move(connection));
    else
        --m_open;
    m_available.notify_one();
}

template<typename Work> auto PostgresStorage::run(Work &&work)
{
    Lease lease(*this);
    try {
        pqxx::work tx(*lease);
        if constexpr (std::is_void_v<decltype(work(tx))>) {
            work(tx);
            tx.commit();
        } else {
            auto result = work(tx);
            tx.commit();
            return result;
        }
    } catch (const StorageError &) {
        throw;
    } catch (const QuotaExceeded &) {
        throw;
    } catch (const pqxx::sql_error &e) {
        throw StorageError(std::string("postgres: ") + e.what());
    } catch (const pqxx::broken_connection &) {
        throw StorageError("postgres: connection lost");
    } catch (const pqxx::failure &e) {
        throw StorageError(std::string("postgres: ") + e.what());
    }
}

void PostgresStorage::migrate()
{
    run([](pqxx::work &tx) {
        // Taken before the version is read and held until the transaction ends. A second process
        // waits here, then reads the version the first one left and finds nothing to run.
        tx.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
        tx.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
        const auto rows = tx.exec("SELECT version FROM schema_version");
        int current = 0;
        if (rows.empty())
            tx.exec("INSERT INTO schema_version(version) VALUES(0)");
        else
            current = rows[0][0].as<int>();
        const int newest = static_cast<int>(std::size(kMigrations));
        if (current > newest)
            throw StorageError("the database schema (" + std::to_string(current) +
                               ") is newer than this server knows (" + std::to_string(newest) +
                               ")");
        // With two entries, a database at version 0 runs both and one at version 1 only the
        // second. All steps share one transaction, so a failing step undoes the earlier ones too;
        // statements that PostgreSQL refuses inside a transaction cannot be used as migrations.
        for (int v = current; v < newest; ++v)
            tx.exec(kMigrations[v]);
        tx.exec_params("UPDATE schema_version SET version = $1", newest);
    });
}

int PostgresStorage::schemaVersion()
{
    // Before migrate has created the table this query fails, and the caller gets a StorageError
    // rather than 0.
    return run([](pqxx::work &tx) {
        const auto rows = tx.exec("SELECT version FROM schema_version");
        return rows.empty() ? 0 : rows[0][0].as<int>();
    });
}

UserInsert PostgresStorage::addUser(const std::string &name, const std::string &email,
                                    const std::string &passwordHash, std::int64_t now)
{
    return run([&](pqxx::work &tx) {
        // ON CONFLICT DO NOTHING keeps the transaction usable when another
        // process registered the same name a moment earlier.
        const auto inserted = tx.exec_params(
            "INSERT INTO users(name, email, password_hash, created_at) VALUES($1, $2, $3, $4) "
            "ON CONFLICT DO NOTHING RETURNING id",
            name, email, passwordHash, now);
        // No returned row means that a unique index on the lowercased name or email objected. The
        // name is checked first, so when both are taken the answer is NameTaken.
        if (!inserted.empty())
            return UserInsert::Created;
        const auto taken =
            tx.exec_params("SELECT 1 FROM users WHERE lower(name) = lower($1)", name);
        return taken.empty() ? UserInsert::EmailTaken : UserInsert::NameTaken;
    });
}

std::optional<StoredUser> PostgresStorage::findUser(const std::string &nameOrEmail)
{
    return run([&](pqxx::work &tx) -> std::optional<StoredUser> {
        const auto rows =
            tx.exec_params("SELECT id, name, email, password_hash, created_at FROM users "
                           "WHERE lower(name) = lower($1) OR lower(email) = lower($1) LIMIT 1",
                           nameOrEmail);
        if (rows.empty())
            return std::nullopt;
        return readUser(rows[0]);
    });
}

std::optional<StoredUser> PostgresStorage::userById(std::int64_t id)
{
    return run([&](pqxx::work &tx) -> std::optional<StoredUser> {
        const auto rows = tx.exec_params(
            "SELECT id, name, email, password_hash, created_at FROM users WHERE id = $1", id);
        if (rows.empty())
            return std::nullopt;
        return readUser(rows[0]);
    });
}

// The user's tokens and records go too, through ON DELETE CASCADE in the schema.
bool PostgresStorage::removeUser(const std::string &name)
{
    return run([&](pqxx::work &tx) {
        return tx.exec_params("DELETE FROM users WHERE lower(name) = lower($1)", name)
                   .affected_rows() > 0;
    });
}

std::vector<StoredUser> PostgresStorage::users()
{
    return run([](pqxx::work &tx) {
        std::vector<StoredUser> all;
        for (const auto &row : tx.exec("SELECT id, name, email, password_hash, created_at "
                                       "FROM users ORDER BY lower(name)")) {
            StoredUser u;
            u.id = row[0].as<std::int64_t>();
            u.name = row[1].as<std::string>();
            u.email = row[2].as<std::string>();
            u.passwordHash = row[3].as<std::string>();
            u.createdAt = row[4].as<std::int64_t>();
            all.push_back(std::move(u));
        }
        return all;
    });
}

std::int64_t PostgresStorage::revokeTokens(const std::string &name)
{
    return run([&](pqxx::work &tx) -> std::int64_t {
        const auto rows =
            tx.exec_params("SELECT id FROM users WHERE lower(name) = lower($1)", name);
        if (rows.empty())
            return -1;
        return tx
            .exec_params("DELETE FROM tokens WHERE user_id = $1", rows[0][0].as<std::int64_t>())
            .affected_rows();
    });
}

bool PostgresStorage::setPasswordHash(const std::string &name, const std::string &passwordHash)
{
    return run([&](pqxx::work &tx) {
        const auto rows = tx.exec_params(
            "UPDATE users SET password_hash = $1 WHERE lower(name) = lower($2) RETURNING id",
            passwordHash, name);
        if (rows.empty())
            return false;
        // Done in the same transaction as the new hash, so a password change ends every existing
        // login or does not happen at all.
        tx.exec_params("DELETE FROM tokens WHERE user_id = $1", rows[0][0].as<std::int64_t>());
        return true;
    });
}

// The user must still exist: the foreign key rejects a token for a removed one, which surfaces as
// a StorageError.
void PostgresStorage::addToken(std::int64_t userId, const std::string &tokenHash,
                               std::int64_t expiresAt)
{
    run([&](pqxx::work &tx) {
        tx.exec_params("INSERT INTO tokens(hash, user_id, expires_at) VALUES($1, $2, $3)",
                       tokenHash, userId, expiresAt);
    });
}

std::optional<std::int64_t> PostgresStorage::tokenOwner(const std::string &tokenHash,
                                                        std::int64_t now)
{
    return run([&](pqxx::work &tx) -> std::optional<std::int64_t> {
        // A token expiring at 1000 is accepted at 999 and refused at 1000. removeExpiredTokens
        // uses the exact opposite test, so it deletes only tokens already refused here.
        const auto rows = tx.exec_params(
            "SELECT user_id FROM tokens WHERE hash = $1 AND expires_at > $2", tokenHash, now);
        if (rows.empty())
            return std::nullopt;
        return rows[0][0].as<std::int64_t>();
    });
}

void PostgresStorage::removeExpiredTokens(std::int64_t now)
{
    run([&](pqxx::work &tx) { tx.exec_params("DELETE FROM tokens WHERE expires_at <= $1", now); });
}

bool PostgresStorage::removeToken(const std::string &tokenHash)
{
    return run([&](pqxx::work &tx) {
        return tx.exec_params("DELETE FROM tokens WHERE hash = $1", tokenHash).affected_rows() > 0;
    });
}

// Deleted records are listed as well, with status -1, so the caller can tell a deletion from an id
// that was never stored.
std::vector<SyncEntry> PostgresStorage::syncEntries(std::int64_t userId)
{
    return run([&](pqxx::work &tx) {
        const auto rows = tx.exec_params(
            "SELECT id, type, status FROM records WHERE user_id = $1 ORDER BY id", userId);
        std::vector<SyncEntry> entries;
        entries.reserve(rows.size());
        for (const auto &row : rows)
            entries.push_back({row[0].as<std::string>(), row[1].as<int>(), row[2].as<int>()});
        return entries;
    });
}

std::optional<SyncRecord> PostgresStorage::record(std::int64_t userId, const std::string &id)
{
    return run([&](pqxx::work &tx) -> std::optional<SyncRecord> {
        const auto rows = tx.exec_params("SELECT type, content, version, status FROM records "
                                         "WHERE user_id = $1 AND id = $2",
                                         userId, id);
        if (rows.empty())
            return std::nullopt;
        return readRecord(rows[0], id);
    });
}

SyncRecord PostgresStorage::offer(std::int64_t userId, const SyncRecord &upload, std::int64_t now,
                                  const RecordQuota &quota)
{
    return run([&](pqxx::work &tx) {
        if (quota.maxRecords > 0 || quota.maxBytes > 0) {
            // Two uploads of one account checked at once would both see room
            // for one more; the lock lets one check after the other wrote.
            tx.exec_params("SELECT pg_advisory_xact_lock($1, ($2::bigint % 2147483647)::integer)",
                           kQuotaLock, userId);
            const auto held = tx.exec_params(
                "SELECT type, version, status, size FROM records WHERE user_id = $1 AND id = $2",
                userId, upload.id);
            const bool exists = !held.empty();
            const bool kept = !exists || (held[0][0].as<int>() == upload.type &&
                                          upload.version > held[0][1].as<std::int64_t>());
            const bool live = exists && held[0][2].as<int>() != kDeletedStatus;
            const std::int64_t oldSize = live ? held[0][3].as<std::int64_t>() : 0;
            if (kept) {
                const auto usage =
                    tx.exec_params("SELECT count(*), coalesce(sum(size), 0) FROM records "
                                   "WHERE user_id = $1 AND status <> -1",
                                   userId);
                checkQuota(quota, live, usage[0][0].as<std::int64_t>(),
                           usage[0][1].as<std::int64_t>(), oldSize,
                           static_cast<std::int64_t>(upload.content.size()));
            }
        }
        // The conflict branch locks the row and re-reads it, so of two
        // concurrent uploads the higher version always ends up stored.
        tx.exec_params(R"sql(
INSERT INTO records AS r (user_id, id, type, content, version, status, updated_at, size)
VALUES($1, $2, $3, $4, $5, 1, $6, $7)
ON CONFLICT(user_id, id) DO UPDATE SET
    content = excluded.content, version = excluded.version, status = 1,
    updated_at = excluded.updated_at, size = excluded.size
WHERE excluded.version > r.version AND excluded.type = r.type)sql",
                       userId, upload.id, upload.type, upload.content, upload.version, now,
                       static_cast<std::int64_t>(upload.content.size()));
        const auto rows = tx.exec_params("SELECT type, content, version, status FROM records "
                                         "WHERE user_id = $1 AND id = $2",
                                         userId, upload.id);
        if (rows.empty())
            throw StorageError("postgres: the offered record is missing after its upsert");
        return readRecord(rows[0], upload.id);
    });
}

bool PostgresStorage::markDeleted(std::int64_t userId, const std::string &id, std::int64_t now)
{
    return run([&](pqxx::work &tx) {
        return tx.exec_params(
                     "UPDATE records SET status = -1, content = '', size = 0, updated_at = $1 "
                     "WHERE user_id = $2 AND id = $3 AND status <> -1",
                     now, userId, id)
                   .affected_rows() > 0;
    });
}

std::int64_t PostgresStorage::removeAllRecords(std::int64_t userId)
{
    return run([&](pqxx::work &tx) {
        std::int64_t live = 0;
        for (const auto &row :
             tx.exec_params("DELETE FROM records WHERE user_id = $1 RETURNING status", userId)) {
            if (row[0].as<int>() != kDeletedStatus)
                ++live;
        }
        return live;
    });
}

void PostgresStorage::backupTo(const std::string &)
{
    throw StorageError("backup of a PostgreSQL database: use pg_dump");
}

void PostgresStorage::restoreFrom(const std::string &)
{
    throw StorageError("restore of a PostgreSQL database: use pg_restore (or psql)");
}

std::int64_t PostgresStorage::liveRecordCount()
{
    return run([](pqxx::work &tx) {
        return tx.exec("SELECT count(*) FROM records WHERE status <> -1")[0][0].as<std::int64_t>();
    });
}

void PostgresStorage::countStart(int platform)
{
    run([&](pqxx::work &tx) {
        // One statement: starts counted by several processes at once all add up.
        tx.exec_params("INSERT INTO client_starts AS c (platform, count) VALUES($1, 1) "
                       "ON CONFLICT(platform) DO UPDATE SET count = c.count + 1",
                       platform);
    });
}

// A platform that has not reported a start has no row and is absent from the result, not listed as
// 0.
std::vector<std::pair<int, std::int64_t>> PostgresStorage::startCounts()
{
    return run([](pqxx::work &tx) {
        std::vector<std::pair<int, std::int64_t>> counts;
        for (const auto &row :
             tx.exec("SELECT platform, count FROM client_starts ORDER BY platform"))
            counts.emplace_back(row[0].as<int>(), row[1].as<std::int64_t>());
        return counts;
    });
}

LoginFailures PostgresStorage::loginFailures(const std::string &account, const std::string &address,
                                             std::int64_t since)
{
    return run([&](pqxx::work &tx) {
        LoginFailures failures;
        for (const auto &row : tx.exec_params(
                 "SELECT at FROM login_failures WHERE account = $1 AND address = $2 AND at > $3 "
                 "ORDER BY at",
                 account, address, since))
            failures.pair.push_back(row[0].as<std::int64_t>());
        for (const auto &row : tx.exec_params(
                 "SELECT at FROM login_failures WHERE account = $1 AND at > $2 ORDER BY at",
                 account, since))
            failures.account.push_back(row[0].as<std::int64_t>());
        for (const auto &row : tx.exec_params(
                 "SELECT at FROM login_failures WHERE address = $1 AND at > $2 ORDER BY at",
                 address, since))
            failures.address.push_back(row[0].as<std::int64_t>());
        return failures;
    });
}

void PostgresStorage::addLoginFailure(const std::string &account, const std::string &address,
                                      std::int64_t now, std::int64_t forgetBefore)
{
    run([&](pqxx::work &tx) {
        tx.exec_params("DELETE FROM login_failures WHERE at <= $1", forgetBefore);
        tx.exec_params("INSERT INTO login_failures(account, address, at) VALUES($1, $2, $3)",
                       account, address, now);
    });
}

void PostgresStorage::clearLoginFailures(const std::string &account, const std::string &address)
{
    run([&](pqxx::work &tx) {
        tx.exec_params("DELETE FROM login_failures WHERE account = $1 AND address = $2", account,
                       address);
    });
}

std::int64_t PostgresStorage::clearAccountLoginFailures(const std::string &account)
{
    return run([&](pqxx::work &tx) -> std::int64_t {
        return tx.exec_params("DELETE FROM login_failures WHERE account = $1", account)
            .affected_rows();
    });
}
