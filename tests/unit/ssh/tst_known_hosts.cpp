/*
 * Runs KnownHosts on real files in temporary directories and compares the resulting text, entries
 * and notes. Most slots write a known_hosts file, make one change or lookup through KnownHosts and
 * read the outcome back. key() produces keys for one fixed host and port, so lines for other hosts
 * serve to show what a change must leave alone. First-seen times and refused changed keys are
 * checked as well, and neither may show up in the text of known_hosts itself.
 */
#include "ssh/known_hosts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Two made-up ed25519 key blobs; only their bytes matter here.
const QString kOld =
    QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIO1dU0bB2g2lMWtbRaNq0d0QXXeyrUGSJd4Vlcm7uxe9");
const QString kNew =
    QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIBvKNRzTdmyFAwbF3nJV8ci4s3k+3m8cX4OGtZ1hnyUr");

// Builds the hashed host field of OpenSSH: HMAC-SHA1 with the salt as key and the host name as
// message, both written in base64. The name has to be spelled exactly as in a plain line,
// including brackets and port, or the hash will not match on lookup.
QString hashed(const QString &name, const QByteArray &salt)
{
    const QByteArray mac =
        QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1);
    return QStringLiteral("|1|%1|%2")
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(mac.toBase64()));
}

SshHostKey key(const QString &base64)
{
    SshHostKey k;
    k.host = QStringLiteral("127.0.1.5");
    k.port = 2222;
    k.type = QStringLiteral("ssh-ed25519");
    k.base64 = base64;
    return k;
}

} // namespace

class TestKnownHosts : public QObject
{
    Q_OBJECT
private slots:
    // Each row holds the file text before and after replacing the host's key with kNew. In all of
    // them the new line goes to the end, in plain form.
    void replaceForgetsOnlyThisHost_data()
    {
        const QString own = QStringLiteral("[127.0.1.5]:2222");
        const QString hashedOwn = hashed(own, "0123456789abcdefghij");
        const QString hashedOther = hashed(QStringLiteral("other"), "abcdefghij0123456789");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("own line") << own + " ssh-ed25519 " + kOld + "\n"
                                  << own + " ssh-ed25519 " + kNew + "\n";
        // Just the host's own name leaves a shared line. The other host keeps its key and its
        // comment.
        QTest::newRow("line shared with another host")
            << "other," + own + " ssh-ed25519 " + kOld + " a comment\n"
            << "other ssh-ed25519 " + kOld + " a comment\n" + own + " ssh-ed25519 " + kNew + "\n";
        // A hashed name cannot be read back, so the own line can be found only by hashing the
        // wanted name with that line's salt. The other hashed line must survive unchanged.
        QTest::newRow("hashed lines")
            << hashedOther + " ssh-ed25519 " + kOld + "\n" + hashedOwn + " ssh-ed25519 " + kOld +
                   "\n"
            << hashedOther + " ssh-ed25519 " + kOld + "\n" + own + " ssh-ed25519 " + kNew + "\n";
        // The revoked line matches every host, this one included, yet it has to stay. It names
        // kOld, so kNew still checks as known afterwards.
        QTest::newRow("comments, wildcards and markers stay")
            << "# mine\n*.example ssh-ed25519 " + kOld + "\n@revoked * ssh-ed25519 " + kOld + "\n" +
                   own + " ssh-ed25519 " + kOld + "\n"
            << "# mine\n*.example ssh-ed25519 " + kOld + "\n@revoked * ssh-ed25519 " + kOld + "\n" +
                   own + " ssh-ed25519 " + kNew + "\n";
        // An empty text means the slot creates no file at all, so replace() has to create it.
        QTest::newRow("no file yet") << QString() << own + " ssh-ed25519 " + kNew + "\n";
    }

    void replaceForgetsOnlyThisHost()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        if (!before.isEmpty()) {
            // Local to this block, so the file is closed and its contents are written out before
            // KnownHosts reads the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before.toUtf8());
        }
        KnownHosts hosts(path);
        QVERIFY(hosts.replace(key(kNew)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), after);
        // Asks the same object that made the change, so its view has to agree with the file it has
        // just written.
        QCOMPARE(hosts.check(key(kNew)), KnownHosts::Status::Known);
        // No read permission may remain for group or others. Most rows start from a file this test
        // created with default permissions, so replace() must also narrow an existing file.
        QCOMPARE(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    void knownKeysCarryOpenSshFingerprints()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[127.0.1.5]:2222 ssh-ed25519 %1\n@revoked [127.0.1.5]:2222 "
                                      "ssh-ed25519 %2\n")
                           .arg(kOld, kNew)
                           .toUtf8());
        }
        const QList<SshHostKey> keys = KnownHosts(path).knownKeys("127.0.1.5", 2222);
        // Both lines name this host and port, but a revoked key does not count as a known one.
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys[0].base64, kOld);
        // As "ssh-keygen -l -E sha256" prints it for this key.
        QCOMPARE(keys[0].fingerprint,
                 QStringLiteral("SHA256:3knZi9dVKacNendRdVpe+Ab0SGQcXR7kiwf+oJ0iMkM"));
    }

    // The lines as the known-hosts page lists them: plain, bracketed,
    // shared, hashed and revoked; lines written before first sight was kept
    // still read, without a time.
    void entriesListEveryLine()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        const QString hashedOwn =
            hashed(QStringLiteral("[127.0.1.5]:2222"), "0123456789abcdefghij");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Seven lines give five entries: the comment and the certificate authority line are
            // not listed. Positions in the list therefore differ from positions in the file.
            file.write(QStringLiteral("# mine\nold.example ssh-ed25519 %1 a comment\n"
                                      "[127.0.1.5]:2222 ssh-ed25519 %2\na,b ssh-ed25519 %1\n"
                                      "%3 ssh-ed25519 %1\n@revoked * ssh-ed25519 %2\n"
                                      "@cert-authority * ssh-ed25519 %2\n")
                           .arg(kOld, kNew, hashedOwn)
                           .toUtf8());
        }
        const QList<KnownHosts::Entry> entries = KnownHosts(path).entries();
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries[0].host, QStringLiteral("old.example"));
        // A name without brackets stands for the default SSH port.
        QCOMPARE(entries[0].port, quint16(22));
        QCOMPARE(entries[0].fingerprint,
                 QStringLiteral("SHA256:3knZi9dVKacNendRdVpe+Ab0SGQcXR7kiwf+oJ0iMkM"));
        QVERIFY(!entries[0].firstSeen.isValid());
        QCOMPARE(entries[1].host, QStringLiteral("127.0.1.5"));
        QCOMPARE(entries[1].port, quint16(2222));
        QCOMPARE(entries[1].base64, kNew);
        // A line shared by several hosts stays one entry, with its names still joined by the
        // comma.
        QCOMPARE(entries[2].host, QStringLiteral("a,b"));
        QVERIFY(entries[3].hashed);
        // The host cannot be recovered from a hash, so the field is kept as written.
        QCOMPARE(entries[3].hosts, hashedOwn);
        QVERIFY(entries[4].revoked);
        QVERIFY(!entries[1].revoked && !entries[3].revoked);
    }

    void firstSightIsKept_data()
    {
        QTest::addColumn<bool>("byReplace");
        QTest::newRow("added") << false;
        QTest::newRow("replaced") << true;
    }

    // Runs once through add() and once through replace(), since both must record when a key was
    // first seen.
    void firstSightIsKept()
    {
        QFETCH(bool, byReplace);
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        KnownHosts hosts(path);
        // A second of slack on either side allows for times kept in whole seconds. A key stored at
        // 10.7 s and recorded as 10 s would otherwise seem older than the start of the test.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QVERIFY(byReplace ? hosts.replace(key(kOld)) : hosts.add(key(kOld)));
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        // The file itself stays as OpenSSH writes it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QStringLiteral("[127.0.1.5]:2222 ssh-ed25519 %1\n").arg(kOld));
        QList<KnownHosts::Entry> entries = hosts.entries();
        QCOMPARE(entries.size(), 1);
        const QDateTime seen = entries[0].firstSeen;
        QVERIFY2(seen >= before && seen <= after, qPrintable(seen.toString(Qt::ISODate)));
        // The times live in a second file beside known_hosts, which must be just as private.
        QFile seenFile(path + QStringLiteral(".seen"));
        QCOMPARE(seenFile.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        // Remembered again later (a backup merged in): still the first time.
        QTest::qWait(1100);
        QVERIFY(hosts.add(key(kOld)));
        entries = hosts.entries();
        // add() appends a second line for a key already present. Both lines must report the
        // original time; the wait of more than a second makes a newly taken time differ even in
        // whole seconds.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].firstSeen, seen);
        QCOMPARE(entries[1].firstSeen, seen);
    }

    void removeForgetsExactlyThatLine()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        const QString own = QStringLiteral("[127.0.1.5]:2222");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Each line that must survive differs from the removed one in a single respect or
            // more: the host, the revoked marker, or the key type and key. The last line has no
            // line break, and the rewritten file must end with one.
            file.write(QStringLiteral("# mine\n%1 ssh-ed25519 %2\nother ssh-ed25519 %2\n"
                                      "@revoked %1 ssh-ed25519 %2\n%1 ssh-rsa %3")
                           .arg(own, kOld, kNew)
                           .toUtf8());
        }
        KnownHosts hosts(path);
        hosts.noteChanged(key(kNew));
        QCOMPARE(hosts.changedKeys().size(), 1);
        const QList<KnownHosts::Entry> entries = hosts.entries();
        QCOMPARE(entries.size(), 4);
        // Entry 0 is the plain ssh-ed25519 line of this host, because the comment above it is not
        // an entry.
        QVERIFY(hosts.remove(entries[0]));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QStringLiteral("# mine\nother ssh-ed25519 %2\n@revoked %1 ssh-ed25519 %2\n"
                                "%1 ssh-rsa %3\n")
                     .arg(own, kOld, kNew));
        // What was noted about the host goes with its line.
        QVERIFY(hosts.changedKeys().isEmpty());
        // The revoked line still names kOld, so the key is reported as revoked and not as merely
        // unknown.
        QCOMPARE(hosts.check(key(kOld)), KnownHosts::Status::Revoked);
    }

    // A refused changed key is kept beside the file for the page to offer,
    // tied to the rows of that host only, until trusted.
    void changedKeysAreNotedPerHost()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        const QString own = QStringLiteral("[127.0.1.5]:2222");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("%1 ssh-ed25519 %2\nother ssh-ed25519 %2\n")
                           .arg(own, kOld)
                           .toUtf8());
        }
        // Takes the file's bytes before anything is noted. Calling the lambda on the spot closes
        // the file again and lets the result be const.
        const QByteArray before = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        KnownHosts hosts(path);
        SshHostKey presented = key(kNew);
        hosts.noteChanged(presented);
        hosts.noteChanged(presented); // the same refusal twice: one note
        QCOMPARE(hosts.changedKeys().size(), 1);
        QCOMPARE(hosts.changedKeys().first().host, QStringLiteral("127.0.1.5"));
        QCOMPARE(hosts.changedKeys().first().port, quint16(2222));
        // key() sets no fingerprint, so the noted key must get one worked out from its base64
        // text.
        QCOMPARE(hosts.changedKeys().first().fingerprint, KnownHosts::fingerprint(kNew));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Noting a refused key must not alter known_hosts by a single byte, or the refusal would
        // already change what is trusted.
        QCOMPARE(file.readAll(), before);
        file.close();

        const QList<KnownHosts::Entry> entries = hosts.entries();
        QCOMPARE(hosts.changedKeyFor(entries[0]).base64, kNew);
        // The other host has the same old key on file, yet gets no note. An empty base64 text is
        // how "nothing noted" is returned.
        QVERIFY(hosts.changedKeyFor(entries[1]).base64.isEmpty());

        // Trusting the noted key through replace() also has to drop its note.
        QVERIFY(hosts.replace(hosts.changedKeyFor(entries[0])));
        QVERIFY(hosts.changedKeys().isEmpty());
        QCOMPARE(hosts.check(presented), KnownHosts::Status::Known);

        // The roles are now swapped: kNew is on file, so kOld can stand in as the changed key.
        // Clearing goes by host and port, without naming a key.
        hosts.noteChanged(key(kOld));
        hosts.clearChanged(QStringLiteral("127.0.1.5"), 2222);
        QVERIFY(hosts.changedKeys().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKnownHosts)
#include "tst_known_hosts.moc"
