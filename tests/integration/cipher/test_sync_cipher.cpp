#include "core/host_storage.h"
#include "core/local_date_time.h"
#include "core/notices.h"
#include "core/sync_cipher.h"
#include "core/sync_payload.h"
#include "core/translator.h"
#include "test_prompts.h"

#include <QtTest>
#include <functional>
#include <nlohmann/json.hpp>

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
        TestPrompts::take().onAlert = [this](const QString &t, const QString &m) {
            seen << t + "|" + m;
        };
    }
    ~Alerts() { TestPrompts::take().onAlert = {}; }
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
    void emojiPasswordsMatchOpenssl_data();
    void emojiPasswordsMatchOpenssl();
    void emojiPasswordsDeriveDistinctKeys();
    void texts_data();
    void encryptionMatchesOpenssl();
    void encryptionMatchesOpenssl_data() { texts_data(); }
    void decodesWhatOpensslEncrypted();
    void decodesWhatOpensslEncrypted_data() { texts_data(); }
    void opensslDecryptsOurs();
    void opensslDecryptsOurs_data() { texts_data(); }
    void sameTextTwiceSameCipherText();
    void recordStringsDecodeToTheirJson();
    void wholeRecordsMatchOpenssl_data();
    void wholeRecordsMatchOpenssl();
    void failuresForgetThePassword_data();
    void failuresForgetThePassword();
    void alertFollowsTheLanguage();
    void receivedRecords_data();
    void receivedRecords();
    void format2RoundTrips_data() { texts_data(); }
    void format2RoundTrips();
    void format2RefusesWhatDoesNotMatch_data();
    void format2RefusesWhatDoesNotMatch();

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
    QTest::newRow("an emoji stays whole")
        << QString::fromUtf16(u"\U0001F600") << QString::fromUtf16(u"\U0001F600");
    QTest::newRow("emoji then letter")
        << QString::fromUtf16(u"\U0001F600a") << QString::fromUtf16(u"a*\U0001F600");
    QTest::newRow("lone surrogate moves as one unit")
        << QString::fromUtf16(u"a\xD83D") << QString::fromUtf16(u"\xD83D*a");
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

// The scrambled password is written out by hand here, and the key, IV and
// cipher text come from the openssl command alone, so a fault in our own
// scramble or derivation cannot also produce the expectation.
void TestSyncCipher::emojiPasswordsMatchOpenssl_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("scrambledUtf8");
    QTest::newRow("grinning face, a")
        << QString::fromUtf16(u"\U0001F600a") << QByteArray("a*\xF0\x9F\x98\x80");
    QTest::newRow("beaming face, a")
        << QString::fromUtf16(u"\U0001F601a") << QByteArray("a*\xF0\x9F\x98\x81");
    QTest::newRow("mixed") << QString::fromUtf16(u"x\U0001F510\u5BC6\U0001F600")
                           << QByteArray("\xF0\x9F\x98\x80*\xE5\xAF\x86*\xF0\x9F\x94\x90*x");
}

void TestSyncCipher::emojiPasswordsMatchOpenssl()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, scrambledUtf8);
    const auto digest = openssl({"dgst", "-sha256", "-binary"}, scrambledUtf8);
    QVERIFY(digest.ok);
    QCOMPARE(digest.out.size(), 32);
    const QByteArray plain = R"({"uuid":"u","host":"127.0.1.1","port":22})";
    const auto cipher =
        openssl({"enc", "-aes-128-cbc", "-K", QString::fromLatin1(digest.out.left(16).toHex()),
                 "-iv", QString::fromLatin1(digest.out.mid(16).toHex())},
                plain);
    QVERIFY(cipher.ok);
    QCOMPARE(SyncCipher::encrypt(QString::fromUtf8(plain), password),
             QString::fromLatin1(cipher.out.toBase64()));
    QCOMPARE(SyncCipher::decrypt(QString::fromLatin1(cipher.out.toBase64()), password),
             std::optional<QString>(QString::fromUtf8(plain)));
}

void TestSyncCipher::emojiPasswordsDeriveDistinctKeys()
{
    const QString grinning = QString::fromUtf16(u"\U0001F600a");
    const QString beaming = QString::fromUtf16(u"\U0001F601a");
    QVERIFY(SyncCipher::deriveKeyAndIv(grinning) != SyncCipher::deriveKeyAndIv(beaming));
    // So a record sealed under one does not open under the other.
    const QString sealed = SyncCipher::encrypt(QStringLiteral("{}"), grinning);
    QVERIFY(SyncCipher::decrypt(sealed, beaming) != std::optional<QString>(QStringLiteral("{}")));
}

void TestSyncCipher::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("password");
    QTest::newRow("json record") << R"({"uuid":"u","host":"127.0.1.1","port":22})"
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
    auto host = SSHAccount::create("127.1.1.1", 22, "root");
    host->password = "pw";
    const QString first = storage.getHostsStr(host);
    QCOMPARE(storage.getHostsStr(host), first);
    QCOMPARE(storage.encryption("abc"), storage.encryption("abc"));
    QVERIFY(first != storage.encryption("abc"));
    // Standard Base64, one line, padded.
    QVERIFY(QRegularExpression("^[A-Za-z0-9+/]+={0,2}$").match(first).hasMatch());
    QCOMPARE(first.size() % 4, 0);
}

void TestSyncCipher::wholeRecordsMatchOpenssl_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("password");
    for (const char *kind : {"host", "group", "key", "command"}) {
        QTest::addRow("%s", kind) << kind << QStringLiteral("sync-password-1");
        QTest::addRow("%s, chinese password", kind) << kind << QStringLiteral("同步密码十分安全");
    }
}

// A whole record as it travels: what the store encrypts, the openssl command
// decrypts to the record's JSON text, and what the openssl command encrypted
// from a record's JSON, the store decodes into an equal record.
void TestSyncCipher::wholeRecordsMatchOpenssl()
{
    QFETCH(QString, kind);
    QFETCH(QString, password);
    HostStorage storage(m_dir.filePath("whole-" + kind + ".db"));
    storage.onInit();
    storage.setSynPwd(password);

    auto host = SSHAccount::create("db.example.invalid", 2222, "管理员");
    host->password = "p@ss \"quoted\"";
    host->name = "数据库";
    host->lastTime = LocalDateTime::now();
    host->version = 7;
    const QString keyText = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH "
                            "PRIVATE KEY-----\n";
    auto key =
        SecureItem::create("deploy", "pem", int(keyText.size()), keyText, "phrase", 5, false);
    auto group = Group::create("生产", 0xFF2196F3, 0);
    auto command = Command::create("report", "df -h {[$dir]}", 0, 9, false);

    std::string json;
    QString sent;
    std::function<std::string(const QString &)> receivedBack;
    if (kind == "host") {
        json = host->toJson().dump();
        sent = storage.getHostsStr(host);
        receivedBack = [&](const QString &t) {
            auto r = SSHAccount::fromJson(nlohmann::ordered_json::parse(t.toStdString()));
            return r ? r->toJson().dump() : std::string();
        };
    } else if (kind == "group") {
        json = group->toJson().dump();
        sent = storage.getGroupStr(group);
        receivedBack = [&](const QString &t) {
            auto r = Group::fromJson(nlohmann::ordered_json::parse(t.toStdString()));
            return r ? r->toJson().dump() : std::string();
        };
    } else if (kind == "key") {
        json = key->toJson().dump();
        sent = storage.getSecuresStr(key);
        receivedBack = [&](const QString &t) {
            auto r = SecureItem::fromJson(nlohmann::ordered_json::parse(t.toStdString()));
            return r ? r->toJson().dump() : std::string();
        };
    } else {
        json = command->toJson().dump();
        sent = storage.getCommandStr(command);
        receivedBack = [&](const QString &t) {
            auto r = Command::fromJson(nlohmann::ordered_json::parse(t.toStdString()));
            return r ? r->toJson().dump() : std::string();
        };
    }

    const auto decrypted = openssl(QStringList{"enc", "-d", "-aes-128-cbc"} + keyArgs(password),
                                   QByteArray::fromBase64(sent.toLatin1()));
    QVERIFY(decrypted.ok);
    QCOMPARE(decrypted.out, QByteArray::fromStdString(json));

    const QString fromOpenssl = opensslEncrypt(QByteArray::fromStdString(json), password);
    QCOMPARE(fromOpenssl, sent);
    const QString plain = storage.decode(fromOpenssl);
    QCOMPARE(plain, QString::fromStdString(json));
    QCOMPARE(receivedBack(plain), json);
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

// What a received record decrypts to decides: a JSON object is the record;
// anything else under this password, decryptable or not, is the wrong
// password (one alert, the password forgotten in memory and in the store).
void TestSyncCipher::receivedRecords_data()
{
    const QString pw = "right password";
    QTest::addColumn<QString>("cipherText");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("a record") << opensslEncrypt(R"({"uuid":"u","name":"数据库"})", pw) << true;
    QTest::newRow("an empty object") << opensslEncrypt("{}", pw) << true;
    QTest::newRow("decrypts, not JSON") << opensslEncrypt("\x01garbage", pw) << false;
    QTest::newRow("decrypts, a JSON array") << opensslEncrypt("[1,2]", pw) << false;
    QTest::newRow("decrypts, a JSON string") << opensslEncrypt(R"("text")", pw) << false;
    QTest::newRow("decrypts, empty") << opensslEncrypt("", pw) << false;
    QTest::newRow("another password") << opensslEncrypt("{}", "wrong password") << false;
    QTest::newRow("not base64") << "this is *not* base64!" << false;
}

void TestSyncCipher::receivedRecords()
{
    QFETCH(QString, cipherText);
    QFETCH(bool, accepted);
    QVERIFY(!cipherText.contains("<openssl failed>"));
    QTemporaryDir dir;
    const QString path = dir.filePath("kestrun.db");
    Alerts alerts;
    {
        HostStorage storage(path);
        storage.onInit();
        storage.setSynPwd("right password");
        QVERIFY(storage.saveSynPwd());
        const auto json = SyncPayload::open(storage, cipherText, "host");
        QCOMPARE(json.has_value(), accepted);
        if (accepted) {
            QVERIFY(json->is_object());
            QCOMPARE(QString::fromStdString(json->dump()),
                     SyncCipher::decrypt(cipherText, "right password").value());
            QVERIFY(alerts.seen.isEmpty());
            QCOMPARE(storage.synPwd(), QString("right password"));
        } else {
            QCOMPARE(alerts.seen, QStringList{kWrongPasswordAlert});
            QCOMPARE(storage.synPwd(), QString());
        }
    }
    HostStorage reopened(path);
    reopened.onInit();
    QCOMPARE(reopened.synPwd(), accepted ? QString("right password") : QString());
}

void TestSyncCipher::format2RoundTrips()
{
    QFETCH(QString, text);
    QFETCH(QString, password);
    const QByteArray salt(SyncCipher::kSaltBytes, '\x5a');
    const QByteArray key = SyncCipher::deriveKey(password, salt);
    QCOMPARE(key.size(), SyncCipher::kKeyBytes);
    // The same password and salt give the same key; another salt another.
    QCOMPARE(SyncCipher::deriveKey(password, salt), key);
    QVERIFY(SyncCipher::deriveKey(password, QByteArray(SyncCipher::kSaltBytes, 'x')) != key);
    const QByteArray ad = SyncCipher::associatedData(0, QStringLiteral("id-1"));
    const QString sealed = SyncCipher::encrypt2(text, key, ad);
    QVERIFY(SyncCipher::isFormat2(sealed));
    QCOMPARE(SyncCipher::decrypt2(sealed, key, ad), std::optional<QString>(text));
    // Never format 1's reading.
    QCOMPARE(SyncCipher::decrypt(sealed, password), std::nullopt);
}

void TestSyncCipher::format2RefusesWhatDoesNotMatch_data()
{
    QTest::addColumn<QString>("change");
    for (const char *row :
         {"flipped tag byte", "flipped body byte", "flipped nonce byte", "truncated", "other id",
          "other type", "other key", "not base64", "format 1 text"})
        QTest::newRow(row) << QString::fromLatin1(row);
}

void TestSyncCipher::format2RefusesWhatDoesNotMatch()
{
    QFETCH(QString, change);
    const QByteArray key = SyncCipher::deriveKey(QStringLiteral("pw-pw-pw-pw"),
                                                 QByteArray(SyncCipher::kSaltBytes, '\x01'));
    const QByteArray ad = SyncCipher::associatedData(0, QStringLiteral("id-1"));
    const QString sealed = SyncCipher::encrypt2(QStringLiteral("{\"host\":\"a\"}"), key, ad);
    QByteArray raw = QByteArray::fromBase64(sealed.mid(2).toLatin1());
    QString text = sealed;
    QByteArray useKey = key;
    QByteArray useAd = ad;
    const auto rewrap = [&] { text = QStringLiteral("2:") + QString::fromLatin1(raw.toBase64()); };
    if (change == "flipped tag byte") {
        raw[raw.size() - 1] = char(raw[raw.size() - 1] ^ 0x80);
        rewrap();
    } else if (change == "flipped body byte") {
        raw[SyncCipher::kNonceBytes] = char(raw[SyncCipher::kNonceBytes] ^ 0x01);
        rewrap();
    } else if (change == "flipped nonce byte") {
        raw[0] = char(raw[0] ^ 0x01);
        rewrap();
    } else if (change == "truncated") {
        raw.truncate(SyncCipher::kNonceBytes + SyncCipher::kTagBytes - 1);
        rewrap();
    } else if (change == "other id") {
        useAd = SyncCipher::associatedData(0, QStringLiteral("id-2"));
    } else if (change == "other type") {
        useAd = SyncCipher::associatedData(1, QStringLiteral("id-1"));
    } else if (change == "other key") {
        useKey[0] = char(useKey[0] ^ 0x01);
    } else if (change == "not base64") {
        text = QStringLiteral("2:@@@@");
    } else {
        text = SyncCipher::encrypt(QStringLiteral("{}"), QStringLiteral("pw-pw-pw-pw"));
    }
    QCOMPARE(SyncCipher::decrypt2(text, useKey, useAd), std::nullopt);
}

QTEST_GUILESS_MAIN(TestSyncCipher)
#include "test_sync_cipher.moc"
