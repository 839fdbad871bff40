#include "core/host_storage.h"
#include "core/notices.h"
#include "core/sync_cipher.h"
#include "core/translator.h"

#include <QtTest>

// The sync cipher checked against the openssl command as an independent
// AES-128-CBC implementation, in both directions.
namespace {

struct OpensslResult
{
    bool ok = false;
    QByteArray out;
};

OpensslResult openssl(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardOutput()};
}

QStringList keyArgs(const QString &password)
{
    const QByteArray keyIv = SyncCipher::deriveKeyAndIv(password);
    return {"-K", QString::fromLatin1(keyIv.left(16).toHex()), "-iv",
            QString::fromLatin1(keyIv.mid(16).toHex())};
}

// Raw cipher bytes made by openssl (optionally without padding), Base64.
QString opensslEncrypt(const QByteArray &plain, const QString &password, bool pad = true)
{
    QStringList args = QStringList{"enc", "-aes-128-cbc"} + keyArgs(password);
    if (!pad)
        args << "-nopad";
    const auto r = openssl(args, plain);
    return r.ok ? QString::fromLatin1(r.out.toBase64()) : QStringLiteral("<openssl failed>");
}

class Alerts
{
public:
    Alerts()
    {
        Notices::setAlertHandler(
            [this](const QString &t, const QString &m) { seen << t + "|" + m; });
    }
    ~Alerts() { Notices::setAlertHandler({}); }
    QStringList seen;
};

const QString kWrongPasswordAlert =
    "同步失败|同步密码不正确，请重新输入，或在设置中清除云端主机后重新设置密码";

} // namespace

class TestSyncCipher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void obfuscation_data();
    void obfuscation();
    void keyDerivationMatchesOpensslDigest_data();
    void keyDerivationMatchesOpensslDigest();
    void texts_data();
    void encryptionMatchesOpenssl();
    void encryptionMatchesOpenssl_data() { texts_data(); }
    void decodesWhatOpensslEncrypted();
    void decodesWhatOpensslEncrypted_data() { texts_data(); }
    void opensslDecryptsOurs();
    void opensslDecryptsOurs_data() { texts_data(); }
    void sameTextTwiceSameCipherText();
    void recordStringsDecodeToTheirJson();
    void failuresForgetThePassword_data();
    void failuresForgetThePassword();
    void alertFollowsTheLanguage();

private:
    QTemporaryDir m_dir;
};

void TestSyncCipher::initTestCase()
{
    QVERIFY2(openssl({"version"}, {}).ok, "the openssl command is needed");
}

void TestSyncCipher::obfuscation_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("scrambled");
    QTest::newRow("abc") << "abc"
                         << "c*b*a";
    QTest::newRow("one character") << "a"
                                   << "a";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("two") << "ab"
                         << "b*a";
    QTest::newRow("chinese") << "密码"
                             << "码*密";
    QTest::newRow("star inside") << "a*b"
                                 << "b***a";
    QTest::newRow("surrogate pair is two code units")
        << QString::fromUtf16(u"\U0001F600") << QString::fromUtf16(u"\xDE00*\xD83D");
}

void TestSyncCipher::obfuscation()
{
    QFETCH(QString, password);
    QFETCH(QString, scrambled);
    QCOMPARE(SyncCipher::obfuscatePassword(password), scrambled);
    QCOMPARE(HostStorage::obfuscatePassword(password), scrambled);
}

void TestSyncCipher::keyDerivationMatchesOpensslDigest_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("eight x") << "xxxxxxxx";
    QTest::newRow("empty") << "";
    QTest::newRow("chinese") << "同步密码";
}

void TestSyncCipher::keyDerivationMatchesOpensslDigest()
{
    QFETCH(QString, password);
    const auto digest =
        openssl({"dgst", "-sha256", "-binary"}, SyncCipher::obfuscatePassword(password).toUtf8());
    QVERIFY(digest.ok);
    QCOMPARE(SyncCipher::deriveKeyAndIv(password), digest.out);
    // Typed again: the same key and IV.
    QCOMPARE(SyncCipher::deriveKeyAndIv(QString(password)), digest.out);
}

void TestSyncCipher::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("password");
    QTest::newRow("json record") << R"({"uuid":"u","host":"10.0.0.1","port":22})"
                                 << "xxxxxxxx";
    QTest::newRow("chinese") << "主机 同步密码不正确，请重新输入"
                             << "密码";
    QTest::newRow("empty text") << ""
                                << "pw";
    QTest::newRow("exactly one block") << "0123456789abcdef"
                                       << "pw";
    QTest::newRow("emoji and controls") << "😀\n\t\"\\"
                                        << "p";
    QTest::newRow("long") << QString(5000, u'长') << "a much longer sync password 123";
    QTest::newRow("leading byte order mark") << QString(QChar(0xFEFF)) + "bom"
                                             << "pw";
    QTest::newRow("empty password") << "text"
                                    << "";
}

void TestSyncCipher::encryptionMatchesOpenssl()
{
    QFETCH(QString, text);
    QFETCH(QString, password);
    QCOMPARE(SyncCipher::encrypt(text, password), opensslEncrypt(text.toUtf8(), password));
}

void TestSyncCipher::decodesWhatOpensslEncrypted()
{
    QFETCH(QString, text);
    QFETCH(QString, password);
    const QString cipherText = opensslEncrypt(text.toUtf8(), password);
    QCOMPARE(SyncCipher::decrypt(cipherText, password), std::optional<QString>(text));

    Alerts alerts;
    HostStorage storage(m_dir.filePath("decode.db"));
    storage.onInit();
    storage.setSynPwd(password);
    QCOMPARE(storage.decode(cipherText), text);
    QVERIFY(alerts.seen.isEmpty());
    QCOMPARE(storage.synPwd(), password);
}

void TestSyncCipher::opensslDecryptsOurs()
{
    QFETCH(QString, text);
    QFETCH(QString, password);
    const QByteArray cipher =
        QByteArray::fromBase64(SyncCipher::encrypt(text, password).toLatin1());
    const auto r = openssl(QStringList{"enc", "-d", "-aes-128-cbc"} + keyArgs(password), cipher);
    QVERIFY(r.ok);
    QCOMPARE(r.out, text.toUtf8());
}

void TestSyncCipher::sameTextTwiceSameCipherText()
{
    HostStorage storage(m_dir.filePath("twice.db"));
    storage.onInit();
    storage.setSynPwd("xxxxxxxx");
    auto host = SSHAccount::create("10.1.1.1", 22, "root");
    host->password = "pw";
    const QString first = storage.getHostsStr(host);
    QCOMPARE(storage.getHostsStr(host), first);
    QCOMPARE(storage.encryption("abc"), storage.encryption("abc"));
    QVERIFY(first != storage.encryption("abc"));
    // Standard Base64, one line, padded.
    QVERIFY(QRegularExpression("^[A-Za-z0-9+/]+={0,2}$").match(first).hasMatch());
    QCOMPARE(first.size() % 4, 0);
}

void TestSyncCipher::recordStringsDecodeToTheirJson()
{
    HostStorage storage(m_dir.filePath("records.db"));
    storage.onInit();
    storage.setSynPwd("sync");
    auto host = SSHAccount::create("h", 22, "u");
    auto group = Group::create("g", 0xFF2196F3, 0);
    auto key = SecureItem::create("k", "pem", 3, "KEY", "", 1, false);
    auto command = Command::create("c", "ls", 0, 1, false);
    QCOMPARE(storage.decode(storage.getHostsStr(host)),
             QString::fromStdString(host->toJson().dump()));
    QCOMPARE(storage.decode(storage.getGroupStr(group)),
             QString::fromStdString(group->toJson().dump()));
    QCOMPARE(storage.decode(storage.getSecuresStr(key)),
             QString::fromStdString(key->toJson().dump()));
    QCOMPARE(storage.decode(storage.getCommandStr(command)),
             QString::fromStdString(command->toJson().dump()));
}

// Every way a received text can fail to decode takes the same path: one
// alert, the sync password forgotten and stored as "", "" returned.
void TestSyncCipher::failuresForgetThePassword_data()
{
    const QString pw = "right password";
    QTest::addColumn<QString>("cipherText");
    QTest::newRow("another password")
        << opensslEncrypt(R"({"uuid":"u","host":"h","port":22,"username":"x"})", "wrong password");
    QTest::newRow("not base64") << "this is *not* base64!";
    QTest::newRow("empty") << "";
    QTest::newRow("non-ascii text") << "密文";
    QTest::newRow("15 bytes") << QString::fromLatin1(QByteArray(15, 'a').toBase64());
    QTest::newRow("17 bytes") << QString::fromLatin1(QByteArray(17, 'a').toBase64());
    QTest::newRow("bad padding (last byte 0)")
        << opensslEncrypt(QByteArray(16, '\0'), pw, /*pad=*/false);
    QTest::newRow("bad padding (last byte 17)")
        << opensslEncrypt(QByteArray(15, 'a') + char(17), pw, false);
    QTest::newRow("bad padding (inconsistent bytes)")
        << opensslEncrypt(QByteArray(13, 'a') + "\x01\x03\x03", pw, false);
    QTest::newRow("invalid utf-8") << opensslEncrypt("ok \xff\xfe", pw);
    QTest::newRow("truncated utf-8") << opensslEncrypt("\xe4\xb8", pw);
    QTest::newRow("utf-8 encoded surrogate") << opensslEncrypt("\xed\xa0\x80", pw);
}

void TestSyncCipher::failuresForgetThePassword()
{
    QFETCH(QString, cipherText);
    QVERIFY(!cipherText.contains("<openssl failed>"));
    QTemporaryDir dir;
    const QString path = dir.filePath("kestrun.db");
    Alerts alerts;
    {
        HostStorage storage(path);
        storage.onInit();
        storage.setSynPwd("right password");
        QVERIFY(storage.saveSynPwd());
        QSignalSpy changed(&storage, &HostStorage::synPwdChanged);
        QCOMPARE(storage.decode(cipherText), QString());
        QCOMPARE(alerts.seen, QStringList{kWrongPasswordAlert});
        QCOMPARE(storage.synPwd(), QString());
        QCOMPARE(changed.count(), 1);
    }
    HostStorage reopened(path);
    reopened.onInit();
    QCOMPARE(reopened.synPwd(), QString());
    QCOMPARE(alerts.seen.size(), 1);
}

void TestSyncCipher::alertFollowsTheLanguage()
{
    QVERIFY(Translator::instance().setLocale("en", "US"));
    Alerts alerts;
    HostStorage storage(m_dir.filePath("english.db"));
    storage.onInit();
    storage.setSynPwd("pw");
    QCOMPARE(storage.decode("AAAA"), QString());
    QVERIFY(Translator::instance().setLocale("zh", "CN"));
    QCOMPARE(alerts.seen.size(), 1);
    QVERIFY2(alerts.seen[0].startsWith("Sync failed|"), qPrintable(alerts.seen[0]));
}

QTEST_GUILESS_MAIN(TestSyncCipher)
#include "test_sync_cipher.moc"
