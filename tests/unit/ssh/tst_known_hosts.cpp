#include "ssh/known_hosts.h"

#include <QCryptographicHash>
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
    void replaceForgetsOnlyThisHost_data()
    {
        const QString own = QStringLiteral("[127.0.1.5]:2222");
        const QString hashedOwn = hashed(own, "0123456789abcdefghij");
        const QString hashedOther = hashed(QStringLiteral("other"), "abcdefghij0123456789");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("own line") << own + " ssh-ed25519 " + kOld + "\n"
                                  << own + " ssh-ed25519 " + kNew + "\n";
        QTest::newRow("line shared with another host")
            << "other," + own + " ssh-ed25519 " + kOld + " a comment\n"
            << "other ssh-ed25519 " + kOld + " a comment\n" + own + " ssh-ed25519 " + kNew + "\n";
        QTest::newRow("hashed lines")
            << hashedOther + " ssh-ed25519 " + kOld + "\n" + hashedOwn + " ssh-ed25519 " + kOld +
                   "\n"
            << hashedOther + " ssh-ed25519 " + kOld + "\n" + own + " ssh-ed25519 " + kNew + "\n";
        QTest::newRow("comments, wildcards and markers stay")
            << "# mine\n*.example ssh-ed25519 " + kOld + "\n@revoked * ssh-ed25519 " + kOld + "\n" +
                   own + " ssh-ed25519 " + kOld + "\n"
            << "# mine\n*.example ssh-ed25519 " + kOld + "\n@revoked * ssh-ed25519 " + kOld + "\n" +
                   own + " ssh-ed25519 " + kNew + "\n";
        QTest::newRow("no file yet") << QString() << own + " ssh-ed25519 " + kNew + "\n";
    }

    void replaceForgetsOnlyThisHost()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        if (!before.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before.toUtf8());
        }
        KnownHosts hosts(path);
        QVERIFY(hosts.replace(key(kNew)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), after);
        QCOMPARE(hosts.check(key(kNew)), KnownHosts::Status::Known);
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
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys[0].base64, kOld);
        // As "ssh-keygen -l -E sha256" prints it for this key.
        QCOMPARE(keys[0].fingerprint,
                 QStringLiteral("SHA256:3knZi9dVKacNendRdVpe+Ab0SGQcXR7kiwf+oJ0iMkM"));
    }
};

QTEST_GUILESS_MAIN(TestKnownHosts)
#include "tst_known_hosts.moc"
