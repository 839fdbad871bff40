// The storage interface against every backend: the same cases, run once for
// SQLite and once for PostgreSQL.

#include "storage.h"
#include "test_databases.h"

#include <QtTest>
#include <atomic>
#include <future>
#include <random>
#include <sqlite3.h>
#include <thread>

// QtTest calls init() before and cleanup() after each test function and data row, so a case starts
// with a new TestDatabase and an opened, migrated Storage and shares no rows with its neighbours.
// The cases talk to the backend through the Storage interface; the two that need a foreign write
// lock also open the SQLite file directly. Times are plain numbers passed in by the caller, which
// lets the expiry and window cases run without waiting.
class TestServerStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void migrationRunsOnceAndReopens();
    void findsUsersByNameOrEmail_data();
    void findsUsersByNameOrEmail();
    void refusesTakenNameOrEmail();
    void tokensExpireAndEndWithNewPassword();
    void offerKeepsTheHigherVersion_data();
    void offerKeepsTheHigherVersion();
    void deletionLeavesTombstone();
    void recordsBelongToTheirUser();
    void removingUserRemovesItsRecords();
    void concurrentOffersKeepTheHighestVersion();
    void readsDoNotWaitForAWriteInProgress();
    void uploadsWrittenTogetherFailAlone();
    void startsAreCountedPerPlatform();
    void racingUploadsStayWithinTheQuota();
    void loginFailuresAreCountedThreeWays();

private:
    // Gives the new user's id, or -1 when the insert was refused, so callers can check for a value
    // above 0.
    std::int64_t addUser(const std::string &name);

    // Declared before m_storage so that, if the members are destroyed while still set, the storage
    // goes first, the same order cleanup() uses.
    std::unique_ptr<TestDatabase> m_database;
    std::unique_ptr<Storage> m_storage;
};

// These are global rows: QtTest runs every test function once for each of them, multiplied by the
// function's own data rows. A test that depends on the backend reads it with QFETCH_GLOBAL.
void TestServerStorage::initTestCase_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgres") << "postgres";
}

void TestServerStorage::init()
{
    QFETCH_GLOBAL(QString, backend);
    m_database = std::make_unique<TestDatabase>();
    QString why;
    // A backend that cannot be set up normally skips the test with the reason. When
    // postgresRequired() says so it fails instead, so a run that must cover PostgreSQL cannot pass
    // by skipping it. Both macros return from init(), leaving m_storage null.
    if (!m_database->create(backend, &why)) {
        if (TestDatabase::postgresRequired())
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    m_storage = openStorage(m_database->uri());
    // The test bodies rely on the schema being in place; none of them migrates first.
    m_storage->migrate();
}

void TestServerStorage::cleanup()
{
    // The storage holds the database open, so it goes before the database it was opened on.
    // Resetting a null pointer does nothing, which covers an init() that stopped early.
    m_storage.reset();
    m_database.reset();
}

std::int64_t TestServerStorage::addUser(const std::string &name)
{
    const UserInsert result = m_storage->addUser(name, name + "@example.org", "hash-of-" + name, 1);
    if (result != UserInsert::Created)
        return -1;
    // The insert just succeeded, so the lookup is dereferenced without a check.
    return m_storage->findUser(name)->id;
}

void TestServerStorage::migrationRunsOnceAndReopens()
{
    const std::int64_t alice = addUser("alice");
    QVERIFY(alice > 0);
    // init() has already migrated this database, so this is the second run. It must neither fail
    // nor lose alice.
    m_storage->migrate();
    // The expected number is the current schema version; a new migration step has to raise it here
    // and below.
    QCOMPARE(m_storage->schemaVersion(), 3);
    // A second server process opening the same database finds it as left.
    auto again = openStorage(m_database->uri());
    // The first storage is still open at this point, so the migration also has to cope with
    // another user of the same database.
    again->migrate();
    QCOMPARE(again->schemaVersion(), 3);
    QVERIFY(again->findUser("alice").has_value());
}

void TestServerStorage::findsUsersByNameOrEmail_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("found");
    QTest::newRow("name") << "alice" << true;
    QTest::newRow("name in other case") << "ALICE" << true;
    QTest::newRow("e-mail") << "alice@example.org" << true;
    QTest::newRow("e-mail in other case") << "Alice@Example.ORG" << true;
    QTest::newRow("other name") << "bob" << false;
    // A lookup has to match the whole name or address; "ali" is only the beginning of "alice".
    QTest::newRow("prefix") << "ali" << false;
    // Under a LIKE comparison "%" would match alice, so this row fails if the lookup treats its
    // input as a pattern.
    QTest::newRow("SQL pattern") << "%" << false;
    // Pasted into the SQL text, the quote would close the literal and the OR would hold for every
    // row. Passed as a value, it is just a name nobody has.
    QTest::newRow("quote") << "alice' OR '1'='1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestServerStorage::findsUsersByNameOrEmail()
{
    QFETCH(QString, login);
    QFETCH(bool, found);
    QVERIFY(addUser("alice") > 0);
    const auto user = m_storage->findUser(login.toStdString());
    QCOMPARE(user.has_value(), found);
    // The fields are compared only for rows that expect a user. A wrong has_value() has already
    // left the function through QCOMPARE, so the empty optional is never dereferenced.
    if (found) {
        QCOMPARE(user->name, std::string("alice"));
        QCOMPARE(user->email, std::string("alice@example.org"));
        QCOMPARE(user->passwordHash, std::string("hash-of-alice"));
    }
}

void TestServerStorage::refusesTakenNameOrEmail()
{
    QVERIFY(addUser("alice") > 0);
    // The e-mail is free here, so only the name, differing from the stored one in case alone, can
    // cause the refusal.
    QCOMPARE(m_storage->addUser("Alice", "other@example.org", "h", 1), UserInsert::NameTaken);
    // Now the name is free and the e-mail clashes, again only when case is ignored.
    QCOMPARE(m_storage->addUser("carol", "ALICE@example.org", "h", 1), UserInsert::EmailTaken);
    // Success here also shows that the refused insert above left no "carol" behind.
    QCOMPARE(m_storage->addUser("carol", "carol@example.org", "h", 1), UserInsert::Created);
}

void TestServerStorage::tokensExpireAndEndWithNewPassword()
{
    const std::int64_t alice = addUser("alice");
    m_storage->addToken(alice, "digest-1", 1000);
    m_storage->addToken(alice, "digest-2", 5000);
    // A token is valid while the given time is below its expiry: with expiry 1000 it has an owner
    // at 999 and none at 1000.
    QCOMPARE(m_storage->tokenOwner("digest-1", 999), std::optional<std::int64_t>(alice));
    QCOMPARE(m_storage->tokenOwner("digest-1", 1000), std::nullopt);
    QCOMPARE(m_storage->tokenOwner("unknown", 0), std::nullopt);
    m_storage->removeExpiredTokens(1000);
    // Asked at time 0 the token would still count as valid if its row existed, so an empty answer
    // proves the row was removed and not merely judged expired.
    QCOMPARE(m_storage->tokenOwner("digest-1", 0), std::nullopt);
    QCOMPARE(m_storage->tokenOwner("digest-2", 1000), std::optional<std::int64_t>(alice));

    // The name is matched without regard to case here too. Changing the password must also end the
    // user's sessions: digest-2 had an owner at time 1000 a moment ago and has none below.
    QVERIFY(m_storage->setPasswordHash("ALICE", "new-hash"));
    QCOMPARE(m_storage->findUser("alice")->passwordHash, std::string("new-hash"));
    QCOMPARE(m_storage->tokenOwner("digest-2", 1000), std::nullopt);
    QVERIFY(!m_storage->setPasswordHash("nobody", "x"));
}

// Each row describes what is stored, what is uploaded and what must be left. The stored record
// always has type 0 and content "stored", the upload has content "upload", so keptContent tells
// which side won. A live result is expected with status 1 and a tombstone with status -1.
void TestServerStorage::offerKeepsTheHigherVersion_data()
{
    QTest::addColumn<int>("storedVersion"); // -1: nothing stored
    QTest::addColumn<bool>("storedDeleted");
    QTest::addColumn<int>("uploadType");
    QTest::addColumn<int>("uploadVersion");
    QTest::addColumn<QString>("keptContent");
    QTest::addColumn<int>("keptVersion");
    QTest::addColumn<int>("keptStatus");
    QTest::addColumn<int>("keptType");

    QTest::newRow("new record") << -1 << false << 0 << 0 << "upload" << 0 << 1 << 0;
    QTest::newRow("higher wins") << 2 << false << 0 << 3 << "upload" << 3 << 1 << 0;
    // Versions need not follow one another; a jump from 2 to 900 is taken like a step of one.
    QTest::newRow("much higher wins") << 2 << false << 0 << 900 << "upload" << 900 << 1 << 0;
    // Only a strictly higher version replaces the record, so sending the same version again
    // changes nothing.
    QTest::newRow("tie keeps stored") << 2 << false << 0 << 2 << "stored" << 2 << 1 << 0;
    QTest::newRow("lower keeps stored") << 2 << false << 0 << 1 << "stored" << 2 << 1 << 0;
    // Version 9 would beat 2, but a record's type is fixed once stored, so an upload of type 3
    // loses to the stored type 0.
    QTest::newRow("other type keeps stored") << 2 << false << 3 << 9 << "stored" << 2 << 1 << 0;
    // A tombstone keeps its version and competes like a live record. A client that still holds
    // version 2 cannot bring the record back by uploading it again; that takes version 3, as in
    // the last row.
    QTest::newRow("tie with tombstone") << 2 << true << 0 << 2 << "" << 2 << -1 << 0;
    QTest::newRow("lower than tombstone") << 2 << true << 0 << 0 << "" << 2 << -1 << 0;
    QTest::newRow("higher revives") << 2 << true << 0 << 3 << "upload" << 3 << 1 << 0;
}

void TestServerStorage::offerKeepsTheHigherVersion()
{
    QFETCH(int, storedVersion);
    QFETCH(bool, storedDeleted);
    QFETCH(int, uploadType);
    QFETCH(int, uploadVersion);
    QFETCH(QString, keptContent);
    QFETCH(int, keptVersion);
    QFETCH(int, keptStatus);
    QFETCH(int, keptType);

    const std::int64_t alice = addUser("alice");
    const std::string id = "0b7c2f4e-2f4b-4d7e-9a51-3c0a7e6f1d22";
    // The seed goes through offer() as well, and a tombstone is made by storing first and deleting
    // afterwards. With -1 both steps are skipped and the upload meets an empty place.
    if (storedVersion >= 0) {
        m_storage->offer(alice, {id, 0, "stored", storedVersion, kLiveStatus}, 10);
        if (storedDeleted)
            QVERIFY(m_storage->markDeleted(alice, id, 11));
    }
    // The answer is the record that stands after the call, not the one uploaded: offering version
    // 1 against a stored 2 gives back "stored" with version 2.
    const SyncRecord kept =
        m_storage->offer(alice, {id, uploadType, "upload", uploadVersion, kLiveStatus}, 12);
    QCOMPARE(QString::fromStdString(kept.content), keptContent);
    QCOMPARE(kept.version, keptVersion);
    QCOMPARE(kept.status, keptStatus);
    QCOMPARE(kept.type, keptType);
    // What the offer answered is what a later read finds.
    const auto reread = m_storage->record(alice, id);
    QVERIFY(reread.has_value());
    QCOMPARE(reread->content, kept.content);
    QCOMPARE(reread->version, kept.version);
    QCOMPARE(reread->status, kept.status);
}

void TestServerStorage::deletionLeavesTombstone()
{
    const std::int64_t alice = addUser("alice");
    m_storage->offer(alice, {"rec-a", 2, "cipher-a", 4, kLiveStatus}, 1);
    m_storage->offer(alice, {"rec-b", 1, "cipher-b", 0, kLiveStatus}, 1);
    QCOMPARE(m_storage->liveRecordCount(), 2);

    // Returns true only when a live record was turned into a tombstone; a second deletion and an
    // unknown id both give false.
    QVERIFY(m_storage->markDeleted(alice, "rec-a", 2));
    QVERIFY(!m_storage->markDeleted(alice, "rec-a", 3)); // already deleted
    QVERIFY(!m_storage->markDeleted(alice, "never-stored", 3));

    const auto entries = m_storage->syncEntries(alice);
    QCOMPARE(entries.size(), std::size_t(2));
    // Upload order and id order both put rec-a first, so the fixed indexes hold for either.
    QCOMPARE(entries[0].id, std::string("rec-a"));
    QCOMPARE(entries[0].type, 2);
    QCOMPARE(entries[0].status, kDeletedStatus);
    QCOMPARE(entries[1].id, std::string("rec-b"));
    QCOMPARE(entries[1].status, kLiveStatus);
    // The cipher text of a deleted record is not kept.
    const auto tombstone = m_storage->record(alice, "rec-a");
    QCOMPARE(tombstone->content, std::string());
    // Deleting does not raise the version: it stays 4, so a later upload needs at least 5 to
    // revive the record.
    QCOMPARE(tombstone->version, 4);
    QCOMPARE(m_storage->liveRecordCount(), 1);
}

void TestServerStorage::recordsBelongToTheirUser()
{
    const std::int64_t alice = addUser("alice");
    const std::int64_t bob = addUser("bob");
    // Alice's version is higher on purpose. If records were looked up by id alone, her 5 would
    // beat Bob's 1 and he would be handed her content.
    m_storage->offer(alice, {"shared-id", 0, "alice's", 5, kLiveStatus}, 1);
    // Bob's upload under the same id is his own record, whatever its version.
    const SyncRecord bobs = m_storage->offer(bob, {"shared-id", 0, "bob's", 1, kLiveStatus}, 1);
    QCOMPARE(bobs.content, std::string("bob's"));
    QCOMPARE(bobs.version, 1);
    // The deletion must be limited to its user as well; the checks below find alice's record still
    // live.
    QVERIFY(m_storage->markDeleted(bob, "shared-id", 2));

    const auto alices = m_storage->record(alice, "shared-id");
    QCOMPARE(alices->content, std::string("alice's"));
    QCOMPARE(alices->status, kLiveStatus);
    QCOMPARE(m_storage->syncEntries(alice).size(), std::size_t(1));
    QCOMPARE(m_storage->syncEntries(alice)[0].status, kLiveStatus);
    QCOMPARE(m_storage->syncEntries(bob)[0].status, kDeletedStatus);
}

void TestServerStorage::removingUserRemovesItsRecords()
{
    const std::int64_t alice = addUser("alice");
    const std::int64_t bob = addUser("bob");
    m_storage->offer(alice, {"a1", 0, "x", 1, kLiveStatus}, 1);
    m_storage->offer(bob, {"b1", 0, "y", 1, kLiveStatus}, 1);
    m_storage->addToken(alice, "alice-digest", 100);
    QVERIFY(m_storage->removeUser("alice"));
    QVERIFY(!m_storage->removeUser("alice"));
    QCOMPARE(m_storage->findUser("alice"), std::nullopt);
    QCOMPARE(m_storage->tokenOwner("alice-digest", 0), std::nullopt);
    // The old id is still used for the query, which shows that the records themselves are gone and
    // not just the user row.
    QCOMPARE(m_storage->syncEntries(alice).size(), std::size_t(0));
    // The live count spans all users, so the one left is Bob's.
    QCOMPARE(m_storage->liveRecordCount(), 1);
    QCOMPARE(m_storage->record(bob, "b1")->content, std::string("y"));
}

void TestServerStorage::concurrentOffersKeepTheHighestVersion()
{
    const std::int64_t alice = addUser("alice");
    constexpr int kRecords = 5;
    constexpr int kThreads = 8;
    constexpr int kVersionsPerThread = 25;
    // Each thread uploads its own versions of every record in a shuffled
    // order, so every pair of threads races on every record.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<int, int>> work;
            for (int r = 0; r < kRecords; ++r) {
                for (int v = 0; v < kVersionsPerThread; ++v)
                    work.emplace_back(r, v * kThreads + t);
            }
            // Seeding with the thread number gives each thread a different order that is the same
            // on every run; only the scheduling varies.
            std::shuffle(work.begin(), work.end(), std::mt19937(t));
            for (const auto &[r, v] : work) {
                try {
                    const std::string id = "rec-" + std::to_string(r);
                    const SyncRecord kept = m_storage->offer(
                        alice, {id, 0, "v" + std::to_string(v), v, kLiveStatus}, 1);
                    // The answer never goes below what was just offered.
                    if (kept.version < v)
                        ++failures;
                } catch (const StorageError &) {
                    // An exception leaving a thread function would end the whole program through
                    // std::terminate, so a StorageError is counted here and compared on the main
                    // thread.
                    ++failures;
                }
            }
        });
    }
    // The threads use locals by reference, so they must be joined before the results are read and
    // before the function returns.
    for (auto &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    // 24 * 8 + 7 = 199, the last version of the last thread. The content is compared too, so a
    // version stored with another upload's content would be noticed.
    const int highest = (kVersionsPerThread - 1) * kThreads + (kThreads - 1);
    for (int r = 0; r < kRecords; ++r) {
        const auto stored = m_storage->record(alice, "rec-" + std::to_string(r));
        QCOMPARE(stored->version, highest);
        QCOMPARE(stored->content, "v" + std::to_string(highest));
    }
}

// Token checks, version checks and downloads go on while an upload waits
// for the database's write lock (here held by another process's
// transaction; in service, another upload's fsync).
void TestServerStorage::readsDoNotWaitForAWriteInProgress()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend != "sqlite")
        QSKIP("PostgreSQL serves each request on a connection of its own");
    const std::int64_t alice = addUser("alice");
    m_storage->addToken(alice, "token-hash", 1000);
    m_storage->offer(alice, {"kept", 0, "old", 1, kLiveStatus}, 1);

    const std::string path = m_database->uri().substr(std::string("sqlite://").size());
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would wait for the
    // first write. Other connections can still read while it is held.
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    auto upload = std::async(std::launch::async, [&] {
        return m_storage->offer(alice, {"new", 0, "content", 1, kLiveStatus}, 2);
    });
    // Let the upload take the storage's writer and start waiting for the lock.
    QCOMPARE(upload.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The reads run on their own thread, so if they block the wait below runs out and the test can
    // still release the lock.
    auto reads = std::async(std::launch::async, [&] {
        const auto owner = m_storage->tokenOwner("token-hash", 10);
        const auto record = m_storage->record(alice, "kept");
        // The record "new" must not be visible yet, because its upload has not been committed.
        return owner == alice && record && record->content == "old" &&
               !m_storage->record(alice, "new");
    });
    // Both outcomes are only noted here and checked after the rollback. A failing QVERIFY would
    // return with the lock still held, and the futures of std::async wait in their destructors for
    // their tasks to end.
    const bool readsAnswered = reads.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    // Sampled before the rollback, since afterwards the upload may finish at any moment.
    const bool uploadStillWaiting =
        upload.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    QVERIFY2(readsAnswered, "the reads waited for the upload");
    QVERIFY(reads.get());
    QVERIFY(uploadStillWaiting);
    QCOMPARE(upload.get().version, 1);
    QCOMPARE(m_storage->record(alice, "new")->content, std::string("content"));
}

// Uploads that queue behind a write in progress are written together; one
// that fails (here: its user does not exist) fails alone.
void TestServerStorage::uploadsWrittenTogetherFailAlone()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend != "sqlite")
        QSKIP("PostgreSQL writes each upload in a transaction of its own");
    const std::int64_t alice = addUser("alice");
    const std::string path = m_database->uri().substr(std::string("sqlite://").size());
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // Starts one upload on its own thread and yields the kept version, or -1 on a StorageError.
    // User and id are captured by value because the task outlives this call and its arguments.
    auto offer = [&](std::int64_t user, const std::string &id) {
        return std::async(std::launch::async, [this, user, id] {
            try {
                return m_storage->offer(user, {id, 0, "c-" + id, 3, kLiveStatus}, 1).version;
            } catch (const StorageError &) {
                return std::int64_t(-1);
            }
        });
    };
    // The first waits for the lock; the others queue behind it.
    auto first = offer(alice, "first");
    QCOMPARE(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    std::vector<std::future<std::int64_t>> queued;
    queued.push_back(offer(alice, "a"));
    // No user has this id, so this upload has to fail; it sits between two good ones to show that
    // neither neighbour is lost with it.
    queued.push_back(offer(alice + 1000, "nobody's"));
    queued.push_back(offer(alice, "b"));
    // The last upload still waiting after 200 ms shows that the lock is holding the queue back;
    // only then is it released.
    QCOMPARE(queued.back().wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    QCOMPARE(first.get(), 3);
    QCOMPARE(queued[0].get(), 3);
    // The -1 comes from the catch in the lambda above; the other three report the version 3 they
    // offered.
    QCOMPARE(queued[1].get(), -1);
    QCOMPARE(queued[2].get(), 3);
    for (const char *id : {"first", "a", "b"})
        QCOMPARE(m_storage->record(alice, id)->content, std::string("c-") + id);
    QVERIFY(!m_storage->record(alice + 1000, "nobody's"));
}

void TestServerStorage::startsAreCountedPerPlatform()
{
    QVERIFY(m_storage->startCounts().empty());
    m_storage->countStart(4);
    m_storage->countStart(0);
    m_storage->countStart(4);
    // Another process on the same database adds to the same counters.
    auto other = openStorage(m_database->uri());
    other->countStart(4);
    // Platform 4 was counted twice here and once through the other storage, platform 0 once. The
    // pairs are expected in ascending platform order, although 4 was counted first.
    const std::vector<std::pair<int, std::int64_t>> expected = {{0, 1}, {4, 3}};
    QCOMPARE(m_storage->startCounts(), expected);
}

// Uploads of new records racing from many threads: however they interleave,
// the account never holds more than its quota, and the sizes kept beside the
// records add up to what is stored.
void TestServerStorage::racingUploadsStayWithinTheQuota()
{
    const std::int64_t alice = addUser("alice");
    constexpr int kThreads = 8;
    constexpr int kPerThread = 6;
    // The first number limits the records, the second their bytes. A 0 means no limit: ten records
    // of 7 bytes pass with a byte limit of 0.
    const RecordQuota quota{10, 0};
    std::atomic<int> kept{0};
    std::atomic<int> refused{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Thread and index make every id unique, so each upload would add a record and
                // none merely replaces one.
                const std::string id = "q-" + std::to_string(t) + "-" + std::to_string(i);
                try {
                    m_storage->offer(alice, {id, 0, "content", 1, kLiveStatus}, 1, quota);
                    ++kept;
                } catch (const QuotaExceeded &) {
                    // This handler comes first, so a refusal for quota is never counted as a
                    // failure.
                    ++refused;
                } catch (const StorageError &) {
                    ++failures;
                }
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(kept.load(), 10);
    // 8 * 6 = 48 attempts, 10 kept, leaving 38 refused. An upload lost without an exception would
    // push the kept count above 10.
    QCOMPARE(refused.load(), kThreads * kPerThread - 10);
    QCOMPARE(int(m_storage->syncEntries(alice).size()), 10);
    // The bytes limit reads the same sizes: 10 records of 7 bytes.
    QVERIFY_THROWS_EXCEPTION(
        QuotaExceeded, m_storage->offer(alice, {"q-more", 0, "x", 1, kLiveStatus}, 1, {0, 70}));
    // 70 bytes are stored and this adds one. 71 is over a limit of 70 but exactly meets 71, so
    // reaching the limit is allowed.
    m_storage->offer(alice, {"q-more", 0, "x", 1, kLiveStatus}, 1, {0, 71});
}

void TestServerStorage::loginFailuresAreCountedThreeWays()
{
    // The arguments are the account, the address, the time of the failure and a cutoff; earlier
    // failures are dropped as the new one is recorded. With a cutoff of 0 nothing is dropped yet.
    m_storage->addLoginFailure("user:1", "10.0.0.1", 100, 0);
    m_storage->addLoginFailure("user:1", "10.0.0.2", 110, 0);
    m_storage->addLoginFailure("name:x", "10.0.0.1", 120, 0);
    const LoginFailures seen = m_storage->loginFailures("user:1", "10.0.0.1", 50);
    // The pair list needs account and address to match, the account list takes any address and the
    // address list any account. Only the failure at 100 has both user:1 and 10.0.0.1.
    QCOMPARE(seen.pair, (std::vector<std::int64_t>{100}));
    // The extra parentheses are needed: without them the preprocessor would split the braced list
    // at its comma into two macro arguments.
    QCOMPARE(seen.account, (std::vector<std::int64_t>{100, 110}));
    QCOMPARE(seen.address, (std::vector<std::int64_t>{100, 120}));
    // Only the window counts, and recording forgets what left it.
    QCOMPARE(m_storage->loginFailures("user:1", "10.0.0.1", 105).account,
             (std::vector<std::int64_t>{110}));
    // The cutoff 115 removes the failures at 100 and 110, although they belong to another account,
    // and keeps the one at 120.
    m_storage->addLoginFailure("user:2", "10.0.0.3", 200, 115);
    QCOMPARE(m_storage->loginFailures("user:1", "10.0.0.1", 0).account,
             (std::vector<std::int64_t>{}));
    QCOMPARE(m_storage->loginFailures("name:x", "10.0.0.1", 0).pair,
             (std::vector<std::int64_t>{120}));
    m_storage->clearLoginFailures("name:x", "10.0.0.1");
    // The failure at 100 went with the cutoff and the one at 120 was cleared just now, so the
    // address has none left.
    QVERIFY(m_storage->loginFailures("name:x", "10.0.0.1", 0).address.empty());
    // Returns how many failures were removed: the one at 200, then none.
    QCOMPARE(m_storage->clearAccountLoginFailures("user:2"), 1);
    QCOMPARE(m_storage->clearAccountLoginFailures("user:2"), 0);
}

// Builds a main() without a GUI. The moc include after it is needed because a Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerStorage)
#include "tst_server_storage.moc"
