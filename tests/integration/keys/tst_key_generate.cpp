/*
 * Generates SSH keys and follows them to a working login on the fixture sshd. The main test
 * compares the key's details with what ssh-keygen prints, sees the server refuse the key, installs
 * the public line over SFTP through a separate login, and then logs in with the key. That order
 * matters, since the refusal shows that the later success comes from the install. The other tests
 * cover an install into an empty home folder and the matching of lines already present.
 * Connections and key files take their names from one shared counter.
 */
#include "ssh/authorized_key_installer.h"
#include "ssh/sftp_attributes.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_key_generator.h"
#include "ssh/ssh_key_info.h"
#include "ssh/ssh_key_pair.h"
#include "ssh_fixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using Kind = SshKeyGenerator::Kind;
// Lets Kind travel through QVariant, which the test table's column and QFETCH need.
Q_DECLARE_METATYPE(SshKeyGenerator::Kind)

// Keys made here log in to the fixture sshd once "install on host" has put
// their public line into the test user's authorized_keys over SFTP.
class TstKeyGenerate : public QObject
{
    Q_OBJECT

    SshFixture m_f;
    QTemporaryDir m_dir;
    // Shared by the known_hosts and the .pub names, so no number is used twice in m_dir.
    int m_files = 0;

    // Each call names a file that does not exist yet, so no connection sees a host key recorded by
    // another.
    QString knownHosts() { return m_dir.filePath(QStringLiteral("known_hosts_%1").arg(++m_files)); }

    // Tries the key on a connection of its own and returns the first error from parsing,
    // connecting or authenticating. An error that tests false means the login worked. Only the key
    // is put into the credentials, so no password can make the login succeed in its place.
    SshError loginWithKey(const QString &privateText, const QByteArray &passphrase)
    {
        auto keys = SshKeyPair::parse(privateText.toLatin1(), passphrase);
        if (!keys)
            return keys.error();
        SshCredentials credentials;
        credentials.keys = *keys;
        SshConnection connection;
        connection.setKnownHostsFile(knownHosts());
        if (SshError error = QCoro::waitFor(connection.connectToHost(m_f.host, m_f.port)))
            return error;
        return QCoro::waitFor(connection.authenticate(m_f.user, credentials));
    }

private slots:
    void initTestCase()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        QVERIFY(m_dir.isValid());
    }

    void generatedKeyIsInstalledAndLogsIn_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("passphrase");
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<int>("bits");
        QTest::newRow("ed25519") << Kind::Ed25519 << QByteArray() << "ED25519" << 256;
        // The phrase has a letter outside ASCII, so generating and parsing must both work on the
        // same bytes.
        QTest::newRow("ed25519 with pass phrase")
            << Kind::Ed25519 << QByteArray("längere Passphrase") << "ED25519" << 256;
        QTest::newRow("rsa 3072 with pass phrase")
            << Kind::Rsa3072 << QByteArray("rsa phrase") << "RSA" << 3072;
        QTest::newRow("rsa 4096") << Kind::Rsa4096 << QByteArray() << "RSA" << 4096;
    }

    void generatedKeyIsInstalledAndLogsIn()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, passphrase);
        QFETCH(QString, algorithm);
        QFETCH(int, bits);
        // Row names contain spaces, so this also checks that a comment of several words survives,
        // as in "kestrun-test-rsa 4096".
        const QString comment = QStringLiteral("kestrun-test-%1").arg(QTest::currentDataTag());
        auto generated =
            QCoro::waitFor(SshKeyGenerator::generateOffThread(kind, passphrase, comment));
        QVERIFY2(generated.ok(), qPrintable(generated.error().message()));
        const SshKeyInfo &info = generated->info;
        QCOMPARE(info.algorithm, algorithm);
        QCOMPARE(info.bits, bits);
        // Read from the text alone, except where the whole key is encrypted
        // (PKCS#8, what RSA keys with a pass phrase are written as).
        const bool sealedWhole =
            generated->privateText.contains(QLatin1String("ENCRYPTED PRIVATE KEY"));
        QCOMPARE(SshKeyInfo::algorithmOfText(generated->privateText.toLatin1()),
                 sealedWhole ? QString() : algorithm);
        QVERIFY(info.publicLine.endsWith(comment));
        // A pass phrase is needed when one was given.
        if (!passphrase.isEmpty())
            QVERIFY(!SshKeyPair::parse(generated->privateText.toLatin1()).ok());

        // OpenSSH's own tool agrees on size, fingerprint and type.
        const QString pubFile = m_dir.filePath(QStringLiteral("key_%1.pub").arg(++m_files));
        // Closed before ssh-keygen starts, because buffered bytes may not be in the file until
        // then.
        QFile pub(pubFile);
        QVERIFY(pub.open(QIODevice::WriteOnly));
        pub.write(info.publicLine.toUtf8() + '\n');
        pub.close();
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                      QStringLiteral("-f"), pubFile});
        QVERIFY(keygen.waitForFinished(10000));
        const QString said = QString::fromUtf8(keygen.readAllStandardOutput()).trimmed();
        // For the first row the line reads "256 SHA256:... kestrun-test-ed25519 (ED25519)". The
        // last three values go in with one arg() call, so a percent sign inside one of them is not
        // taken for a place marker.
        QCOMPARE(
            said,
            QStringLiteral("%1 %2 %3 (%4)").arg(bits).arg(info.fingerprint, comment, algorithm));

        // Not yet known to the server.
        QCOMPARE(loginWithKey(generated->privateText, passphrase).kind(), SshError::Kind::Auth);

        // The new key was just refused, so the install goes over the fixture's usual login.
        SshConnection connection;
        connection.setKnownHostsFile(knownHosts());
        SshError error = QCoro::waitFor(connectAndLogin(connection, m_f));
        QVERIFY2(!error, qPrintable(error.message()));
        auto sftp = QCoro::waitFor(connection.openSftp());
        QVERIFY2(sftp.ok(), qPrintable(sftp.error().message()));
        auto installed = QCoro::waitFor(AuthorizedKeyInstaller::install(*sftp, info.publicLine));
        QVERIFY2(installed.ok(), qPrintable(installed.error().message()));
        QCOMPARE(*installed, AuthorizedKeyInstaller::Outcome::Added);
        // Installing the same line again must find it and report so, not add a second copy.
        installed = QCoro::waitFor(AuthorizedKeyInstaller::install(*sftp, info.publicLine));
        QVERIFY(installed.ok());
        QCOMPARE(*installed, AuthorizedKeyInstaller::Outcome::AlreadyThere);

        error = loginWithKey(generated->privateText, passphrase);
        QVERIFY2(!error, qPrintable(error.message()));
    }

    // A login without ~/.ssh: the folder is made 0700, the file 0600, and the
    // key goes in once.
    void installMakesFolderAndFileOwnerOnly()
    {
        auto generated = QCoro::waitFor(
            SshKeyGenerator::generateOffThread(Kind::Ed25519, {}, QStringLiteral("fresh")));
        QVERIFY(generated.ok());
        SshConnection connection;
        connection.setKnownHostsFile(knownHosts());
        SshError error = QCoro::waitFor(connectAndLogin(connection, m_f));
        QVERIFY2(!error, qPrintable(error.message()));
        auto sftp = QCoro::waitFor(connection.openSftp());
        QVERIFY(sftp.ok());
        SftpClient *client = *sftp;
        // The random part gives every run a folder of its own; a leftover authorized_keys would
        // turn the first round's Added into AlreadyThere.
        const QString home = *QCoro::waitFor(client->realPath(QStringLiteral("."))) +
                             QStringLiteral("/install-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The client's calls return an error that tests false on success, hence the negation here
        // and in the clean-up.
        QVERIFY(!QCoro::waitFor(client->makeDirectory(home, 0755)));
        for (int round = 0; round < 2; ++round) {
            auto installed = QCoro::waitFor(
                AuthorizedKeyInstaller::install(client, generated->info.publicLine, home));
            QVERIFY2(installed.ok(), qPrintable(installed.error().message()));
            QCOMPARE(*installed, round == 0 ? AuthorizedKeyInstaller::Outcome::Added
                                            : AuthorizedKeyInstaller::Outcome::AlreadyThere);
        }
        auto folder = QCoro::waitFor(client->stat(home + QStringLiteral("/.ssh")));
        QVERIFY(folder.ok());
        // The mask drops the file type bits: 040700 & 0777 is 0700.
        QCOMPARE(folder->permissions & 0777, 0700u);
        const QString file = home + QStringLiteral("/.ssh/authorized_keys");
        auto attributes = QCoro::waitFor(client->stat(file));
        QVERIFY(attributes.ok());
        QCOMPARE(attributes->permissions & 0777, 0600u);
        // One line and its newline, so the second round wrote nothing: a line of 80 bytes must
        // give a file of 81.
        QCOMPARE(attributes->size, quint64(generated->info.publicLine.toUtf8().size() + 1));
        // From the inside out, since a directory has to be empty before it can be removed.
        QVERIFY(!QCoro::waitFor(client->remove(file)));
        QVERIFY(!QCoro::waitFor(client->removeDirectory(home + QStringLiteral("/.ssh"))));
        QVERIFY(!QCoro::waitFor(client->removeDirectory(home)));
    }

    void holdsComparesTypeAndKeyOnly()
    {
        // The ed25519 entry has an option in front and a comment behind, and neither may affect
        // the match.
        const QByteArray file = "# comment\n"
                                "from=\"10.0.0.1\" ssh-ed25519 AAAAkey1 old comment\n"
                                "ssh-rsa AAAAkey2\n";
        QVERIFY(AuthorizedKeyInstaller::holds(file, QStringLiteral("ssh-ed25519 AAAAkey1 new")));
        QVERIFY(AuthorizedKeyInstaller::holds(file, QStringLiteral("ssh-rsa AAAAkey2")));
        // Both halves occur in the file but on different lines; type and key must match within one
        // entry.
        QVERIFY(!AuthorizedKeyInstaller::holds(file, QStringLiteral("ssh-ed25519 AAAAkey2")));
    }
};

QTEST_GUILESS_MAIN(TstKeyGenerate)
#include "tst_key_generate.moc"
