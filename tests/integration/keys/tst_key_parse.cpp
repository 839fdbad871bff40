#include "core/host_storage.h"
#include "core/secure_item.h"
#include "session/my_term.h"
#include "ssh/ssh_key_pair.h"
#include "ssh_fixture.h"
#include "vt/terminal_model.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Enough bcrypt rounds that decrypting the key takes a noticeable part of a
// second or more (the reported freeze was 3,000 rounds, about 22 s).
constexpr int kRounds = 100;

// Ticks every 10 ms while alive and keeps the longest wait between two ticks:
// the event loop stalls exactly when that gap grows.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestGap = std::max(m_longestGap, m_sinceTick.restart());
            ++m_ticks;
        });
        m_sinceTick.start();
        m_timer.start();
    }
    qint64 longestGap() const { return std::max(m_longestGap, m_sinceTick.elapsed()); }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestGap = 0;
    int m_ticks = 0;
};

} // namespace

// Decrypting a pass-phrase-protected key runs its KDF on a pool thread: the
// window keeps turning and the key still comes out right.
class TestKeyParse : public QObject
{
    Q_OBJECT
private:
    SshFixture m_fixture;
    QTemporaryDir m_dir;
    QByteArray m_slowKey;    // the fixture's ed25519 key, re-encrypted with kRounds
    qint64 m_blockingMs = 0; // how long the parse takes when done in place

private slots:
    void initTestCase()
    {
        const QStringList missing = SshFixture::load(m_fixture);
        QVERIFY2(missing.isEmpty(),
                 qPrintable("sshd fixture not running; missing " + missing.join(", ")));
        QVERIFY(m_dir.isValid());
        qputenv("KESTRUN_DATA_DIR", m_dir.path().toUtf8());
        // Same key, so the fixture's sshd accepts it; only the rounds change.
        const QString path = m_dir.filePath("id_ed25519_slow");
        QVERIFY(QFile::copy(m_fixture.keyEd25519, path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QProcess keygen;
        keygen.start("ssh-keygen",
                     {"-q", "-p", "-a", QString::number(kRounds), "-P", m_fixture.ed25519Passphrase,
                      "-N", m_fixture.ed25519Passphrase, "-f", path});
        QVERIFY(keygen.waitForFinished(120000));
        QVERIFY2(keygen.exitCode() == 0, keygen.readAllStandardError().constData());
        m_slowKey = SshFixture::readFile(path);
        QVERIFY(m_slowKey.contains("BEGIN OPENSSH PRIVATE KEY"));

        QElapsedTimer clock;
        clock.start();
        const auto keys = SshKeyPair::parse(m_slowKey, m_fixture.ed25519Passphrase.toUtf8());
        m_blockingMs = clock.elapsed();
        QVERIFY(keys);
        // Below this the loop checks below could not tell a stall from noise.
        QVERIFY2(
            m_blockingMs >= 200,
            qPrintable(QStringLiteral("the key parsed in %1 ms; raise kRounds").arg(m_blockingMs)));
    }

    void parseOffThread_data()
    {
        QTest::addColumn<bool>("rightPassphrase");
        QTest::newRow("right pass phrase") << true;
        QTest::newRow("wrong pass phrase") << false;
    }

    void parseOffThread()
    {
        QFETCH(bool, rightPassphrase);
        const QByteArray passphrase =
            rightPassphrase ? m_fixture.ed25519Passphrase.toUtf8() : QByteArray("not it");
        LoopWatch watch;
        QElapsedTimer clock;
        clock.start();
        const auto keys = QCoro::waitFor(SshKeyPair::parseOffThread(m_slowKey, passphrase));
        const qint64 parseMs = clock.elapsed();
        QCOMPARE(bool(keys), rightPassphrase);
        if (rightPassphrase) {
            QCOMPARE(keys->size(), 1);
            QCOMPARE(keys->first().typeName(), QStringLiteral("ssh-ed25519"));
        } else {
            QCOMPARE(keys.error().kind(), SshError::Kind::Key);
            QCOMPARE(keys.error().message(),
                     QStringLiteral("Wrong pass phrase for the private key"));
        }
        QVERIFY2(watch.longestGap() * 4 < parseMs,
                 qPrintable(QStringLiteral("longest gap %1 ms during a %2 ms parse")
                                .arg(watch.longestGap())
                                .arg(parseMs)));
    }

    // The session's stored-key login, the place where the freeze was seen.
    void sessionLoginWithASlowKeyKeepsTheLoopTurning()
    {
        HostStorage storage(m_dir.filePath("store.db"));
        storage.onInit();
        const QString text = QString::fromUtf8(m_slowKey);
        auto key = std::make_shared<SecureItem>("slow", "key", int(text.size()), text,
                                                m_fixture.ed25519Passphrase, 0, false);
        QVERIFY(storage.storageSecure(key));
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = QStringLiteral("not the password");
        host->keyPath = key->uuid;
        MyTerm::setConnectTimeout(30s);

        LoopWatch watch;
        auto *term = new MyTerm(host, QStringLiteral("slow key"), false, &storage, this);
        QSignalSpy connected(term, &MyTerm::connectedChanged);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY2(connected.wait(60000), qPrintable(term->terminal()->allText()));
        QCOMPARE(failed.size(), 0);
        QVERIFY2(watch.longestGap() * 2 < m_blockingMs,
                 qPrintable(QStringLiteral("longest gap %1 ms; the parse blocks for %2 ms")
                                .arg(watch.longestGap())
                                .arg(m_blockingMs)));
        term->stopMonitor();
        delete term;
    }
};

QTEST_MAIN(TestKeyParse)
#include "tst_key_parse.moc"
