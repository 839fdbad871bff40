/*
 * Drives KeyValueStore, which keeps text and integers in a SQLite table, and the AtRestKey file
 * created when open() is given no key. Values go in through the store's own calls and are then
 * checked from outside: by a second store object, by raw file bytes and modes, or by direct SQL.
 * Text must be sealed under the key and tied to its name, while integers stay readable under
 * another key. Whether a store is still open matters throughout, since that decides which SQLite
 * side files exist and who may edit the database.
 */
#include "platform/at_rest_key.h"
#include "platform/key_value_store.h"
#include "read_only_folder.h"

#include <QtTest>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// Gives an empty array when the file can't be opened, so a check that some bytes are absent needs
// a separate check that anything was read.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives 0 when stat fails, so a missing file fails a comparison with 0600 instead of passing
// unnoticed.
mode_t modeOf(const QString &path)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type bits; a regular file with mode 0100600 comes out as 0600.
    return st.st_mode & 0777;
}

} // namespace

class TestKeyValueStore : public QObject
{
    Q_OBJECT

private slots:
    void textAndIntegerValues_data();
    void textAndIntegerValues();
    void valuesSurviveReopen();
    void missingAndOtherKind();
    void anotherKeyCannotRead();
    void valuesAreBoundToTheirKey();
    void filesAreOwnerOnlyAndSealed();
    void clearLeavesNoTrace();
    void keyFileIsReusedAndNeverReplaced();
    void readOnlyFolderOpensForReading();
    void damagedFileIsNotOpenedReadOnly();

private:
    // Shared by the tests that don't make their own folder. Each of them uses a different database
    // name, but the rows of textAndIntegerValues all reopen values.db and overwrite the same two
    // entries.
    QTemporaryDir m_dir;
};

void TestKeyValueStore::textAndIntegerValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("ascii") << "hello";
    QTest::newRow("chinese") << "所有本地数据已被删除";
    // The explicit length of 3 is needed, because without it the conversion would stop at the NUL
    // and leave just "a".
    QTest::newRow("nul inside") << QString::fromUtf16(u"a\0b", 3);
    QTest::newRow("large") << QString(300000, u'x');
}

void TestKeyValueStore::textAndIntegerValues()
{
    QFETCH(QString, text);
    KeyValueStore store;
    QString error;
    QVERIFY2(store.open(m_dir.filePath("values.db"), &error), qPrintable(error));
    QVERIFY(store.setText("t", text));
    // Comparing with an optional keeps a stored empty text distinct from a missing entry.
    QCOMPARE(store.text("t"), std::optional<QString>(text));
    QVERIFY(store.setInteger("n", -7));
    QCOMPARE(store.integer("n"), std::optional<qint64>(-7));
    // This is 2^53 + 1, the first positive integer a double can't hold. A detour through floating
    // point would give back 9007199254740992.
    QVERIFY(store.setInteger("n", Q_INT64_C(9007199254740993)));
    QCOMPARE(store.integer("n"), std::optional<qint64>(Q_INT64_C(9007199254740993)));
}

void TestKeyValueStore::valuesSurviveReopen()
{
    const QString path = m_dir.filePath("reopen.db");
    {
        // The inner scope destroys this store before the next one opens the path, so the values
        // below have to come from disk.
        KeyValueStore store;
        QVERIFY(store.open(path));
        QVERIFY(store.setText("a", "first"));
        QVERIFY(store.setText("a", "second"));
        QVERIFY(store.setInteger("b", 3));
        QVERIFY(store.setText("gone", "x"));
        QVERIFY(store.remove("gone"));
    }
    KeyValueStore store;
    QVERIFY(store.open(path));
    QCOMPARE(store.text("a"), std::optional<QString>("second"));
    QCOMPARE(store.integer("b"), std::optional<qint64>(3));
    QVERIFY(!store.contains("gone"));
    // The list comparison depends on order as well as content, so a leftover "gone" or a changed
    // order fails here.
    QCOMPARE(store.keys(), QStringList({"a", "b"}));
}

void TestKeyValueStore::missingAndOtherKind()
{
    KeyValueStore store;
    QVERIFY(store.open(m_dir.filePath("kinds.db")));
    QByteArray out;
    QCOMPARE(store.readTextUtf8("nothing", &out), KeyValueStore::Status::Missing);
    QVERIFY(!store.integer("nothing"));
    QVERIFY(store.setInteger("i", 1));
    QVERIFY(store.setText("t", "1"));
    // Kinds are not converted into each other: the integer 1 has no text form, and the text "1" is
    // not parsed as a number.
    QVERIFY(!store.text("i"));
    QVERIFY(!store.integer("t"));
}

void TestKeyValueStore::anotherKeyCannotRead()
{
    const QString path = m_dir.filePath("otherkey.db");
    {
        KeyValueStore store;
        QVERIFY(store.open(path, QByteArray(32, 'A')));
        QVERIFY(store.setText("secret", "value"));
        QVERIFY(store.setInteger("counter", 5));
    }
    KeyValueStore store;
    // Opening with a different key succeeds. The mismatch shows up when a sealed value is read, as
    // Unreadable rather than Missing.
    QVERIFY(store.open(path, QByteArray(32, 'B')));
    QByteArray out;
    QCOMPARE(store.readTextUtf8("secret", &out), KeyValueStore::Status::Unreadable);
    QVERIFY(out.isEmpty());
    // rawValue hands back the stored bytes without opening them, so the entry is still there even
    // though its text can't be read.
    QVERIFY(!store.rawValue("secret").isEmpty());
    // Integers are not sealed, which is why the counter reads back under the other key.
    QCOMPARE(store.integer("counter"), std::optional<qint64>(5));
}

// A sealed value moved under another key name, or altered by one bit, must
// not open.
void TestKeyValueStore::valuesAreBoundToTheirKey()
{
    const QString path = m_dir.filePath("bound.db");
    KeyValueStore store;
    QVERIFY(store.open(path, QByteArray(32, 'K')));
    QVERIFY(store.setText("syn_pwd_key", "pw"));
    QVERIFY(store.setText("login_token_key", "token"));
    QVERIFY(store.setText("configs_key", "{}"));
    QVERIFY(store.setText("plain", "x"));
    // The store lets go of the file before a second SQLite connection edits it, and the reopening
    // below reads the edited rows afresh.
    store.close();

    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // Both values were sealed under the same key, so the copied one can be refused just because it
    // is bound to the name it was sealed for. The last statement puts unsealed text into a row
    // that held a sealed value.
    const char *swap = "UPDATE kv SET value=(SELECT value FROM kv WHERE key='syn_pwd_key') "
                       "WHERE key='login_token_key';"
                       "UPDATE kv SET value='{}' WHERE key='plain';";
    QCOMPARE(sqlite3_exec(db, swap, nullptr, nullptr, nullptr), SQLITE_OK);
    // Flip one bit of the sealed settings.
    sqlite3_stmt *read = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key='configs_key'", -1, &read, nullptr);
    QCOMPARE(sqlite3_step(read), SQLITE_ROW);
    // Copies the blob at once, since SQLite's pointer is no longer valid after the statement is
    // finalized.
    QByteArray sealed(static_cast<const char *>(sqlite3_column_blob(read, 0)),
                      sqlite3_column_bytes(read, 0));
    sqlite3_finalize(read);
    // XOR with 1 flips the lowest bit. Index 20 must lie inside the blob, which holds because the
    // sealed form is longer than the two characters of "{}".
    sealed[20] = char(sealed[20] ^ 1);
    sqlite3_stmt *write = nullptr;
    sqlite3_prepare_v2(db, "UPDATE kv SET value=?1 WHERE key='configs_key'", -1, &write, nullptr);
    sqlite3_bind_blob(write, 1, sealed.constData(), int(sealed.size()), SQLITE_TRANSIENT);
    QCOMPARE(sqlite3_step(write), SQLITE_DONE);
    sqlite3_finalize(write);
    sqlite3_close(db);

    QVERIFY(store.open(path, QByteArray(32, 'K')));
    // The untouched entry still opens, so the failures below come from the edits and not from the
    // key or the reopening.
    QCOMPARE(store.text("syn_pwd_key"), std::optional<QString>("pw"));
    QByteArray out;
    QCOMPARE(store.readTextUtf8("login_token_key", &out), KeyValueStore::Status::Unreadable);
    QCOMPARE(store.readTextUtf8("configs_key", &out), KeyValueStore::Status::Unreadable);
    // A plain value slipped into the file is not taken as ours either.
    QCOMPARE(store.readTextUtf8("plain", &out), KeyValueStore::Status::Unreadable);
}

void TestKeyValueStore::filesAreOwnerOnlyAndSealed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("modes.db");
    KeyValueStore store;
    QVERIFY(store.open(path));
    const QString secret = "correct horse battery staple 秘密";
    QVERIFY(store.setText("password", secret));
    QCOMPARE(modeOf(path), mode_t(0600));
    // These side files belong to SQLite's write-ahead mode and are normally removed when the last
    // connection closes, so their modes are checked while the store is open.
    QCOMPARE(modeOf(path + "-wal"), mode_t(0600));
    QCOMPARE(modeOf(path + "-shm"), mode_t(0600));
    QCOMPARE(modeOf(AtRestKey::filePath(dir.path())), mode_t(0600));
    QCOMPARE(fileBytes(AtRestKey::filePath(dir.path())).size(), AtRestKey::kSize);
    // Recent writes can sit in the write-ahead log before they reach the main file, so both are
    // searched.
    const QByteArray all = fileBytes(path) + fileBytes(path + "-wal");
    QVERIFY(!all.isEmpty());
    QVERIFY(!all.contains(secret.toUtf8()));
    QVERIFY(!all.contains("correct horse"));
    QVERIFY(all.contains("password")); // the key name itself is not secret
}

void TestKeyValueStore::clearLeavesNoTrace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clear.db");
    KeyValueStore store;
    QVERIFY(store.open(path));
    QVERIFY(store.setText("hosts", QString(100000, u'h')));
    QVERIFY(store.setInteger("syc_version_key", 4));
    // Taken before clear() as a fingerprint of the sealed value. It is kept short because SQLite
    // splits a value this large over many pages, so the whole of it would not appear as one run in
    // the file.
    const QByteArray sealed = store.rawValue("hosts").mid(13, 64);
    QVERIFY(store.clear());
    QVERIFY(store.keys().isEmpty());
    QVERIFY(!store.integer("syc_version_key"));
    const QByteArray all = fileBytes(path) + fileBytes(path + "-wal");
    QVERIFY(!all.contains(sealed));
    QVERIFY(!all.contains("syc_version_key"));
    // Still usable afterwards.
    QVERIFY(store.setText("a", "b"));
    QCOMPARE(store.text("a"), std::optional<QString>("b"));
}

void TestKeyValueStore::keyFileIsReusedAndNeverReplaced()
{
    QTemporaryDir dir;
    QString error;
    const QByteArray first = AtRestKey::loadOrCreate(dir.path(), &error);
    QCOMPARE(first.size(), AtRestKey::kSize);
    QCOMPARE(AtRestKey::loadOrCreate(dir.path()), first);

    // Five bytes stand in for a key of kSize bytes, imitating a damaged key file.
    QFile damaged(AtRestKey::filePath(dir.path()));
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("short");
    damaged.close();
    QVERIFY(AtRestKey::loadOrCreate(dir.path(), &error).isEmpty());
    QVERIFY(!error.isEmpty());
    // The damaged file must stay as it is. A fresh key in its place would leave every text sealed
    // under the old one unreadable.
    QCOMPARE(fileBytes(AtRestKey::filePath(dir.path())), QByteArray("short"));
    KeyValueStore store;
    QVERIFY(!store.open(dir.filePath("x.db"), &error));
}

// Where nothing may be written, the store still reads; every write fails at
// once and leaves the files as they were.
void TestKeyValueStore::readOnlyFolderOpensForReading()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kv.db");
    {
        KeyValueStore box;
        QVERIFY(box.open(path));
        QVERIFY(box.setText("name", "kept"));
        QVERIFY(box.setInteger("count", 7));
    }
    const QByteArray before = fileBytes(path);
    // Declared after dir, so it is destroyed before dir removes the folder. The snapshot above is
    // taken once the first store has closed, when its writes are finished.
    ReadOnlyFolder readOnly(dir.path());
    QVERIFY(readOnly.holds());
    KeyValueStore box;
    QString error;
    QVERIFY2(box.open(path, &error), qPrintable(error));
    QVERIFY(box.isReadOnly());
    QCOMPARE(box.text("name"), std::optional<QString>("kept"));
    QCOMPARE(box.integer("count"), std::optional<qint64>(7));
    QVERIFY(!box.setText("name", "changed", &error));
    QVERIFY(error.contains("read-only"));
    QVERIFY(!box.setInteger("count", 8));
    QVERIFY(!box.remove("name"));
    QVERIFY(!box.clear());
    QCOMPARE(box.text("name"), std::optional<QString>("kept"));
    box.close();
    QCOMPARE(fileBytes(path), before);
}

// A file that is not a store is reported, not opened read-only as if the
// folder were the trouble.
void TestKeyValueStore::damagedFileIsNotOpenedReadOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kv.db");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content matters: SQLite accepts an empty file as a new database, but a file without
        // its header is reported as "file is not a database".
        QVERIFY(file.write(QByteArray(70000, 'x')) == 70000);
    }
    KeyValueStore box;
    QString error;
    QVERIFY(!box.open(path, &error));
    QVERIFY(!box.isOpen());
    QVERIFY(!box.isReadOnly());
    QVERIFY2(error.contains("not a database"), qPrintable(error));
}

// Runs without a GUI. The include after it is needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestKeyValueStore)
#include "test_key_value_store.moc"
