#include "core/command.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/local_date_time.h"
#include "core/secure_item.h"
#include "core/ssh_account.h"
#include "core/sync_cipher.h"
#include "platform/key_value_store.h"

#include <QtTest>
#include <limits>

// The JSON texts the store and cloud sync have always written, kept as files
// under golden/. Stored collections and sync payloads written by one version
// must be read, and rewritten byte for byte, by every later one: a changed
// byte would make every synced record look changed and re-upload it.
//
// KESTRUN_WRITE_GOLDENS=1 writes the files from the records below instead of
// comparing with them (only when the forms change on purpose).

using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();
constexpr qint64 kInt64Min = std::numeric_limits<qint64>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

const QString kSyncPassword = QStringLiteral("golden-sync-pw");

// Text with everything a JSON string writer must escape or encode.
QString awkwardText()
{
    return QString::fromUtf16(u"q\"b\\s/ \b\f\n\r\t\x01\x1f\x7f nul:") + QChar(0) +
           QStringLiteral(" 中文 é 😀");
}

LocalDateTime time(const char *iso)
{
    return *LocalDateTime::parse(QString::fromLatin1(iso));
}

QList<SSHAccountPtr> fixtureHosts()
{
    QList<SSHAccountPtr> out;
    auto full = std::make_shared<SSHAccount>("例子.example", 2222, "用户 \"root\"",
                                             "0c8f4a52-9a43-4b4e-8e51-1f6f7cbb2a10");
    full->password = awkwardText();
    full->keyPath = "5d2e6f70-1a2b-4c3d-8e9f-0a1b2c3d4e5f";
    full->name = "名字 😀";
    full->remark = "line1\r\nline2\t\\end";
    full->group = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f2a3b4c5d";
    full->lastTime = time("2024-05-06T07:08:09.123456");
    full->syncStatus = 1;
    full->timestamp = kInt64Max;
    full->isSyn = true;
    full->version = kInt64Min;
    full->keyBoard = true;
    full->jumpHost = "7c1f0a52-9c1e-4a55-8f55-6b0e9b2f1a11";
    out << full;

    auto minimal =
        std::make_shared<SSHAccount>("h", 22, "u", "11111111-2222-4333-8444-555555555555");
    out << minimal;

    auto emptyTexts =
        std::make_shared<SSHAccount>("", kIntMax, "", "22222222-3333-4444-8555-666666666666");
    emptyTexts->password = "";
    emptyTexts->keyPath = "";
    emptyTexts->name = "";
    emptyTexts->remark = "";
    emptyTexts->group = "";
    emptyTexts->lastTime = time("2024-02-29T00:00:00.000");
    emptyTexts->syncStatus = -1;
    emptyTexts->timestamp = -5;
    emptyTexts->version = kInt64Max;
    out << emptyTexts;

    auto oldTimes = std::make_shared<SSHAccount>("10.0.0.1", kIntMin, "u",
                                                 "33333333-4444-4555-8666-777777777777");
    oldTimes->lastTime = time("0800-01-01T12:00:00.000001");
    oldTimes->syncStatus = kIntMax;
    oldTimes->timestamp = 1715000000123;
    oldTimes->version = 1;
    out << oldTimes;

    auto shellSettings = std::make_shared<SSHAccount>("shell.example", 22, "ops",
                                                      "66666666-7777-4888-9999-aaaaaaaaaaaa");
    shellSettings->environment = "EDITOR=vim\nTZ=Asia/Shanghai; GREETING=你好 \"x\"";
    shellSettings->startupCommand = "cd /srv && tmux attach || tmux";
    out << shellSettings;
    return out;
}

QList<GroupPtr> fixtureGroups()
{
    QList<GroupPtr> out;
    auto full =
        Group::create("组 \"prod\" \\ 😀", 0xFFFFFFFFu, kIntMin, time("2024-01-02T03:04:05.006007"),
                      QStringLiteral("9a8b7c6d-5e4f-4a3b-9c2d-1e0f2a3b4c5d"));
    full->timestamp = kInt64Max;
    full->isSyn = true;
    full->version = kInt64Min;
    out << full;
    auto plain = Group::create("", 0, kIntMax, time("1960-03-04T05:06:07.890"),
                               QStringLiteral("44444444-5555-4666-8777-888888888888"));
    out << plain;
    auto blue = Group::create(awkwardText(), 0xFF2196F3u, 0, time("2024-05-06T07:08:09.000"),
                              QStringLiteral("55555555-6666-4777-8888-999999999999"));
    blue->timestamp = -1;
    blue->version = 3;
    out << blue;
    return out;
}

QList<SecureItemPtr> fixtureKeys()
{
    QList<SecureItemPtr> out;
    auto full = SecureItem::create("id_ed25519 🔑", "pem", kIntMax,
                                   "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\\NzaC\n"
                                   "-----END OPENSSH PRIVATE KEY-----\n",
                                   awkwardText(), kInt64Max, true);
    full->uuid = "5d2e6f70-1a2b-4c3d-8e9f-0a1b2c3d4e5f";
    full->version = kInt64Min;
    out << full;
    auto empty = SecureItem::create("", "", kIntMin, "", "", kInt64Min, false);
    empty->uuid = "66666666-7777-4888-8999-aaaaaaaaaaaa";
    empty->version = 0;
    out << empty;
    return out;
}

QList<CommandPtr> fixtureCommands()
{
    QList<CommandPtr> out;
    auto full =
        Command::create("列出 \"all\"", "ls -la {[$dir]} | grep '\\t' \\\n\t" + awkwardText(),
                        kIntMax, kInt64Max, true);
    full->uuid = "77777777-8888-4999-8aaa-bbbbbbbbbbbb";
    full->version = kInt64Min;
    out << full;
    auto empty = Command::create("", "", kIntMin, kInt64Min, false);
    empty->uuid = "88888888-9999-4aaa-8bbb-cccccccccccc";
    out << empty;
    return out;
}

// Inputs the reader has always accepted, some in forms older writers used:
// keys in any order, nulls and missing keys for defaults, unknown keys,
// date-times without fraction or with a space, huge numbers.
struct LegacyInput
{
    const char *name;
    const char *kind;
    const char *json;
};

const LegacyInput kLegacyInputs[] = {
    {"host nulls any order", "host",
     R"({"version":null,"isSyn":null,"keyBoard":null,"syncStatus":null,"timestamp":null,"lastTime":null,"uuid":"a","username":"u","port":22,"host":"h","password":null,"keyPath":null,"name":null,"remark":null,"group":null,"jumpHost":null})"},
    {"host only required and uuid", "host", R"({"uuid":"b","host":"h","port":0,"username":"u"})"},
    {"host empty jumpHost left out", "host",
     R"({"uuid":"c","host":"h","port":22,"username":"u","jumpHost":""})"},
    {"host empty shell settings left out", "host",
     R"({"uuid":"c2","host":"h","port":22,"username":"u","environment":"","startupCommand":""})"},
    {"host shell settings null", "host",
     R"({"uuid":"c3","host":"h","port":22,"username":"u","environment":null,"startupCommand":null})"},
    {"host unknown keys ignored", "host",
     R"({"uuid":"d","host":"h","port":22,"username":"u","extra":[1,{"x":2}],"sshKey":"k"})"},
    {"host space separated time", "host",
     R"({"uuid":"e","host":"h","port":22,"username":"u","lastTime":"2024-05-06 07:08:09"})"},
    {"host basic time format", "host",
     R"({"uuid":"f","host":"h","port":22,"username":"u","lastTime":"20240506T070809"})"},
    {"host comma fraction", "host",
     R"({"uuid":"g","host":"h","port":22,"username":"u","lastTime":"2024-05-06T07:08:09,5"})"},
    {"host nanoseconds", "host",
     R"({"uuid":"h","host":"h","port":22,"username":"u","lastTime":"2024-05-06T07:08:09.123456789"})"},
    {"host date only", "host",
     R"({"uuid":"i","host":"h","port":22,"username":"u","lastTime":"2024-05-06"})"},
    {"host unsigned huge numbers", "host",
     R"({"uuid":"j","host":"h","port":2147483647,"username":"u","timestamp":9223372036854775807,"version":9223372036854775807,"syncStatus":2147483647})"},
    {"host negative numbers", "host",
     R"({"uuid":"k","host":"h","port":-2147483648,"username":"u","timestamp":-9223372036854775808,"version":-1,"syncStatus":-2147483648})"},
    {"host escaped unicode input", "host",
     // Not a raw string: moc misreads \" inside one.
     "{\"uuid\":\"l\",\"host\":\"\\u4f8b\\ud83d\\ude00\",\"port\":22,\"username\":\"\\\"\\\\\\/"
     "\\b\\f\\n\\r\\t\\u0001\"}"},
    {"group empty uuid stays", "group",
     R"({"name":"全部","color":4294967295,"hostCount":9,"uuid":"","lastTime":"2024-01-02T03:04:05.000"})"},
    {"group keys any order", "group",
     R"({"version":null,"isSyn":null,"timestamp":null,"hostCount":-3,"lastTime":"2024-01-02","color":0,"name":"n","uuid":"m"})"},
    {"key no bookkeeping", "key",
     R"({"uuid":"n","name":"id","type":"pem","length":5,"privateKey":"-----","privateKeyPassword":""})"},
    {"key keys any order", "key",
     R"({"version":7,"privateKeyPassword":"pp","privateKey":"K\n","length":-1,"type":"","name":"x","uuid":"o","isSyn":true,"timestamp":1})"},
    {"command version null", "command",
     R"({"name":"ls","statement":"ls","parameterCount":0,"version":null,"uuid":"p"})"},
    {"command keys any order", "command",
     R"({"isSyn":true,"uuid":"q","parameterCount":2,"statement":"echo {[$a]} {[$b]}","name":"e","timestamp":3,"version":4})"},
};

// Inputs with one fault each; the reason is kept with the golden forms.
const LegacyInput kRejectedInputs[] = {
    {"host not an object", "host", R"(["h",22,"u"])"},
    {"host port text", "host", R"({"host":"h","port":"22","username":"u"})"},
    {"host port fractional", "host", R"({"host":"h","port":22.5,"username":"u"})"},
    {"host port missing", "host", R"({"host":"h","username":"u"})"},
    {"host port null", "host", R"({"host":"h","port":null,"username":"u"})"},
    {"host port above int", "host", R"({"host":"h","port":2147483648,"username":"u"})"},
    {"host host missing", "host", R"({"port":22,"username":"u"})"},
    {"host host null", "host", R"({"host":null,"port":22,"username":"u"})"},
    {"host password number", "host", R"({"host":"h","port":22,"username":"u","password":1})"},
    {"host isSyn text", "host", R"({"host":"h","port":22,"username":"u","isSyn":"true"})"},
    {"host lastTime words", "host",
     R"({"host":"h","port":22,"username":"u","lastTime":"yesterday"})"},
    {"host lastTime number", "host", R"({"host":"h","port":22,"username":"u","lastTime":17})"},
    {"host jumpHost number", "host", R"({"host":"h","port":22,"username":"u","jumpHost":1})"},
    {"host environment list", "host",
     R"({"host":"h","port":22,"username":"u","environment":["A=1"]})"},
    {"host startupCommand number", "host",
     R"({"host":"h","port":22,"username":"u","startupCommand":7})"},
    {"group colour negative", "group", R"({"name":"n","color":-1,"hostCount":0})"},
    {"group colour above 32 bits", "group", R"({"name":"n","color":4294967296,"hostCount":0})"},
    {"group hostCount missing", "group", R"({"name":"n","color":0})"},
    {"group lastTime bad", "group",
     R"({"name":"n","color":0,"hostCount":0,"lastTime":"2024-13-01"})"},
    {"key pass phrase null", "key",
     R"({"name":"id","type":"pem","length":0,"privateKey":"","privateKeyPassword":null})"},
    {"key length text", "key",
     R"({"name":"id","type":"pem","length":"0","privateKey":"","privateKeyPassword":""})"},
    {"command statement missing", "command", R"({"name":"ls","parameterCount":0})"},
    {"command timestamp bool", "command",
     R"({"name":"ls","statement":"ls","parameterCount":0,"timestamp":true})"},
    {"command version fractional", "command",
     R"({"name":"ls","statement":"ls","parameterCount":0,"version":1.5})"},
};

// The record's toJson() text, or "error: <reason>".
QByteArray decodeAndDump(const QString &kind, const Json &in)
{
    QString error;
    std::optional<Json> out;
    if (kind == "host") {
        if (auto r = SSHAccount::fromJson(in, &error))
            out = r->toJson();
    } else if (kind == "group") {
        if (auto r = Group::fromJson(in, &error))
            out = r->toJson();
    } else if (kind == "key") {
        if (auto r = SecureItem::fromJson(in, &error))
            out = r->toJson();
    } else if (auto r = Command::fromJson(in, &error)) {
        out = r->toJson();
    }
    return out ? QByteArray::fromStdString(out->dump()) : "error: " + error.toUtf8();
}

template<typename Record> QByteArray syncLines(const QList<std::shared_ptr<Record>> &list)
{
    QByteArray out;
    for (const auto &record : list)
        out += QByteArray::fromStdString(record->toJson().dump()) + '\n';
    return out;
}

template<typename Record>
bool sameRecords(const QList<std::shared_ptr<Record>> &a, const QList<std::shared_ptr<Record>> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!a[i]->hasSameFields(*b[i]))
            return false;
    }
    return true;
}

template<typename Record>
QList<std::shared_ptr<Record>> decodeArray(const QByteArray &text, QString *error)
{
    QList<std::shared_ptr<Record>> out;
    const Json json = Json::parse(text.toStdString());
    for (const Json &element : json) {
        auto record = Record::fromJson(element, error);
        if (!record)
            return {};
        out << record;
    }
    return out;
}

bool writingGoldens()
{
    return qEnvironmentVariableIntValue("KESTRUN_WRITE_GOLDENS") == 1;
}

QString goldenPath(const QString &name)
{
    return QStringLiteral(RECORDS_GOLDEN_DIR "/") + name;
}

} // namespace

class TestRecordGoldens : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void storeAndSyncForms_data();
    void storeAndSyncForms();
    void storedRecordsReadBackEqual();
    void syncPayloadsDecryptToGoldens();
    void legacyInputs();

private:
    // Stores the fixture in a fresh store; the texts of its four collections
    // and the sync form of every record, by golden file name.
    QMap<QString, QByteArray> produce();
    // Compares with the golden file, or writes it.
    void checkGolden(const QString &name, const QByteArray &produced);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRecordGoldens::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QMap<QString, QByteArray> TestRecordGoldens::produce()
{
    const QString path = m_dir->filePath("kestrun.db");
    QMap<QString, QByteArray> out;
    {
        HostStorage storage(path);
        storage.onInit();
        // Stored oldest first; the store lists the newest first.
        for (const auto &r : fixtureGroups())
            storage.storageGroup(r);
        for (const auto &r : fixtureKeys())
            storage.storageSecure(r);
        for (const auto &r : fixtureHosts())
            storage.storageAccount(r);
        for (const auto &r : fixtureCommands())
            storage.storageCommand(r);
        out["sync_hosts.jsonl"] = syncLines(storage.hosts());
        out["sync_groups.jsonl"] = syncLines(storage.groups());
        out["sync_secures.jsonl"] = syncLines(storage.secures());
        out["sync_command.jsonl"] = syncLines(storage.commands());
    }
    KeyValueStore box;
    if (!box.open(path))
        return {};
    for (const QString &key : {HostStorage::hostsKey, HostStorage::groupsKey,
                               HostStorage::securesKey, HostStorage::commandKey}) {
        QByteArray text;
        if (box.readTextUtf8(key, &text) == KeyValueStore::Status::Found)
            out["store_" + key + ".json"] = text;
    }
    return out;
}

void TestRecordGoldens::checkGolden(const QString &name, const QByteArray &produced)
{
    QFile file(goldenPath(name));
    if (writingGoldens()) {
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(name));
        QCOMPARE(file.write(produced), produced.size());
        return;
    }
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray golden = file.readAll();
    QVERIFY2(!golden.isEmpty(), qPrintable(name));
    QCOMPARE(produced, golden);
}

void TestRecordGoldens::storeAndSyncForms_data()
{
    QTest::addColumn<QString>("name");
    for (const char *key : {"hosts", "groups", "secures", "command"}) {
        QTest::newRow(qPrintable(QString("store %1").arg(key)))
            << QStringLiteral("store_%1.json").arg(key);
        QTest::newRow(qPrintable(QString("sync %1").arg(key)))
            << QStringLiteral("sync_%1.jsonl").arg(key);
    }
}

void TestRecordGoldens::storeAndSyncForms()
{
    QFETCH(QString, name);
    const QMap<QString, QByteArray> produced = produce();
    QVERIFY2(produced.contains(name), qPrintable(name));
    checkGolden(name, produced.value(name));
}

void TestRecordGoldens::storedRecordsReadBackEqual()
{
    if (writingGoldens())
        QSKIP("writing the golden files");
    auto golden = [](const QString &name) {
        QFile file(goldenPath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto reversed = [](auto list) {
        std::reverse(list.begin(), list.end());
        return list;
    };
    QString error;
    const auto hosts = decodeArray<SSHAccount>(golden("store_hosts.json"), &error);
    QVERIFY2(sameRecords(hosts, reversed(fixtureHosts())), qPrintable(error));
    const auto groups = decodeArray<Group>(golden("store_groups.json"), &error);
    QVERIFY2(sameRecords(groups, reversed(fixtureGroups())), qPrintable(error));
    const auto keys = decodeArray<SecureItem>(golden("store_secures.json"), &error);
    QVERIFY2(sameRecords(keys, reversed(fixtureKeys())), qPrintable(error));
    const auto commands = decodeArray<Command>(golden("store_command.json"), &error);
    QVERIFY2(sameRecords(commands, reversed(fixtureCommands())), qPrintable(error));

    // The store itself, holding the golden texts, loads the same records.
    const QString path = m_dir->filePath("kestrun.db");
    {
        KeyValueStore box;
        QVERIFY(box.open(path));
        for (const QString &key : {HostStorage::hostsKey, HostStorage::groupsKey,
                                   HostStorage::securesKey, HostStorage::commandKey})
            QVERIFY(box.setTextUtf8(key, golden("store_" + key + ".json")));
    }
    HostStorage storage(path);
    storage.onInit();
    QVERIFY(storage.loadWarnings().isEmpty());
    QVERIFY(sameRecords(storage.hosts(), hosts));
    QVERIFY(sameRecords(storage.groups(), groups));
    QVERIFY(sameRecords(storage.secures(), keys));
    QVERIFY(sameRecords(storage.commands(), commands));
    // Written again, unchanged, they are the same bytes.
    QVERIFY(storage.saveAllHosts() && storage.saveAllGroup() && storage.saveAllSecure() &&
            storage.saveAllCommand());
    const QMap<QString, QByteArray> again = [&] {
        QMap<QString, QByteArray> texts;
        KeyValueStore box;
        if (box.open(path)) {
            for (const QString &key : {HostStorage::hostsKey, HostStorage::groupsKey,
                                       HostStorage::securesKey, HostStorage::commandKey}) {
                QByteArray text;
                box.readTextUtf8(key, &text);
                texts[key] = text;
            }
        }
        return texts;
    }();
    for (auto it = again.begin(); it != again.end(); ++it)
        QCOMPARE(it.value(), golden("store_" + it.key() + ".json"));
}

void TestRecordGoldens::syncPayloadsDecryptToGoldens()
{
    if (writingGoldens())
        QSKIP("writing the golden files");
    HostStorage storage(m_dir->filePath("kestrun.db"));
    storage.onInit();
    storage.setSynPwd(kSyncPassword);
    QByteArray hosts, groups, keys, commands;
    auto plain = [&](const QString &cipher) {
        const auto text = SyncCipher::decrypt(cipher, kSyncPassword);
        return text ? text->toUtf8() + '\n' : QByteArray("undecryptable\n");
    };
    for (const auto &r : fixtureHosts())
        hosts.prepend(plain(storage.getHostsStr(r)));
    for (const auto &r : fixtureGroups())
        groups.prepend(plain(storage.getGroupStr(r)));
    for (const auto &r : fixtureKeys())
        keys.prepend(plain(storage.getSecuresStr(r)));
    for (const auto &r : fixtureCommands())
        commands.prepend(plain(storage.getCommandStr(r)));
    checkGolden("sync_hosts.jsonl", hosts);
    checkGolden("sync_groups.jsonl", groups);
    checkGolden("sync_secures.jsonl", keys);
    checkGolden("sync_command.jsonl", commands);
}

void TestRecordGoldens::legacyInputs()
{
    QByteArray produced;
    for (const auto &input : kLegacyInputs)
        produced += QByteArray(input.name) + '\t' +
                    decodeAndDump(input.kind, Json::parse(input.json)) + '\n';
    for (const auto &input : kRejectedInputs)
        produced += QByteArray(input.name) + '\t' +
                    decodeAndDump(input.kind, Json::parse(input.json)) + '\n';
    // Lone surrogates cannot be UTF-8; both writers put U+FFFD in their place.
    auto host = std::make_shared<SSHAccount>(QString(QChar(0xD800)) + "a", 22,
                                             "b" + QString(QChar(0xDC00)), "lone");
    host->remark = QString(QChar(0xDC00)) + QString(QChar(0xD800));
    std::string direct;
    host->appendJson(direct);
    QCOMPARE(direct, host->toJson().dump());
    produced += "written lone surrogates\t" + QByteArray::fromStdString(direct) + '\n';
    checkGolden("read_inputs.txt", produced);
}

QTEST_GUILESS_MAIN(TestRecordGoldens)
#include "test_record_goldens.moc"
