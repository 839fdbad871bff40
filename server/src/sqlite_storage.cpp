/*
 * Stores users, login tokens, synced records, start counts and failed logins in one SQLite
 * database. Writes share a single writer connection guarded by m_mutex, while most reads borrow a
 * reader connection from a pool, which the write-ahead log lets run beside a write. SQL with
 * parameters goes through Statement, which reuses prepared statements, and writes of several steps
 * are wrapped in Transaction. Uploads take a longer path: offer() queues them, writeOffers()
 * commits a batch and upsertLocked() decides each one. migrate() has to run before the other
 * methods can count on their tables. SQLite errors surface as StorageError.
 */
#include "sqlite_storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

// One open database handle with the statements prepared on it.
struct SqliteConnection
{
    sqlite3 *db = nullptr;
    // Keyed by the address of the SQL text, not by its characters. A text built in a buffer would
    // not do: another query could later sit at the same address and be given the wrong statement.
    std::unordered_map<const char *, sqlite3_stmt *> statements;

    SqliteConnection() = default;
    // A copy would finalize the same statements and close the same handle a second time.
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;
    ~SqliteConnection()
    {
        // Statements go before the handle, because sqlite3_close refuses to close while some
        // remain. A slot left null by a failed prepare is harmless, since finalizing null does
        // nothing.
        for (auto &[sql, statement] : statements)
            sqlite3_finalize(statement);
        sqlite3_close(db);
    }
};

namespace {
// The schema, one step per version; a step never changes once released.
const char *const kMigrations[] = {
    R"sql(
CREATE TABLE users(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    email TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL);
CREATE UNIQUE INDEX users_name ON users(lower(name));
CREATE UNIQUE INDEX users_email ON users(lower(email));
CREATE TABLE tokens(
    hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL);
CREATE INDEX tokens_user ON tokens(user_id);
CREATE TABLE records(
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    id TEXT NOT NULL,
    type INTEGER NOT NULL,
    content TEXT NOT NULL,
    version INTEGER NOT NULL,
    status INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY(user_id, id));
)sql",
    R"sql(
CREATE TABLE client_starts(
    platform INTEGER PRIMARY KEY,
    count INTEGER NOT NULL);
)sql",
    // Failed logins live here so that a restart forgets none; a record's size
    // is kept beside it (with a covering index) so that the account's total
    // is summed without reading every record's content.
    R"sql(
CREATE TABLE login_failures(
    account TEXT NOT NULL,
    address TEXT NOT NULL,
    at INTEGER NOT NULL);
CREATE INDEX login_failures_account ON login_failures(account, at);
CREATE INDEX login_failures_address ON login_failures(address, at);
CREATE INDEX login_failures_at ON login_failures(at);
ALTER TABLE records ADD COLUMN size INTEGER NOT NULL DEFAULT 0;
UPDATE records SET size = length(CAST(content AS BLOB)) WHERE status <> -1;
CREATE INDEX records_usage ON records(user_id, status, size);
)sql",
};

// A prepared statement taken from its connection's cache: the SQL texts are
// string literals, so their address names them (two of one text are never
// alive at once on one connection). Preparing costs more than running most
// of these queries; a statement goes back reset and unbound.
class Statement
{
public:
    Statement(SqliteConnection &connection, const char *sql)
        : m_db(connection.db)
    {
        // A reference to the map's slot, created as null on first use, so that preparing fills the
        // cache directly. The first call of a query prepares it, and later calls on this
        // connection find it ready.
        sqlite3_stmt *&cached = connection.statements[sql];
        if (!cached && sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached,
                                          nullptr) != SQLITE_OK) {
            // The empty slot makes the next use try again, for example once migrate() has created
            // a missing table.
            cached = nullptr;
            throw StorageError(std::string("sqlite prepare: ") + sqlite3_errmsg(m_db));
        }
        m_stmt = cached;
    }
    // Runs on early returns and exceptions too. A SELECT left in the middle of its rows would
    // otherwise hold its read transaction open, and the next user would start from old bindings.
    ~Statement()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters count from 1, while the columns read by integer() and text() count from 0.
    // Returning the statement allows calls to be chained.
    Statement &bind(int index, std::int64_t value)
    {
        check(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    Statement &bind(int index, const std::string &value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so the string need not outlive this
        // call.
        check(sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row to read.
    bool step()
    {
        // For an INSERT, UPDATE or DELETE this one call does all the work and returns false. A
        // violated constraint, such as a duplicate key, arrives here and is thrown.
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw StorageError(std::string("sqlite: ") + sqlite3_errmsg(m_db));
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column) const
    {
        // The text must be fetched before its length: sqlite3_column_text may convert the value,
        // and sqlite3_column_bytes then counts the converted bytes. NULL becomes an empty string.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return data ? std::string(data, sqlite3_column_bytes(m_stmt, column)) : std::string();
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw StorageError(std::string("sqlite bind: ") + sqlite3_errmsg(m_db));
    }

    sqlite3 *m_db;
    // Borrowed from the connection's cache, which finalizes it.
    sqlite3_stmt *m_stmt = nullptr;
};

// Rolls back unless committed, so an exception never leaves a transaction
// open on the shared connection.
class Transaction
{
public:
    // If BEGIN fails the constructor throws, so the destructor does not run and no ROLLBACK is
    // sent for a transaction that was not opened.
    explicit Transaction(sqlite3 *db)
        : m_db(db)
    {
        // IMMEDIATE takes the write lock up front: two processes upgrading
        // from a read to a write lock at once would otherwise deadlock.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StorageError(std::string("sqlite begin: ") + sqlite3_errmsg(db));
    }
    ~Transaction()
    {
        if (!m_done)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit()
    {
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StorageError(std::string("sqlite commit: ") + sqlite3_errmsg(m_db));
        // Set only after COMMIT has succeeded, so a failed commit is still rolled back by the
        // destructor.
        m_done = true;
    }

private:
    sqlite3 *m_db;
    bool m_done = false;
};

// Expects the columns type, content, version, status in this order. The id is passed in because
// the callers already have it as their search key and do not select it.
SyncRecord readRecord(const Statement &s, const std::string &id)
{
    SyncRecord r;
    r.id = id;
    r.type = static_cast<int>(s.integer(0));
    r.content = s.text(1);
    r.version = s.integer(2);
    r.status = static_cast<int>(s.integer(3));
    return r;
}

// Expects the columns id, name, email, password_hash, created_at in this order; a query that feeds
// it must list them the same way.
StoredUser readUser(const Statement &s)
{
    StoredUser u;
    u.id = s.integer(0);
    u.name = s.text(1);
    u.email = s.text(2);
    u.passwordHash = s.text(3);
    u.createdAt = s.integer(4);
    return u;
}
} // namespace

namespace {
// Opens and sets up the writer or a reader. On an exception the unique_ptr closes what was opened
// so far.
std::unique_ptr<SqliteConnection> openConnection(const std::string &path, bool reader)
{
    auto connection = std::make_unique<SqliteConnection>();
    if (!reader) {
        // Owner only: the file holds password hashes and token digests. SQLite
        // gives its -wal and -shm files the main file's permissions.
        if (path != ":memory:" && path.rfind("file:", 0) != 0) {
            // The file is made here, before SQLite opens it, because SQLite would create it with
            // wider permissions. If this open fails, the code goes on and leaves the report to
            // sqlite3_open_v2 below.
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                struct stat info
                {};
                // 077 covers the bits of group and others. A file with mode 0644 has 044 there and
                // is cut to 0644 & 0700 = 0600; one with 0600 is left alone.
                if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0)
                    ::fchmod(fd, info.st_mode & 0700);
                ::close(fd);
            }
        }
    }
    // NOMUTEX turns off SQLite's own locking of the handle, so two threads must not use one
    // connection at once. m_mutex ensures that for the writer, and ReadLease for a reader.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &connection->db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed; it is null only when memory ran out.
        const std::string why = connection->db ? sqlite3_errmsg(connection->db) : "out of memory";
        throw StorageError("cannot open SQLite database " + path + ": " + why);
    }
    // Waits up to 10 seconds for a lock held by another connection or process before giving up
    // with an error.
    sqlite3_busy_timeout(connection->db, 10000);
    // Foreign keys are a setting of the connection, not of the file, and removeUser() depends on
    // them. The WAL mode does stay in the file, so readers need not set it. query_only makes a
    // write through a reader fail instead of slipping past m_mutex.
    const char *setup = reader ? "PRAGMA query_only=1; PRAGMA foreign_keys=ON"
                               // FULL: an acknowledged write survives a power
                               // cut, not only a killed process.
                               : "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                                 "PRAGMA foreign_keys=ON";
    char *message = nullptr;
    if (sqlite3_exec(connection->db, setup, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string why = message ? message : "unknown error";
        sqlite3_free(message);
        throw StorageError("sqlite: " + why);
    }
    return connection;
}
} // namespace

// Lends an idle reader connection for one call and takes it back after; a
// new one is opened when every reader is busy, so there are never more than
// the threads that read at once.
class SqliteStorage::ReadLease
{
public:
    explicit ReadLease(SqliteStorage &storage)
        : m_storage(storage)
    {
        {
            // The mutex covers only the list. Opening a connection happens after it is released,
            // so a slow open does not hold up threads that find an idle reader.
            std::lock_guard lock(storage.m_readersMutex);
            if (!storage.m_idleReaders.empty()) {
                // Takes the reader returned last, which may already have the wanted statements
                // prepared.
                m_connection = std::move(storage.m_idleReaders.back());
                storage.m_idleReaders.pop_back();
            }
        }
        if (!m_connection)
            m_connection = openConnection(storage.m_path, true);
    }
    // From here on another thread may take the connection, so statements on it must be gone by
    // then. Callers declare the lease before the Statement, and C++ destroys them in reverse
    // order.
    ~ReadLease()
    {
        std::lock_guard lock(m_storage.m_readersMutex);
        m_storage.m_idleReaders.push_back(std::move(m_connection));
    }
    ReadLease(const ReadLease &) = delete;
    ReadLease &operator=(const ReadLease &) = delete;
    SqliteConnection &operator*() const { return *m_connection; }

private:
    SqliteStorage &m_storage;
    std::unique_ptr<SqliteConnection> m_connection;
};

// Opens the writer at once and leaves readers to the first lease. No tables are made here; that is
// the work of migrate().
SqliteStorage::SqliteStorage(const std::string &path)
    : m_path(path)
    , m_writer(openConnection(path, false))
    , m_db(m_writer->db)
{}

// Defaulted here, where SqliteConnection is fully defined, because a unique_ptr needs the complete
// type to delete it.
SqliteStorage::~SqliteStorage() = default;

// Runs SQL without parameters on the writer, also several statements in one text, as the schema
// steps have; it stops at the first that fails. The caller holds m_mutex.
void SqliteStorage::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied before it is freed.
        const std::string why = message ? message : "unknown error";
        sqlite3_free(message);
        throw StorageError("sqlite: " + why);
    }
}

// For callers that already hold m_mutex, as migrate() does. SQLite reports 0 for a new database,
// which means that no schema step has run yet.
int SqliteStorage::schemaVersionLocked()
{
    Statement s(*m_writer, "PRAGMA user_version");
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

int SqliteStorage::schemaVersion()
{
    std::lock_guard lock(m_mutex);
    return schemaVersionLocked();
}

// Brings the schema up to date in one transaction, so a failing step leaves the old schema and its
// old number. A database of a newer version is refused rather than changed.
void SqliteStorage::migrate()
{
    std::lock_guard lock(m_mutex);
    // Begun before the version is read: when two processes start together, the second waits here
    // and then sees the version the first has written.
    Transaction tx(m_db);
    const int current = schemaVersionLocked();
    const int newest = static_cast<int>(std::size(kMigrations));
    if (current > newest)
        throw StorageError("the database schema (" + std::to_string(current) +
                           ") is newer than this server knows (" + std::to_string(newest) + ")");
    // The version is the number of steps already run, and so the index of the next. At version 1
    // with three steps, steps [1] and [2] run and 3 is written; at version 3 the loop does
    // nothing.
    for (int v = current; v < newest; ++v)
        exec(kMigrations[v]);
    exec(("PRAGMA user_version=" + std::to_string(newest)).c_str());
    tx.commit();
}

// Checks for a clash and inserts in one transaction, so no other writer can take the name in
// between. SQLite's lower() folds ASCII letters only, so names that differ in the case of other
// letters count as different.
UserInsert SqliteStorage::addUser(const std::string &name, const std::string &email,
                                  const std::string &passwordHash, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    {
        Statement s(*m_writer, "SELECT lower(name) = lower(?1) FROM users "
                               "WHERE lower(name) = lower(?1) OR lower(email) = lower(?2)");
        s.bind(1, name).bind(2, email);
        // The selected column is 1 when the row found has the same name and 0 when it matched by
        // email alone. Returning here drops the transaction with nothing written.
        if (s.step())
            return s.integer(0) ? UserInsert::NameTaken : UserInsert::EmailTaken;
    }
    Statement s(*m_writer,
                "INSERT INTO users(name, email, password_hash, created_at) VALUES(?, ?, ?, ?)");
    s.bind(1, name).bind(2, email).bind(3, passwordHash).bind(4, now);
    s.step();
    tx.commit();
    return UserInsert::Created;
}

// One parameter serves both comparisons, so a login may give either name or email, in either case
// of ASCII letters.
std::optional<StoredUser> SqliteStorage::findUser(const std::string &nameOrEmail)
{
    ReadLease reader(*this);
    Statement s(*reader, "SELECT id, name, email, password_hash, created_at FROM users "
                         "WHERE lower(name) = lower(?1) OR lower(email) = lower(?1) LIMIT 1");
    s.bind(1, nameOrEmail);
    if (!s.step())
        return std::nullopt;
    return readUser(s);
}

std::optional<StoredUser> SqliteStorage::userById(std::int64_t id)
{
    ReadLease reader(*this);
    Statement s(*reader,
                "SELECT id, name, email, password_hash, created_at FROM users WHERE id = ?");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readUser(s);
}

// The user's tokens and records go too, through ON DELETE CASCADE.
bool SqliteStorage::removeUser(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    Statement s(*m_writer, "DELETE FROM users WHERE lower(name) = lower(?)");
    s.bind(1, name);
    s.step();
    // sqlite3_changes counts the deleted user but not the cascaded rows. It refers to the
    // connection's latest write, so it must be read before m_mutex is released.
    return sqlite3_changes(m_db) > 0;
}

std::vector<StoredUser> SqliteStorage::users()
{
    // This listing uses the writer connection, so it waits for a write in progress, unlike the
    // reads that take a lease.
    std::lock_guard lock(m_mutex);
    Statement s(*m_writer, "SELECT id, name, email, password_hash, created_at FROM users "
                           "ORDER BY lower(name)");
    std::vector<StoredUser> all;
    while (s.step())
        all.push_back(readUser(s));
    return all;
}

// Ends the sessions of one user. The result tells an unknown name, -1, from a user who had no
// tokens, 0.
std::int64_t SqliteStorage::revokeTokens(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    Statement find(*m_writer, "SELECT id FROM users WHERE lower(name) = lower(?)");
    find.bind(1, name);
    if (!find.step())
        return -1;
    const std::int64_t id = find.integer(0);
    Statement s(*m_writer, "DELETE FROM tokens WHERE user_id = ?");
    s.bind(1, id);
    s.step();
    const std::int64_t ended = sqlite3_changes(m_db);
    tx.commit();
    return ended;
}

// Stores the new hash and removes the user's tokens in one transaction, so the new password cannot
// take effect while old logins live on. False means that no user has the name.
bool SqliteStorage::setPasswordHash(const std::string &name, const std::string &passwordHash)
{
    std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    Statement s(*m_writer, "UPDATE users SET password_hash = ? WHERE lower(name) = lower(?)");
    s.bind(1, passwordHash).bind(2, name);
    s.step();
    // Must be read before the DELETE below, which would replace the count with its own.
    if (sqlite3_changes(m_db) == 0)
        return false;
    Statement t(*m_writer, "DELETE FROM tokens WHERE user_id IN "
                           "(SELECT id FROM users WHERE lower(name) = lower(?))");
    t.bind(1, name);
    t.step();
    tx.commit();
    return true;
}

void SqliteStorage::addToken(std::int64_t userId, const std::string &tokenHash,
                             std::int64_t expiresAt)
{
    std::lock_guard lock(m_mutex);
    Statement s(*m_writer, "INSERT INTO tokens(hash, user_id, expires_at) VALUES(?, ?, ?)");
    s.bind(1, tokenHash).bind(2, userId).bind(3, expiresAt);
    // A hash that is already stored, or a userId without a user, violates a constraint and makes
    // step() throw.
    s.step();
}

// A token is valid while expires_at is greater than now: one that expires at 100 is found at 99
// but not at 100. removeExpiredTokens() uses the exact opposite test, so it does not delete a
// token that is still accepted for the same now.
std::optional<std::int64_t> SqliteStorage::tokenOwner(const std::string &tokenHash,
                                                      std::int64_t now)
{
    ReadLease reader(*this);
    Statement s(*reader, "SELECT user_id FROM tokens WHERE hash = ? AND expires_at > ?");
    s.bind(1, tokenHash).bind(2, now);
    if (!s.step())
        return std::nullopt;
    return s.integer(0);
}

void SqliteStorage::removeExpiredTokens(std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    Statement s(*m_writer, "DELETE FROM tokens WHERE expires_at <= ?");
    s.bind(1, now);
    s.step();
}

bool SqliteStorage::removeToken(const std::string &tokenHash)
{
    std::lock_guard lock(m_mutex);
    Statement s(*m_writer, "DELETE FROM tokens WHERE hash = ?");
    s.bind(1, tokenHash);
    s.step();
    return sqlite3_changes(m_db) > 0;
}

// Deleted records are listed too, with status -1, so a caller can learn of the deletion. A user
// without records gets an empty list.
std::vector<SyncEntry> SqliteStorage::syncEntries(std::int64_t userId)
{
    ReadLease reader(*this);
    Statement s(*reader, "SELECT id, type, status FROM records WHERE user_id = ? ORDER BY id");
    s.bind(1, userId);
    std::vector<SyncEntry> entries;
    while (s.step())
        entries.push_back(
            {s.text(0), static_cast<int>(s.integer(1)), static_cast<int>(s.integer(2))});
    return entries;
}

// A deleted record is still found; it comes back with status -1 and the empty content
// markDeleted() left. No value means there is no such row for this user.
std::optional<SyncRecord> SqliteStorage::record(std::int64_t userId, const std::string &id)
{
    ReadLease reader(*this);
    Statement s(*reader,
                "SELECT type, content, version, status FROM records WHERE user_id = ? AND id = ?");
    s.bind(1, userId).bind(2, id);
    if (!s.step())
        return std::nullopt;
    return readRecord(s, id);
}

// Uploads that arrive while another batch is being written wait and go into
// the next one: one transaction, so one fsync, for all of them. Each answers
// only after its batch is durable; each runs in a savepoint of its own, so
// one that fails leaves the others in.
SyncRecord SqliteStorage::offer(std::int64_t userId, const SyncRecord &upload, std::int64_t now,
                                const RecordQuota &quota)
{
    // Lives on this thread's stack while the queue and the writing thread hold its address, as it
    // holds that of upload. The function therefore must not return before done is set.
    PendingOffer mine{userId, &upload, now, quota, std::nullopt, nullptr};
    std::unique_lock lock(m_offersMutex);
    m_pendingOffers.push_back(&mine);
    while (!mine.done) {
        // One thread at a time writes for all. If A is writing while B and C queue up, they wait
        // here; when A is finished, whichever wakes first takes both uploads as the next batch,
        // and the other finds its own done.
        if (m_writingOffers) {
            m_offersWritten.wait(lock);
            continue;
        }
        m_writingOffers = true;
        // Empties the queue in the same step, so later uploads land in the next batch. This
        // thread's own upload is in the batch, since it is still queued when its loop gets here.
        std::vector<PendingOffer *> batch = std::exchange(m_pendingOffers, {});
        // Released during the write so that others can queue meanwhile, which is what fills the
        // next batch. writeOffers() catches failures of the database work and keeps them in the
        // offers, so the flag below is reset after them too.
        lock.unlock();
        writeOffers(batch);
        lock.lock();
        m_writingOffers = false;
        // Set under the lock, as the waiting threads read it there. Once the lock is free they may
        // return and their offers cease to exist, so batch is not touched after that.
        for (PendingOffer *offer : batch)
            offer->done = true;
        // Wakes all of them: some find their upload done, and one of the rest has to become the
        // next writer.
        m_offersWritten.notify_all();
    }
    // The error is thrown in the thread that made the upload, not in the one that wrote the batch.
    // It is tested before kept, which may be filled even though the commit failed.
    if (mine.error)
        std::rethrow_exception(mine.error);
    return *mine.kept;
}

void SqliteStorage::writeOffers(const std::vector<PendingOffer *> &batch)
{
    std::lock_guard lock(m_mutex);
    try {
        Transaction tx(m_db);
        for (PendingOffer *offer : batch) {
            exec("SAVEPOINT offer");
            try {
                offer->kept = upsertLocked(offer->userId, *offer->upload, offer->now, offer->quota);
                exec("RELEASE offer");
            } catch (...) {
                // Taken first, because the two statements that follow could throw as well and the
                // first cause would be lost.
                offer->error = std::current_exception();
                // ROLLBACK TO undoes the upload but leaves the savepoint open; the RELEASE after
                // it removes it, so the next upload starts at the same level.
                exec("ROLLBACK TO offer");
                exec("RELEASE offer");
            }
        }
        tx.commit();
    } catch (...) {
        // Nothing of the batch was kept.
        for (PendingOffer *offer : batch) {
            // An upload that failed by itself keeps its own error. The others get the error that
            // ended the transaction, even where kept is already set.
            if (!offer->error)
                offer->error = std::current_exception();
        }
    }
}

// Writes the upload if it is newer than the stored record and returns what is stored afterwards,
// which may be the older upload's rival. The caller holds m_mutex and has a transaction open; an
// exception from here undoes this upload alone.
SyncRecord SqliteStorage::upsertLocked(std::int64_t userId, const SyncRecord &upload,
                                       std::int64_t now, const RecordQuota &quota)
{
    // With both limits at 0 the two extra queries are skipped.
    if (quota.maxRecords > 0 || quota.maxBytes > 0) {
        // The one writer connection runs one upload at a time, so the total
        // read here is still the total when the upload is written.
        Statement held(*m_writer, "SELECT type, version, status, size FROM records "
                                  "WHERE user_id = ? AND id = ?");
        held.bind(1, userId).bind(2, upload.id);
        const bool exists = held.step();
        // Foretells whether the upsert below will write, so it must stay in step with its WHERE
        // clause. An upload that loses adds nothing and is not held against the quota: with
        // version 5 stored, an upload of version 5 skips the check and version 6 is checked.
        const bool kept =
            !exists || (held.integer(0) == upload.type && upload.version > held.integer(1));
        // A deleted record does not count as held, so bringing it back counts as a new one, with
        // an old size of 0.
        const bool live = exists && held.integer(2) != kDeletedStatus;
        const std::int64_t oldSize = live ? held.integer(3) : 0;
        if (kept) {
            // sum() over no rows is NULL, which coalesce turns into 0 for an account without live
            // records.
            Statement usage(*m_writer, "SELECT count(*), coalesce(sum(size), 0) FROM records "
                                       "WHERE user_id = ? AND status <> -1");
            usage.bind(1, userId);
            usage.step();
            // The byte total still includes the record's old size. With 900 bytes held, 200 of
            // them in this record, an upload of 300 leads to 900 - 200 + 300 = 1000.
            checkQuota(quota, live, usage.integer(0), usage.integer(1), oldSize,
                       static_cast<std::int64_t>(upload.content.size()));
        }
    }
    {
        // An upload with an equal or lower version, or another type, changes nothing and is not an
        // error. One that wins sets status 1 whatever status it carried, so a higher version also
        // revives a deleted record. The size is written with the content because the quota sums
        // rely on it.
        Statement s(*m_writer, R"sql(
INSERT INTO records(user_id, id, type, content, version, status, updated_at, size)
VALUES(?1, ?2, ?3, ?4, ?5, 1, ?6, ?7)
ON CONFLICT(user_id, id) DO UPDATE SET
    content = excluded.content, version = excluded.version, status = 1,
    updated_at = excluded.updated_at, size = excluded.size
WHERE excluded.version > records.version AND excluded.type = records.type)sql");
        s.bind(1, userId).bind(2, upload.id).bind(3, upload.type).bind(4, upload.content);
        s.bind(5, upload.version).bind(6, now);
        s.bind(7, static_cast<std::int64_t>(upload.content.size()));
        s.step();
    }
    // Read back because the upsert does not say which side won. With version 7 stored and version
    // 5 offered, the caller receives version 7.
    Statement s(*m_writer,
                "SELECT type, content, version, status FROM records WHERE user_id = ? AND id = ?");
    s.bind(1, userId).bind(2, upload.id);
    if (!s.step())
        throw StorageError("sqlite: the offered record is missing after its upsert");
    return readRecord(s, upload.id);
}

// Keeps the row as a marker with its version unchanged, so an upload of the same or a lower
// version cannot bring the record back. Size 0 takes it out of the byte total. A second call finds
// status -1 and returns false.
bool SqliteStorage::markDeleted(std::int64_t userId, const std::string &id, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    Statement s(*m_writer, "UPDATE records SET status = -1, content = '', size = 0, updated_at = ? "
                           "WHERE user_id = ? AND id = ? AND status <> -1");
    s.bind(1, now).bind(2, userId).bind(3, id);
    s.step();
    return sqlite3_changes(m_db) > 0;
}

// Removes the rows themselves, markers included, but returns the number of live ones: with 3 live
// and 2 deleted records, 5 rows go and the result is 3. No versions remain to compare with, so a
// later upload is stored whatever its version.
std::int64_t SqliteStorage::removeAllRecords(std::int64_t userId)
{
    std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    Statement count(*m_writer, "SELECT count(*) FROM records WHERE user_id = ? AND status <> -1");
    count.bind(1, userId);
    const std::int64_t live = count.step() ? count.integer(0) : 0;
    Statement s(*m_writer, "DELETE FROM records WHERE user_id = ?");
    s.bind(1, userId);
    s.step();
    tx.commit();
    return live;
}

namespace {
// Copies every page of one open database into another with SQLite's online
// backup: readers and writers of the source may go on meanwhile.
void copyDatabase(sqlite3 *from, sqlite3 *to, const std::string &what)
{
    // Errors of a backup are kept in the destination handle, hence the message from `to`.
    sqlite3_backup *backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        throw StorageError(what + ": " + sqlite3_errmsg(to));
    int rc = SQLITE_OK;
    do {
        // Copies up to 256 pages per call. OK means that more remain and DONE that the copy is
        // complete, so 600 pages take three calls. A busy or locked database is tried again after
        // 20 milliseconds.
        rc = sqlite3_backup_step(backup, 256);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(20);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    // Called after a failure too, since it frees the backup; rc still holds the result of the last
    // step for the test below.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw StorageError(what + ": " + sqlite3_errstr(rc));
}

// Returns a plain handle that the caller must close. On failure it closes the handle itself, after
// copying the message out of it.
sqlite3 *openOther(const std::string &file, int flags, const std::string &what)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw StorageError(what + ": cannot open " + file + ": " + why);
    }
    return db;
}
} // namespace

// Copies the database into a new file through the writer connection.
void SqliteStorage::backupTo(const std::string &file)
{
    // O_EXCL refuses a file that exists, so an earlier backup is not overwritten. Mode 0600 is set
    // from the start because the copy holds password hashes as well.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StorageError("backup: " + file + " exists already or cannot be made");
    ::close(fd);
    // The empty file just made counts as an empty database. Without the CREATE flag, SQLite opens
    // that file or fails.
    sqlite3 *to = openOther(file, SQLITE_OPEN_READWRITE, "backup");
    // Held for the whole copy, as it uses the writer handle; writes through this object wait until
    // it is finished.
    std::lock_guard lock(m_mutex);
    try {
        copyDatabase(m_db, to, "backup");
    } catch (...) {
        sqlite3_close(to);
        throw;
    }
    sqlite3_close(to);
}

// Replaces the whole content of the database with that of the file. The schema version is copied
// along, so an older file brings its older schema, which migrate() can then bring up to date.
void SqliteStorage::restoreFrom(const std::string &file)
{
    sqlite3 *from = openOther(file, SQLITE_OPEN_READONLY, "restore");
    std::lock_guard lock(m_mutex);
    try {
        copyDatabase(from, m_db, "restore");
    } catch (...) {
        sqlite3_close(from);
        throw;
    }
    sqlite3_close(from);
}

// Counts the live records of all accounts together; markers of deleted ones are left out.
std::int64_t SqliteStorage::liveRecordCount()
{
    ReadLease reader(*this);
    Statement s(*reader, "SELECT count(*) FROM records WHERE status <> -1");
    return s.step() ? s.integer(0) : 0;
}

void SqliteStorage::countStart(int platform)
{
    std::lock_guard lock(m_mutex);
    // The first start of a platform inserts 1 and later ones add 1 in the same statement, so no
    // separate read is needed.
    Statement s(*m_writer, "INSERT INTO client_starts(platform, count) VALUES(?1, 1) "
                           "ON CONFLICT(platform) DO UPDATE SET count = count + 1");
    s.bind(1, platform).step();
}

std::vector<std::pair<int, std::int64_t>> SqliteStorage::startCounts()
{
    ReadLease reader(*this);
    Statement s(*reader, "SELECT platform, count FROM client_starts ORDER BY platform");
    std::vector<std::pair<int, std::int64_t>> counts;
    while (s.step())
        counts.emplace_back(static_cast<int>(s.integer(0)), s.integer(1));
    return counts;
}

// Collects the times of failures after since, oldest first, in three lists: for the account at
// this address, for the account, and for the address. A failure of this account at this address
// appears in all three.
LoginFailures SqliteStorage::loginFailures(const std::string &account, const std::string &address,
                                           std::int64_t since)
{
    ReadLease reader(*this);
    LoginFailures failures;
    // The statement lives only within one call of this lambda, so it is reset before the next
    // query runs on the same reader.
    const auto times = [&](const char *sql, auto bindKeys, std::vector<std::int64_t> *into) {
        Statement s(*reader, sql);
        bindKeys(s);
        while (s.step())
            into->push_back(s.integer(0));
    };
    times(
        "SELECT at FROM login_failures WHERE account = ?1 AND address = ?2 AND at > ?3 "
        "ORDER BY at",
        [&](Statement &s) { s.bind(1, account).bind(2, address).bind(3, since); }, &failures.pair);
    times(
        "SELECT at FROM login_failures WHERE account = ?1 AND at > ?2 ORDER BY at",
        [&](Statement &s) { s.bind(1, account).bind(2, since); }, &failures.account);
    times(
        "SELECT at FROM login_failures WHERE address = ?1 AND at > ?2 ORDER BY at",
        [&](Statement &s) { s.bind(1, address).bind(2, since); }, &failures.address);
    return failures;
}

// Drops old failures and adds the new one in one transaction, so the table is pruned whenever it
// grows. With forgetBefore 9100 a row at 9100 goes and one at 9101 stays, matching the `at >
// since` test in loginFailures().
void SqliteStorage::addLoginFailure(const std::string &account, const std::string &address,
                                    std::int64_t now, std::int64_t forgetBefore)
{
    std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    Statement old(*m_writer, "DELETE FROM login_failures WHERE at <= ?");
    old.bind(1, forgetBefore).step();
    Statement s(*m_writer, "INSERT INTO login_failures(account, address, at) VALUES(?, ?, ?)");
    s.bind(1, account).bind(2, address).bind(3, now).step();
    tx.commit();
}

// Clears one account at one address; failures of the account elsewhere, and of other accounts at
// this address, still count.
void SqliteStorage::clearLoginFailures(const std::string &account, const std::string &address)
{
    std::lock_guard lock(m_mutex);
    Statement s(*m_writer, "DELETE FROM login_failures WHERE account = ? AND address = ?");
    s.bind(1, account).bind(2, address).step();
}

// Clears the account for all addresses and returns the number of failures removed, 0 when there
// were none.
std::int64_t SqliteStorage::clearAccountLoginFailures(const std::string &account)
{
    std::lock_guard lock(m_mutex);
    Statement s(*m_writer, "DELETE FROM login_failures WHERE account = ?");
    s.bind(1, account).step();
    return sqlite3_changes(m_db);
}
