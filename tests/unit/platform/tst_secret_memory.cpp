// Secrets leave no trace in the process's memory once let go, and the process
// that holds them cannot be dumped.
#include "platform/process_hardening.h"
#include "platform/secret_memory.h"

#include <QTest>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

template<typename Char> bool allZero(const Char *begin, qsizetype count)
{
    return std::all_of(begin, begin + count, [](Char c) { return c == Char(0); });
}

} // namespace

class TestSecretMemory : public QObject
{
    Q_OBJECT

private slots:
    void wipesBytes_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<int>("keep"); // bytes kept by a resize before the wipe
        QTest::newRow("password") << QByteArray("hunter2-the-host-password") << -1;
        QTest::newRow("shrunk private key")
            << QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAA") << 5;
        QTest::newRow("one byte") << QByteArray("x") << -1;
    }

    void wipesBytes()
    {
        QFETCH(QByteArray, secret);
        QFETCH(int, keep);
        QByteArray held(secret.constData(), secret.size()); // its own buffer
        if (keep >= 0)
            held.resize(keep);
        const char *buffer = held.constData();
        const qsizetype capacity = held.capacity();
        QVERIFY(capacity >= secret.size());
        SecretMemory::wipe(held);
        QVERIFY(held.isEmpty());
        // The same buffer, blank to its end: what a shrink left past the
        // text is gone too.
        QCOMPARE(held.constData(), buffer);
        QVERIFY(allZero(buffer, capacity));
    }

    void wipesText()
    {
        QString held = QStringLiteral("Ünïcode pass phrase ✓");
        held.detach();
        held.chop(8);
        const QChar *buffer = held.constData();
        const qsizetype capacity = held.capacity();
        SecretMemory::wipe(held);
        QVERIFY(held.isEmpty());
        QCOMPARE(held.constData(), buffer);
        QVERIFY(allZero(reinterpret_cast<const char16_t *>(buffer), capacity));
    }

    void wipesStdString()
    {
        std::string held(300, 'p'); // past the small-string buffer
        const char *buffer = held.data();
        const size_t capacity = held.capacity();
        SecretMemory::wipeKeepingCapacity(held);
        QVERIFY(held.empty());
        QCOMPARE(held.data(), buffer);
        QCOMPARE(held.capacity(), capacity);
        QVERIFY(allZero(buffer, qsizetype(capacity)));
    }

    // A value shared with a copy still in use is let go, never overwritten
    // under the copy (nor copied only to wipe the copy).
    void sharedValueIsOnlyReleased()
    {
        QByteArray original("sync-password-shared");
        original.detach();
        QByteArray copy = original;
        SecretMemory::wipe(copy);
        QVERIFY(copy.isEmpty());
        QCOMPARE(original, QByteArray("sync-password-shared"));

        QString text = QStringLiteral("shared text");
        QString other = text;
        SecretMemory::wipe(other);
        QVERIFY(other.isEmpty());
        QCOMPARE(text, QStringLiteral("shared text"));
    }

    void processBecomesNotDumpable()
    {
#ifdef Q_OS_LINUX
        QVERIFY(ProcessHardening::isDumpable());
        QVERIFY(ProcessHardening::forbidCoreDumps());
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        QVERIFY(!ProcessHardening::isDumpable());
#else
        QSKIP("core dumps are a Linux matter here");
#endif
    }
};

QTEST_GUILESS_MAIN(TestSecretMemory)
#include "tst_secret_memory.moc"
