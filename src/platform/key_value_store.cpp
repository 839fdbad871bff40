/*
 * Keeps named values in one SQLite table: texts sealed with AES-256-GCM, integers and the names
 * themselves as they are. Opening finds the folder's key, tries a writable connection and then
 * falls back to read-only ways, and m_key is set only once one of them worked. A text goes through
 * seal() and write() into the table and comes back through readTextUtf8() and unseal(). Lookups
 * and changes of single values share three prepared statements, which must be reset after each
 * use, and whatever changes the table asks writable() first.
 */
#include "platform/key_value_store.h"

#include "platform/at_rest_key.h"
#include "platform/at_rest_key_info.h"
#include "platform/private_folder.h"
#include "platform/secret_memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcKeyValueStore, "kestrun.store")

namespace {

// Sealed value: format byte, nonce, cipher text, tag.
constexpr char kSealFormat = 1;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Owner-only permissions for the store, its WAL and its shared-memory
// index. SQLite gives the WAL and index the mode of the main file, so making
// the main file 0600 before SQLite opens it covers the files made later.
bool restrictToOwner(const QString &path, bool create)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd =
        ::open(native.constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), S_IRUSR | S_IWUSR);
    if (fd < 0)
        return !create; // an absent WAL or index is fine
    struct stat st
    {};
    bool ok = ::fstat(fd, &st) == 0;
    // The mode passed to open() counts only for a file it creates, so an existing one is checked
    // here: 0644 has the bits 044 set for others and is cut to 0600.
    if (ok && (st.st_mode & 077) != 0) {
        qCWarning(lcKeyValueStore) << "store file was readable by others; restricting it";
        ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    }
    ::close(fd);
    return ok;
}

// Lends out a shared prepared statement for one use. The reset ends its read and lets it run
// again; clearing the bindings matters because names and blobs are bound as SQLITE_STATIC, so
// SQLite holds bare pointers to buffers that die with the calling method.
class Statement
{
public:
    explicit Statement(sqlite3_stmt *stmt)
        : m_stmt(stmt)
    {}
    ~Statement()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    sqlite3_stmt *get() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt;
};

} // namespace

KeyValueStore::KeyValueStore() = default;

KeyValueStore::~KeyValueStore()
{
    close();
}

bool KeyValueStore::open(const QString &path, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    QString folderError;
    if (!PrivateFolder::ensure(folder, PrivateFolder::Existing::Keep, &folderError))
        return fail(error, folderError);
    QByteArray key = AtRestKey::unlocked(folder);
    if (key.isEmpty()) {
        // A folder whose key is in the keyring or behind a master password
        // opens only with the key unlocked at start; never with a new key
        // file beside it, which would seal new values under a key a copy of
        // the folder carries along.
        if (AtRestKeyInfo::exists(folder))
            return fail(error, QStringLiteral("the store's key is kept in the keyring or under "
                                              "the master password and was not unlocked"));
        QString keyError;
        key = AtRestKey::loadOrCreate(folder, &keyError);
        if (key.isEmpty())
            return fail(error, keyError);
    }
    const bool opened = open(path, key, error);
    // After a successful open m_key may share this buffer; data() detaches first, so the wipe
    // leaves the store's own key intact.
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    return opened;
}

bool KeyValueStore::open(const QString &path, const QByteArray &key, QString *error)
{
    // Drops whatever was open before, so the object can be opened again; from here on a failure
    // leaves it closed.
    close();
    // seal() and unseal() pass the key to AES-256 as a bare pointer without a length, so a wrong
    // size has to be stopped here.
    if (key.size() != AtRestKey::kSize)
        return fail(error, QStringLiteral("the at-rest key has the wrong size"));
    m_path = path;
    QString writeError;
    bool refused = false;
    if (!openReadWrite(path, &refused, &writeError)) {
        // A store that exists but may not be written (a read-only folder,
        // file or file system) still shows what it holds. Any other failure
        // (a damaged file, a lock held too long) is not papered over.
        const QByteArray native = QFile::encodeName(path);
        // The fallback needs all three: the write was refused for lack of permission, the file
        // exists, and it can be read. The caller gets the write error, not the read-only one;
        // close() also removes a private copy that openReadOnly() may have left.
        if (!refused || ::access(native.constData(), F_OK) != 0 || !openReadOnly(path, nullptr)) {
            close();
            return fail(error, writeError);
        }
        qCWarning(lcKeyValueStore).noquote()
            << "store opened read-only; changes will not be saved:" << writeError;
    }
    m_key = key;
    return true;
}

int KeyValueStore::openUri(const QByteArray &uri, int flags, QString *error)
{
    const int rc = sqlite3_open_v2(uri.constData(), &m_db, flags | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The reason must be read from it
        // before it is closed, and it has to be closed all the same.
        const QString why =
            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        if (error)
            *error = QStringLiteral("cannot open the store %1: %2").arg(m_path, why);
        return rc & 0xff;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Another instance may be checkpointing; ride over it rather than fail.
    sqlite3_busy_timeout(m_db, 2000);
    if (!prepare(error)) {
        // Extended codes are on by now, so the low byte gives the plain code that openReadWrite()
        // compares with: SQLITE_READONLY_DIRECTORY, 1544, becomes 8, SQLITE_READONLY. It is read
        // before the handle goes away.
        const int failed = sqlite3_errcode(m_db) & 0xff;
        sqlite3_close(m_db);
        m_db = nullptr;
        // A failed prepare() must not be reported as SQLITE_OK, even if the connection's last code
        // says so.
        return failed == SQLITE_OK ? SQLITE_ERROR : failed;
    }
    return SQLITE_OK;
}

namespace {

// Encoding the path keeps a '?', '#' or '%' in it from being read as part of the URI: "/a b/x?.db"
// with "mode=ro" gives "file:/a%20b/x%3F.db?mode=ro".
QByteArray fileUri(const QString &path, const char *parameters)
{
    return "file:" + QUrl::toPercentEncoding(QFile::encodeName(path), "/") + "?" + parameters;
}

// A missing file gives -1, so a test for <= 0 covers both a missing and an empty one.
qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

} // namespace

bool KeyValueStore::openReadWrite(const QString &path, bool *refused, QString *error)
{
    // Cleared so that an error left from earlier is not taken for a refusal below.
    errno = 0;
    if (!restrictToOwner(path, true) || !restrictToOwner(path + QStringLiteral("-wal"), false) ||
        !restrictToOwner(path + QStringLiteral("-shm"), false)) {
        *refused = errno == EACCES || errno == EPERM || errno == EROFS;
        if (error)
            *error = QStringLiteral("cannot create or protect the store file %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Has to be set before openUri(), because prepare() chooses its SQL by it.
    m_readOnly = false;
    const int rc =
        openUri(fileUri(path, "mode=rwc"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    // The file could be opened but not its WAL or index beside it, or the
    // file system is read-only.
    *refused = rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN || rc == SQLITE_PERM;
    return rc == SQLITE_OK;
}

bool KeyValueStore::openReadOnly(const QString &path, QString *error)
{
    m_readOnly = true;
    // Reads the WAL as well when its index can be used or made beside it.
    if (openUri(fileUri(path, "mode=ro"), SQLITE_OPEN_READONLY, error) == SQLITE_OK) {
        qCInfo(lcKeyValueStore) << "read-only store read in place";
        return true;
    }
    // Without a WAL the file alone is the whole store, and it may be read as
    // a file nobody changes (no index needed).
    if (sizeOf(path + QStringLiteral("-wal")) <= 0) {
        qCInfo(lcKeyValueStore) << "read-only store without a WAL read as an unchanging file";
        // With immutable=1 SQLite neither locks the file nor looks for changes, and it ignores a
        // WAL; that is why a WAL with content must take the way below.
        return openUri(fileUri(path, "immutable=1"), SQLITE_OPEN_READONLY, error) == SQLITE_OK;
    }
    qCInfo(lcKeyValueStore) << "read-only store with a WAL but no index read from a private copy";
    // A WAL with no usable index, in a folder where none can be made: read a
    // private copy of both, where SQLite may build its index.
    QString folderError;
    m_copyFolder = PrivateFolder::createUnique(QDir::tempPath(), QStringLiteral("kestrun-store-"),
                                               &folderError);
    if (m_copyFolder.isEmpty()) {
        if (error)
            *error = folderError;
        return false;
    }
    // The copies keep the "-wal" pairing of their names, since SQLite finds the WAL by adding that
    // suffix to the name of the main file.
    const QString copy = QDir(m_copyFolder).filePath(QFileInfo(path).fileName());
    if (!QFile::copy(path, copy) ||
        !QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"))) {
        if (error)
            *error = QStringLiteral("cannot copy the read-only store %1").arg(path);
        return false;
    }
    // QFile::copy takes over the permissions of the source, so a copy of a read-only file could
    // not be opened for writing below.
    for (const QString &file : {copy, copy + QStringLiteral("-wal")})
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    // Opened writable only so that SQLite can build the index in the private folder. m_readOnly
    // stays true, so writable() still refuses changes, which would be lost when close() removes
    // the copy.
    return openUri(fileUri(copy, "mode=rw"), SQLITE_OPEN_READWRITE, error) == SQLITE_OK;
}

bool KeyValueStore::prepare(QString *error)
{
    // Large pages: the collections are single values of up to megabytes, and
    // fewer, larger overflow pages make rewriting one much cheaper. (Only
    // takes effect when the file is new.) WAL keeps a commit to one append;
    // synchronous=NORMAL makes every committed write survive the process
    // being killed and keeps the file consistent on power loss without an
    // fsync per write.
    const char *setup = "PRAGMA page_size=65536;"
                        "PRAGMA journal_mode=WAL;"
                        "PRAGMA synchronous=NORMAL;"
                        "PRAGMA journal_size_limit=8388608;"
                        "CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY NOT NULL, value);";
    // Read-only: only check that the table can be read at all (a WAL whose
    // index cannot be opened fails here, not at the first read).
    const char *check = "SELECT count(*) FROM kv;";
    char *message = nullptr;
    // Read-only mode creates nothing, so a file without the kv table is refused here.
    if (sqlite3_exec(m_db, m_readOnly ? check : setup, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString why = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        if (error)
            *error = QStringLiteral("cannot prepare the store %1: %2").arg(m_path, why);
        return false;
    }
    // The statements live until close() and are run over and over, which SQLITE_PREPARE_PERSISTENT
    // tells SQLite.
    const auto prep = [this](const char *sql, sqlite3_stmt **stmt) {
        return sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) ==
               SQLITE_OK;
    };
    // All three are prepared on a read-only connection too; SQLite would object only when a change
    // is run, and writable() stops that earlier. The upsert replaces the value of a name that
    // exists already, so a name has one row.
    if (!prep("SELECT value FROM kv WHERE key=?1", &m_select) ||
        !prep("INSERT INTO kv(key,value) VALUES(?1,?2) "
              "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
              &m_upsert) ||
        !prep("DELETE FROM kv WHERE key=?1", &m_delete)) {
        if (error)
            *error = QStringLiteral("cannot prepare the store %1: %2")
                         .arg(m_path, QString::fromUtf8(sqlite3_errmsg(m_db)));
        // Some of the three may exist already. They must go before openUri() closes the
        // connection, because sqlite3_close() refuses while statements are left.
        finalizeStatements();
        return false;
    }
    return true;
}

// Works on a partly prepared set as well, since finalizing a null statement does nothing; the
// pointers are cleared so that a second call is harmless.
void KeyValueStore::finalizeStatements()
{
    sqlite3_finalize(m_select);
    sqlite3_finalize(m_upsert);
    sqlite3_finalize(m_delete);
    m_select = m_upsert = m_delete = nullptr;
}

// The order matters: statements before the connection, and the connection before the private copy
// it reads from. Each step copes with there being nothing to release, so open() and the destructor
// can call this in any state.
void KeyValueStore::close()
{
    finalizeStatements();
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
    m_readOnly = false;
    if (!m_copyFolder.isEmpty())
        QDir(m_copyFolder).removeRecursively();
    m_copyFolder.clear();
    if (!m_key.isEmpty())
        OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
    m_key.clear();
}

// Returns false in every case, so a caller can log, fill in the error and leave in one statement;
// error may be null.
bool KeyValueStore::fail(QString *error, const QString &what) const
{
    qCWarning(lcKeyValueStore).noquote() << what;
    if (error)
        *error = what;
    return false;
}

// Writes format byte, nonce, cipher text and tag into out, so a text of 5 bytes takes 1 + 12 + 5 +
// 16 = 34. The name of the value is authenticated along with it: a sealed value copied to another
// name no longer opens. After a failure the content of out must not be used.
bool KeyValueStore::seal(const QByteArray &keyName, QByteArrayView plain, QByteArray &out) const
{
    out.resize(1 + kNonceSize + plain.size() + kTagSize);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    o[0] = kSealFormat;
    unsigned char *nonce = o + 1;
    unsigned char *body = nonce + kNonceSize;
    // Each call needs a fresh nonce, because GCM loses its protection when one is used twice with
    // the same key; without random bytes nothing is sealed.
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return false;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                        reinterpret_cast<const unsigned char *>(m_key.constData()),
                                        nonce) == 1;
    // A null output buffer makes this additional data: covered by the tag but not stored in the
    // sealed value.
    ok = ok && EVP_EncryptUpdate(ctx, nullptr, &len,
                                 reinterpret_cast<const unsigned char *>(keyName.constData()),
                                 int(keyName.size())) == 1;
    int written = 0;
    // An empty text skips the body and still gets a tag, so it is stored as 29 bytes and stays
    // distinct from a missing value.
    if (ok && !plain.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx, body, &len,
                               reinterpret_cast<const unsigned char *>(plain.data()),
                               int(plain.size())) == 1;
        written = len;
    }
    // GCM adds no padding, so the cipher text must be exactly as long as the plain text. The tag
    // exists only after this final step and is written right behind the body.
    ok = ok && EVP_EncryptFinal_ex(ctx, body + written, &len) == 1;
    written += len;
    ok = ok && written == plain.size() &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, body + written) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

std::optional<QByteArray> KeyValueStore::unseal(const QByteArray &keyName,
                                                QByteArrayView sealed) const
{
    // 29 bytes is the shortest sealed value, that of an empty text. The check also keeps bodySize
    // below from going negative.
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kSealFormat)
        return std::nullopt;
    const auto *in = reinterpret_cast<const unsigned char *>(sealed.data());
    const unsigned char *nonce = in + 1;
    const unsigned char *body = nonce + kNonceSize;
    const int bodySize = int(sealed.size() - 1 - kNonceSize - kTagSize);
    QByteArray plain(bodySize, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(plain.data());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                        reinterpret_cast<const unsigned char *>(m_key.constData()),
                                        nonce) == 1;
    ok = ok && EVP_DecryptUpdate(ctx, nullptr, &len,
                                 reinterpret_cast<const unsigned char *>(keyName.constData()),
                                 int(keyName.size())) == 1;
    int written = 0;
    if (ok && bodySize > 0) {
        ok = EVP_DecryptUpdate(ctx, p, &len, body, bodySize) == 1;
        written = len;
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                                   const_cast<unsigned char *>(body + bodySize)) == 1;
    // Only this step compares the tag. Until it succeeds the bytes in plain are unverified, which
    // is why they are wiped and not returned on failure.
    ok = ok && EVP_DecryptFinal_ex(ctx, p + written, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    return plain;
}

// Tells a missing value, one that cannot be decrypted and a database error apart. utf8 may be
// null, which checks that the value opens without handing it out; it is written only when the
// result is Found.
KeyValueStore::Status KeyValueStore::readTextUtf8(const QString &key, QByteArray *utf8) const
{
    if (!m_db)
        return Status::Failed;
    const QByteArray name = key.toUtf8();
    // Declared after name and so destroyed before it, while the bound bytes still exist. The other
    // methods that bind a name keep the same order.
    Statement stmt(m_select);
    sqlite3_bind_text(m_select, 1, name.constData(), int(name.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(m_select);
    if (rc == SQLITE_DONE)
        return Status::Missing;
    if (rc != SQLITE_ROW) {
        qCWarning(lcKeyValueStore) << "reading" << key << "failed:" << sqlite3_errmsg(m_db);
        return Status::Failed;
    }
    switch (sqlite3_column_type(m_select, 0)) {
    case SQLITE_BLOB: {
        // This view points into SQLite's own memory, which is valid only until the statement is
        // reset, so unsealing has to happen before stmt goes out of scope.
        const QByteArrayView sealed(static_cast<const char *>(sqlite3_column_blob(m_select, 0)),
                                    sqlite3_column_bytes(m_select, 0));
        auto plain = unseal(name, sealed);
        if (!plain) {
            qCWarning(lcKeyValueStore) << "the stored value of" << key << "cannot be decrypted";
            return Status::Unreadable;
        }
        if (utf8)
            *utf8 = std::move(*plain);
        return Status::Found;
    }
    case SQLITE_TEXT:
        // Never written by this class: someone else changed the file.
        qCWarning(lcKeyValueStore) << "the stored value of" << key << "is not sealed";
        return Status::Unreadable;
    default:
        // An integer written by setInteger() ends here: read as a text, it counts as missing.
        return Status::Missing;
    }
}

// Every status but Found becomes nullopt, so a caller that must tell a damaged value from a
// missing one has to use readTextUtf8().
std::optional<QString> KeyValueStore::text(const QString &key) const
{
    QByteArray utf8;
    if (readTextUtf8(key, &utf8) != Status::Found)
        return std::nullopt;
    QString value = QString::fromUtf8(utf8);
    // Clears the decrypted bytes once converted; the returned string still holds the text and is
    // the caller's to handle.
    SecretMemory::wipe(utf8);
    return value;
}

std::optional<qint64> KeyValueStore::integer(const QString &key) const
{
    if (!m_db)
        return std::nullopt;
    const QByteArray name = key.toUtf8();
    Statement stmt(m_select);
    sqlite3_bind_text(m_select, 1, name.constData(), int(name.size()), SQLITE_STATIC);
    // The type is checked because SQLite would otherwise convert a sealed blob into some number
    // instead of failing.
    if (sqlite3_step(m_select) != SQLITE_ROW || sqlite3_column_type(m_select, 0) != SQLITE_INTEGER)
        return std::nullopt;
    return sqlite3_column_int64(m_select, 0);
}

// Looks only for the row: true for texts and integers alike, even when the value could not be
// decrypted.
bool KeyValueStore::contains(const QString &key) const
{
    if (!m_db)
        return false;
    const QByteArray name = key.toUtf8();
    Statement stmt(m_select);
    sqlite3_bind_text(m_select, 1, name.constData(), int(name.size()), SQLITE_STATIC);
    return sqlite3_step(m_select) == SQLITE_ROW;
}

// Gives the bytes as stored, so a text comes back still sealed, while SQLite turns an integer into
// its digits, 42 into "42". The result is a copy and outlives the statement.
QByteArray KeyValueStore::rawValue(const QString &key) const
{
    if (!m_db)
        return {};
    const QByteArray name = key.toUtf8();
    Statement stmt(m_select);
    sqlite3_bind_text(m_select, 1, name.constData(), int(name.size()), SQLITE_STATIC);
    if (sqlite3_step(m_select) != SQLITE_ROW)
        return {};
    return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_select, 0)),
                      sqlite3_column_bytes(m_select, 0));
}

// Uses a statement of its own, finalized at the end. The order is that of the UTF-8 bytes, so "B"
// comes before "a"; a database error gives a shorter or empty list, not a message.
QStringList KeyValueStore::keys() const
{
    QStringList out;
    if (!m_db)
        return out;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT key FROM kv ORDER BY key", -1, &stmt, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return out;
}

bool KeyValueStore::writable(QString *error) const
{
    if (!m_db)
        return fail(error, QStringLiteral("the store is not open"));
    if (m_readOnly)
        return fail(error, QStringLiteral("the store %1 is read-only").arg(m_path));
    return true;
}

// A null sealed selects the integer, otherwise integer is ignored. The blob is bound without a
// copy, so the caller's buffer must stay unchanged until this returns. Each call is its own
// transaction, as no other is opened around it.
bool KeyValueStore::write(const QString &key, const QByteArray *sealed, qint64 integer,
                          QString *error)
{
    if (!writable(error))
        return false;
    const QByteArray name = key.toUtf8();
    Statement stmt(m_upsert);
    sqlite3_bind_text(m_upsert, 1, name.constData(), int(name.size()), SQLITE_STATIC);
    if (sealed)
        sqlite3_bind_blob64(m_upsert, 2, sealed->constData(), sqlite3_uint64(sealed->size()),
                            SQLITE_STATIC);
    else
        sqlite3_bind_int64(m_upsert, 2, integer);
    if (sqlite3_step(m_upsert) != SQLITE_DONE)
        return fail(error, QStringLiteral("writing %1 failed: %2")
                               .arg(key, QString::fromUtf8(sqlite3_errmsg(m_db))));
    return true;
}

bool KeyValueStore::setTextUtf8(const QString &key, QByteArrayView utf8, QString *error)
{
    // Checked here as well as in write(), so that a large text is not encrypted only to be
    // refused.
    if (!writable(error))
        return false;
    // The name is encoded the same way as in readTextUtf8(); any difference would make the value
    // fail to open. m_sealed is kept between calls to save allocating a buffer for each write.
    if (!seal(key.toUtf8(), utf8, m_sealed))
        return fail(error, QStringLiteral("cannot encrypt the value of %1").arg(key));
    const bool written = write(key, &m_sealed, 0, error);
    // Small values do not keep a large buffer alive.
    if (m_sealed.capacity() > (1 << 16) && utf8.size() < (1 << 14))
        m_sealed = QByteArray();
    return written;
}

bool KeyValueStore::setText(const QString &key, const QString &value, QString *error)
{
    QByteArray utf8 = value.toUtf8();
    const bool written = setTextUtf8(key, utf8, error);
    // Wipes the UTF-8 copy made here whether or not the write succeeded; value itself is left to
    // the caller.
    SecretMemory::wipe(utf8);
    return written;
}

// Integers are not sealed, which is why integer() can read them without the key.
bool KeyValueStore::setInteger(const QString &key, qint64 value, QString *error)
{
    return write(key, nullptr, value, error);
}

bool KeyValueStore::remove(const QString &key, QString *error)
{
    if (!writable(error))
        return false;
    const QByteArray name = key.toUtf8();
    Statement stmt(m_delete);
    sqlite3_bind_text(m_delete, 1, name.constData(), int(name.size()), SQLITE_STATIC);
    // Deleting a name that is not there also ends in SQLITE_DONE, so it counts as success.
    if (sqlite3_step(m_delete) != SQLITE_DONE)
        return fail(error, QStringLiteral("removing %1 failed: %2")
                               .arg(key, QString::fromUtf8(sqlite3_errmsg(m_db))));
    return true;
}

bool KeyValueStore::clear(QString *error)
{
    if (!writable(error))
        return false;
    // VACUUM rebuilds the file without the freed pages; the TRUNCATE
    // checkpoint then empties the WAL, which still held the old pages.
    const char *wipe = "DELETE FROM kv; VACUUM; PRAGMA wal_checkpoint(TRUNCATE);";
    char *message = nullptr;
    // The statements run in order up to the first failure, so after an error the rows may be gone
    // while their old pages are still on disk. VACUUM cannot run while another statement on the
    // connection is active, which the resets in Statement ensure. The store stays open with the
    // same key.
    if (sqlite3_exec(m_db, wipe, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString why = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        return fail(error, QStringLiteral("erasing the store failed: %1").arg(why));
    }
    return true;
}
