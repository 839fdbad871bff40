/*
 * Checks how the at-rest key is protected when a master password has to stand in for the keyring.
 * The folder cases unlock a temporary folder with scripted answers, then look at the result, the
 * questions recorded and the files on disk. Unlocked keys are held in the process by folder, so a
 * case that needs a fresh start either forgets the key or works on a copy at another path. The
 * last case starts the program itself and passes the password through its standard input.
 */
#include "key_folder_checks.h"
#include "platform/at_rest_key.h"
#include "platform/at_rest_key_info.h"
#include "platform/at_rest_key_unlock.h"
#include "platform/key_value_store.h"
#include "test_prompt.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QtTest>

using Unlock = AtRestKeyUnlock;
using namespace std::chrono_literals;

namespace {

const QString kSecret = QStringLiteral("hunter2-host-password");
// Holds a non-ASCII letter, so the UTF-8 bytes searched for on disk and written to the program
// differ from the Latin-1 ones.
const QString kPassword = QStringLiteral("täglich Brot 42");

// Blocks until the unlock coroutine ends while events keep running, so the waits between tries are
// real time; a small base keeps a case short.
Unlock::Result unlock(const QString &folder, const std::shared_ptr<CannedPasswords> &canned,
                      std::chrono::milliseconds base = 1000ms, bool allowKeyFile = false)
{
    Unlock::Options options;
    options.prompt = CannedPasswords::prompt(canned);
    options.baseDelay = base;
    options.allowKeyFile = allowKeyFile;
    return QCoro::waitFor(Unlock::unlock(folder, options));
}

// An empty list declines the very first question, which is how the cases below quit an unlock.
std::shared_ptr<CannedPasswords> answering(QStringList answers)
{
    auto canned = std::make_shared<CannedPasswords>();
    canned->answers = std::move(answers);
    return canned;
}

QString storePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("kestrun.db"));
}

// In a folder that was never unlocked, opening the store also leaves a plain key file beside it.
// The cases about old key files start from that state, so there this must run before unlock().
bool storeSecret(const QString &folder)
{
    KeyValueStore box;
    return box.open(storePath(folder)) && box.setText(QStringLiteral("hosts"), kSecret);
}

// The marker text tells a store that did not open from one that opened without the entry, which
// gives an empty string.
QString readSecret(const QString &folder)
{
    KeyValueStore box;
    if (!box.open(storePath(folder)))
        return QStringLiteral("(store did not open)");
    return box.text(QStringLiteral("hosts")).value_or(QString());
}

} // namespace

// Where no keyring answers (a bare X session, a server): the master password.
// This process's session bus is an address nobody listens on.
class TstAtRestMasterPassword : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_nowhere.isValid());
        // Kept in a member because the program started in the last case needs the same address in
        // its own environment.
        m_bus = "unix:path=" + QFile::encodeName(m_nowhere.filePath(QStringLiteral("no-bus")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
    }

    void delayGrowsWithEachWrongPassword_data()
    {
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("none yet") << 0 << 0;
        QTest::newRow("first") << 1 << 1000;
        QTest::newRow("second") << 2 << 2000;
        QTest::newRow("third") << 3 << 4000;
        // The wait doubles from the base and stops at 30 s: 12 refusals would otherwise give 1000
        // ms * 2^11, over half an hour.
        QTest::newRow("many") << 12 << 30000;
    }

    void delayGrowsWithEachWrongPassword()
    {
        QFETCH(int, refused);
        QFETCH(int, waitMs);
        QCOMPARE(Unlock::delayAfter(refused, 1000ms), std::chrono::milliseconds(waitMs));
    }

    void noKeyringAsksForANewMasterPassword()
    {
        QTemporaryDir dir;
        auto canned = answering({kPassword});
        const Unlock::Result result = unlock(dir.path(), canned);
        QCOMPARE(result.status, Unlock::Status::Unlocked);
        QCOMPARE(result.where, Unlock::Where::Password);
        QCOMPARE(canned->asked.size(), 1);
        QCOMPARE(canned->asked.at(0).kind, Unlock::PasswordRequest::Kind::Create);
        QCOMPARE(canned->asked.at(0).reason, Unlock::Reason::NoKeyring);
        QVERIFY(storeSecret(dir.path()));
        // Read while the folder is unlocked; the searches below need the actual key bytes to look
        // for.
        const QByteArray key = AtRestKey::unlocked(dir.path());
        QVERIFY(!QFile::exists(AtRestKey::filePath(dir.path())));
        QVERIFY(!folderHolds(dir.path(), key));
        QVERIFY(!folderHolds(dir.path(), kSecret.toUtf8()));
        QVERIFY(!folderHolds(dir.path(), kPassword.toUtf8()));

        // Copied elsewhere: nothing without the password, all with it.
        QTemporaryDir elsewhere;
        const QString copy = QDir(elsewhere.path()).filePath(QStringLiteral("copy"));
        QVERIFY(copyFolder(dir.path(), copy));
        // The copy has a path of its own, so the key unlocked for the first folder does not serve
        // it and only its files count.
        QCOMPARE(unlock(copy, answering({})).status, Unlock::Status::Cancelled);
        KeyValueStore box;
        QVERIFY(!box.open(storePath(copy)));
        // A failed open must not leave a new key behind: it could not read what the old one
        // sealed.
        QVERIFY(!QFile::exists(AtRestKey::filePath(copy)));
        QCOMPARE(unlock(copy, answering({kPassword})).status, Unlock::Status::Unlocked);
        QCOMPARE(readSecret(copy), kSecret);
    }

    void wrongPasswordsAreRefusedAndDelayed()
    {
        QTemporaryDir dir;
        QCOMPARE(unlock(dir.path(), answering({kPassword})).status, Unlock::Status::Unlocked);
        // Drops the key this process holds for the folder, which puts it back to where a new start
        // would be.
        AtRestKey::forgetUnlocked(dir.path());

        auto canned = answering({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QElapsedTimer clock;
        clock.start();
        // Three wrong answers and then a declined fourth question: the status is Cancelled, while
        // the message still tells of the last refusal. With a base of 300 ms the waits are 300,
        // 600 and 1200 ms.
        const Unlock::Result result = unlock(dir.path(), canned, 300ms);
        const qint64 total = clock.elapsed();
        QCOMPARE(result.status, Unlock::Status::Cancelled);
        QCOMPARE(result.refusedTries, 3);
        QCOMPARE(result.message, Unlock::kWrongPassword);
        QVERIFY(AtRestKey::unlocked(dir.path()).isEmpty());
        QCOMPARE(canned->asked.size(), 4);
        QCOMPARE(canned->asked.at(1).refusedTries, 1);
        // The wait comes with the question but is served after its answer. Question 1 therefore
        // carries 300 ms, and question 2 comes at least that much later.
        QCOMPARE(canned->asked.at(3).wait, 1200ms);
        // Each refusal held the next try back a little longer, even though
        // every answer came at once.
        QVERIFY2(canned->askedAtMs.at(2) - canned->askedAtMs.at(1) >= 300,
                 qPrintable(QString::number(canned->askedAtMs.at(2) - canned->askedAtMs.at(1))));
        QVERIFY(canned->askedAtMs.at(3) - canned->askedAtMs.at(2) >= 600);
        // Declining does not skip the last wait: its 1200 ms are served before the unlock returns,
        // 2100 ms in all at the least.
        QVERIFY(total >= 300 + 600 + 1200);
    }

    void oldKeyFileIsMovedUnderTheMasterPassword()
    {
        QTemporaryDir dir;
        QVERIFY(storeSecret(dir.path()));
        QVERIFY(QFile::exists(AtRestKey::filePath(dir.path())));
        const Unlock::Result result = unlock(dir.path(), answering({kPassword}));
        QCOMPARE(result.status, Unlock::Status::Unlocked);
        QVERIFY(result.migrated);
        QVERIFY(!QFile::exists(AtRestKey::filePath(dir.path())));
        // The entry was sealed before the move, so a fresh key in place of the old one would leave
        // it unreadable.
        QCOMPARE(readSecret(dir.path()), kSecret);
        // Without a keyring the master password cannot be taken away.
        QCOMPARE(QCoro::waitFor(Unlock::removeMasterPassword(dir.path())), Unlock::kKeyringSilent);
        // The refused removal must leave the folder as it was, still under its password.
        QCOMPARE(Unlock::where(dir.path()), Unlock::Where::Password);
    }

    // Refusing to set a password keeps the old key file: nothing was moved.
    void quittingTheFirstQuestionMovesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(storeSecret(dir.path()));
        QCOMPARE(unlock(dir.path(), answering({})).status, Unlock::Status::Cancelled);
        QVERIFY(QFile::exists(AtRestKey::filePath(dir.path())));
        QVERIFY(!AtRestKeyInfo::exists(dir.path()));
    }

    // The test harness's throw-away folders keep a key file, as before.
    void harnessFolderKeepsItsKeyFile()
    {
        QTemporaryDir dir;
        auto canned = answering({});
        const Unlock::Result result = unlock(dir.path(), canned, 1000ms, true);
        QCOMPARE(result.status, Unlock::Status::KeyFile);
        // The prompt would have declined, so the status alone could hide a question that was
        // asked; the record shows there was none.
        QVERIFY(canned->asked.isEmpty());
        QVERIFY(storeSecret(dir.path()));
        QVERIFY(QFile::exists(AtRestKey::filePath(dir.path())));
        QVERIFY(!AtRestKeyInfo::exists(dir.path()));
    }

    // The program itself, started by a script: the password on standard
    // input, never as an argument or in the environment.
    void scriptedStartReadsThePasswordFromStandardInput()
    {
        QTemporaryDir data;
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A user's start, not the harness's.
        env.remove(QStringLiteral("KESTRUN_LOOPBACK_ONLY"));
        env.insert(QStringLiteral("KESTRUN_DATA_DIR"), data.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(m_bus));
        env.insert(QStringLiteral("KESTRUN_API_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("KESTRUN_REPORT_DSN"), QString());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Descriptor 0 is standard input, so the argument names only where to read, not the
        // password.
        const QStringList arguments{QStringLiteral("--master-password-fd=0")};

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(KESTRUN_PROGRAM), arguments);
        QVERIFY(first.waitForStarted());
        first.write(kPassword.toUtf8() + "\n");
        first.closeWriteChannel();
        // The store file appearing shows that the start got past the unlock; the state check after
        // it shows that the program stayed up.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(storePath(data.path())), 15000);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(Unlock::where(data.path()), Unlock::Where::Password);
        QVERIFY(!QFile::exists(AtRestKey::filePath(data.path())));
        first.terminate();
        // The program must be gone before the next one starts on the same data folder.
        QVERIFY(first.waitForFinished(10000));

        QProcess wrong;
        wrong.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        wrong.start(QStringLiteral(KESTRUN_PROGRAM), arguments);
        QVERIFY(wrong.waitForStarted());
        wrong.write("not the password\n");
        // One line and then end of input: there is no second password to try, so the program has
        // to give up.
        wrong.closeWriteChannel();
        QVERIFY(wrong.waitForFinished(20000));
        // Tells a deliberate exit from a crash, for which the exit code below would mean nothing.
        QCOMPARE(wrong.exitStatus(), QProcess::NormalExit);
        QCOMPARE(wrong.exitCode(), 3);
        // Refused only after the wait a wrong password costs.
        QVERIFY(clock.elapsed() >= 1000);
        const QByteArray said = wrong.readAllStandardError();
        QVERIFY(!said.contains("not the password"));

        QProcess right;
        right.setProcessEnvironment(env);
        right.start(QStringLiteral(KESTRUN_PROGRAM), arguments);
        QVERIFY(right.waitForStarted());
        right.write(kPassword.toUtf8() + "\n");
        right.closeWriteChannel();
        // The store is already there from the first run, so its presence proves nothing now. Still
        // running after 2.5 s is the sign instead, since a refused password ends the program.
        QTest::qWait(2500);
        QVERIFY2(right.state() == QProcess::Running, right.readAllStandardError().constData());
        right.terminate();
        QVERIFY(right.waitForFinished(10000));
    }

private:
    QTemporaryDir m_nowhere;
    QByteArray m_bus;
};

// No widgets are made in this process; the program it starts brings its own offscreen platform.
QTEST_GUILESS_MAIN(TstAtRestMasterPassword)
#include "tst_at_rest_master_password.moc"
