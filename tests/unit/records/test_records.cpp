/*
 * Checks how host, group, key and command records are read from JSON and written back, together
 * with the date-time and UUID helpers they rely on. Most tests are table-driven: Qt Test calls the
 * function ending in _data first, then runs the test of the same name once for each row. Record
 * tests send JSON through fromJson and compare what toJson gives, and several also compare the
 * text from appendJson, which must match byte for byte. Fields added to hosts later are written
 * only when set, so older stored records keep their exact form. The tests share no state; each
 * builds its own records.
 */
#include "core/command.h"
#include "core/group.h"
#include "core/local_date_time.h"
#include "core/secure_item.h"
#include "core/ssh_account.h"
#include "core/uuid.h"

#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

// Builds the record of the given kind from JSON, returns its toJson() or
// nullopt with the error text.
std::optional<Json> decodeAndEncode(const QString &kind, const Json &in, QString *error)
{
    // The last kind has no test of its own: whatever is not "host", "group" or "key" is decoded as
    // a command. A mistyped kind in a data row therefore does not fail here but is judged by the
    // rules for commands.
    if (kind == "host") {
        auto r = SSHAccount::fromJson(in, error);
        return r ? std::optional(r->toJson()) : std::nullopt;
    }
    if (kind == "group") {
        auto r = Group::fromJson(in, error);
        return r ? std::optional(r->toJson()) : std::nullopt;
    }
    if (kind == "key") {
        auto r = SecureItem::fromJson(in, error);
        return r ? std::optional(r->toJson()) : std::nullopt;
    }
    auto r = Command::fromJson(in, error);
    return r ? std::optional(r->toJson()) : std::nullopt;
}

// The list follows insertion order because Json is the ordered variant of nlohmann's type. With
// the default nlohmann::json the keys would come out sorted, and a comparison of two such lists
// could no longer notice that a record writes its fields in another order.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order of declaration. A
// data slot is tied to its test by name alone, so renaming one without the other leaves the test
// without its rows.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void fromJsonRules_data();
    void fromJsonRules();
    void roundTripKeepsEveryField_data();
    void roundTripKeepsEveryField();
    void directWriterMatchesTreeDump_data();
    void directWriterMatchesTreeDump();
    void jumpHostFieldOnlyWhenSet_data();
    void jumpHostFieldOnlyWhenSet();
    void shellExtrasOnlyWhenSet_data();
    void shellExtrasOnlyWhenSet();
    void environmentEntries_data();
    void environmentEntries();
    void tunnelFieldsOnlyWhenSet_data();
    void tunnelFieldsOnlyWhenSet();
    void sessionLogFieldOnlyWhenSet_data();
    void sessionLogFieldOnlyWhenSet();
    void constructorsFillDefaults();
    void dateTimeText_data();
    void dateTimeText();
    void dateTimeParseRejects_data();
    void dateTimeParseRejects();
    void dateTimeWithZoneBecomesLocal();
    void uuidsAreFreshVersion4();
};

// Each row: the record kind, its JSON input, and the expected toJson() of the
// record built from it ("" when fromJson must fail). In the expected form,
// "<uuid>" stands for any fresh canonical UUID and "<now>" for a date-time
// taken during the call; everything else, key order included, is exact.
void TestRecords::fromJsonRules_data()
{
    // The columns must exist before the first row is added, and each row streams its values in
    // this order. QFETCH later looks a column up by name and type, so both have to agree with the
    // test body.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("host full")
        << "host"
        << R"({"uuid":"0c8f4a52-9a43-4b4e-8e51-1f6f7cbb2a10","host":"127.0.1.1","port":2222,"username":"root","password":"pw","keyPath":"k","name":"web","remark":"r","group":"g","lastTime":"2024-05-06T07:08:09.123","syncStatus":1,"timestamp":1700000000000,"isSyn":true,"keyBoard":true,"version":7})"
        << R"({"uuid":"0c8f4a52-9a43-4b4e-8e51-1f6f7cbb2a10","host":"127.0.1.1","port":2222,"username":"root","password":"pw","keyPath":"k","name":"web","remark":"r","group":"g","lastTime":"2024-05-06T07:08:09.123","syncStatus":1,"timestamp":1700000000000,"isSyn":true,"keyBoard":true,"version":7})";
    // Three keys are enough for a host. The missing texts and lastTime become null, numbers become
    // 0 and flags false, while the uuid is freshly made.
    QTest::newRow("host only host/port/username gets defaults")
        << "host"
        << R"({"host":"h","port":22,"username":"u"})"
        << R"({"uuid":"<uuid>","host":"h","port":22,"username":"u","password":null,"keyPath":null,"name":null,"remark":null,"group":null,"lastTime":null,"syncStatus":0,"timestamp":0,"isSyn":false,"keyBoard":false,"version":0})";
    // For optional fields null means the same as a missing key. The input order is deliberately
    // different from the expected one: the record writes its own fixed order, not the order it was
    // given.
    QTest::newRow("host keys in any order, nulls give defaults")
        << "host"
        << R"({"version":null,"isSyn":null,"keyBoard":null,"syncStatus":null,"timestamp":null,"lastTime":null,"uuid":null,"username":"u","port":22,"host":"h"})"
        << R"({"uuid":"<uuid>","host":"h","port":22,"username":"u","password":null,"keyPath":null,"name":null,"remark":null,"group":null,"lastTime":null,"syncStatus":0,"timestamp":0,"isSyn":false,"keyBoard":false,"version":0})";
    // A uuid that is present is taken as it stands, even "x", which is not in canonical form.
    // Giving one also keeps placeholders out of the expected text, so the row gets the stricter
    // comparison of the whole dump.
    QTest::newRow("host lastTime with microseconds")
        << "host"
        << R"({"host":"h","port":22,"username":"u","lastTime":"2024-05-06T07:08:09.123456","uuid":"x"})"
        << R"({"uuid":"x","host":"h","port":22,"username":"u","password":null,"keyPath":null,"name":null,"remark":null,"group":null,"lastTime":"2024-05-06T07:08:09.123456","syncStatus":0,"timestamp":0,"isSyn":false,"keyBoard":false,"version":0})";
    QTest::newRow("host lastTime without fraction is written with millis")
        << "host"
        << R"({"host":"h","port":22,"username":"u","lastTime":"2024-05-06 07:08:09","uuid":"x"})"
        << R"({"uuid":"x","host":"h","port":22,"username":"u","password":null,"keyPath":null,"name":null,"remark":null,"group":null,"lastTime":"2024-05-06T07:08:09.000","syncStatus":0,"timestamp":0,"isSyn":false,"keyBoard":false,"version":0})";
    // Empty and null are different values for these texts: keyPath and group stay "", while
    // password, name and remark, which were not given, are written as null.
    QTest::newRow("host empty texts stay empty")
        << "host"
        << R"({"host":"h","port":22,"username":"u","keyPath":"","group":"","uuid":"x"})"
        << R"({"uuid":"x","host":"h","port":22,"username":"u","password":null,"keyPath":"","name":null,"remark":null,"group":"","lastTime":null,"syncStatus":0,"timestamp":0,"isSyn":false,"keyBoard":false,"version":0})";
    // Types are strict and nothing is converted: the text "22" is not read as a port, and 22.5 is
    // not cut to 22. A required field also fails when it is null, unlike the optional ones above.
    QTest::newRow("host port as text fails") << "host"
                                             << R"({"host":"h","port":"22","username":"u"})"
                                             << "";
    QTest::newRow("host port fractional fails") << "host"
                                                << R"({"host":"h","port":22.5,"username":"u"})"
                                                << "";
    QTest::newRow("host port missing fails") << "host"
                                             << R"({"host":"h","username":"u"})"
                                             << "";
    QTest::newRow("host port null fails") << "host"
                                          << R"({"host":"h","port":null,"username":"u"})"
                                          << "";
    QTest::newRow("host host missing fails") << "host"
                                             << R"({"port":22,"username":"u"})"
                                             << "";
    QTest::newRow("host username number fails") << "host"
                                                << R"({"host":"h","port":22,"username":5})"
                                                << "";
    // An optional field may be missing or null, but a wrong type in it rejects the whole record
    // instead of falling back to the default.
    QTest::newRow("host password number fails whole record")
        << "host"
        << R"({"host":"h","port":22,"username":"u","password":1})"
        << "";
    QTest::newRow("host isSyn as text fails")
        << "host"
        << R"({"host":"h","port":22,"username":"u","isSyn":"true"})"
        << "";
    QTest::newRow("host keyBoard as 1 fails")
        << "host"
        << R"({"host":"h","port":22,"username":"u","keyBoard":1})"
        << "";
    QTest::newRow("host version as text fails")
        << "host"
        << R"({"host":"h","port":22,"username":"u","version":"1"})"
        << "";
    QTest::newRow("host lastTime not a date fails")
        << "host"
        << R"({"host":"h","port":22,"username":"u","lastTime":"yesterday"})"
        << "";
    QTest::newRow("host lastTime as number fails")
        << "host"
        << R"({"host":"h","port":22,"username":"u","lastTime":17})"
        << "";
    QTest::newRow("host not an object fails") << "host"
                                              << R"(["h",22,"u"])"
                                              << "";

    // 0xFF2196F3 is 4280391411, which is above 2147483647, the largest signed 32-bit value. The
    // colour must therefore be read and written as unsigned, or it would come back negative.
    QTest::newRow("group colour 0xFF2196F3")
        << "group"
        << R"({"uuid":"g1","name":"prod","color":4280391411,"lastTime":"2024-01-02T03:04:05.006","hostCount":3,"timestamp":5,"isSyn":true,"version":2})"
        << R"({"uuid":"g1","name":"prod","color":4280391411,"lastTime":"2024-01-02T03:04:05.006","hostCount":3,"timestamp":5,"isSyn":true,"version":2})";
    // A group differs from a host here: without a lastTime it takes the current time, where a host
    // keeps null. The null in the next row counts as missing in the same way.
    QTest::newRow("group without lastTime gets now and fresh uuid")
        << "group"
        << R"({"name":"n","color":0,"hostCount":0})"
        << R"({"uuid":"<uuid>","name":"n","color":0,"lastTime":"<now>","hostCount":0,"timestamp":0,"isSyn":false,"version":0})";
    QTest::newRow("group null lastTime gets now")
        << "group"
        << R"({"name":"n","color":1,"hostCount":0,"lastTime":null,"uuid":"a"})"
        << R"({"uuid":"a","name":"n","color":1,"lastTime":"<now>","hostCount":0,"timestamp":0,"isSyn":false,"version":0})";
    // Only a missing or null uuid is replaced by a fresh one; an empty one is a value and is kept.
    // The colour 4294967295 is the largest that fits in 32 bits and must still be accepted.
    QTest::newRow("group empty uuid stays empty")
        << "group"
        << R"({"name":"全部","color":4294967295,"hostCount":9,"uuid":"","lastTime":"2024-01-02T03:04:05.000"})"
        << R"({"uuid":"","name":"全部","color":4294967295,"lastTime":"2024-01-02T03:04:05.000","hostCount":9,"timestamp":0,"isSyn":false,"version":0})";
    QTest::newRow("group colour missing fails") << "group"
                                                << R"({"name":"n","hostCount":0})"
                                                << "";
    QTest::newRow("group colour as text fails") << "group"
                                                << R"({"name":"n","color":"#fff","hostCount":0})"
                                                << "";
    // Together with the next row this pins the range 0 to 4294967295. A plain cast to 32 bits
    // would hide both mistakes, turning -1 into 4294967295 and 4294967296 into 0.
    QTest::newRow("group colour negative fails") << "group"
                                                 << R"({"name":"n","color":-1,"hostCount":0})"
                                                 << "";
    QTest::newRow("group colour above 32 bits fails")
        << "group"
        << R"({"name":"n","color":4294967296,"hostCount":0})"
        << "";
    QTest::newRow("group hostCount missing fails") << "group"
                                                   << R"({"name":"n","color":0})"
                                                   << "";
    QTest::newRow("group name number fails") << "group"
                                             << R"({"name":1,"color":0,"hostCount":0})"
                                             << "";

    QTest::newRow("key full")
        << "key"
        << R"({"uuid":"k1","name":"id","type":"pem","length":5,"privateKey":"-----","privateKeyPassword":"pp","timestamp":9,"isSyn":false,"version":1})"
        << R"({"uuid":"k1","name":"id","type":"pem","length":5,"privateKey":"-----","privateKeyPassword":"pp","timestamp":9,"isSyn":false,"version":1})";
    // The pass phrase must be present as a text, but the text may be empty. The two rows below
    // show that null and a missing key are both refused, so "" is how a key without a pass phrase
    // is stored.
    QTest::newRow("key empty pass phrase ok, defaults")
        << "key"
        << R"({"name":"id","type":"pem","length":0,"privateKey":"","privateKeyPassword":""})"
        << R"({"uuid":"<uuid>","name":"id","type":"pem","length":0,"privateKey":"","privateKeyPassword":"","timestamp":0,"isSyn":false,"version":0})";
    QTest::newRow("key null pass phrase fails")
        << "key"
        << R"({"name":"id","type":"pem","length":0,"privateKey":"","privateKeyPassword":null})"
        << "";
    QTest::newRow("key missing pass phrase fails")
        << "key"
        << R"({"name":"id","type":"pem","length":0,"privateKey":""})"
        << "";
    QTest::newRow("key length as text fails")
        << "key"
        << R"({"name":"id","type":"pem","length":"0","privateKey":"","privateKeyPassword":""})"
        << "";

    // Commands write name, statement and parameterCount before the uuid, unlike the other records,
    // which start with it. The count stays 0 although the statement contains {[$dir]}: it is
    // stored as given, not worked out from the text.
    QTest::newRow("command full")
        << "command"
        << R"({"name":"ls","statement":"ls {[$dir]}","parameterCount":0,"uuid":"c1","timestamp":3,"isSyn":false,"version":4})"
        << R"({"name":"ls","statement":"ls {[$dir]}","parameterCount":0,"uuid":"c1","timestamp":3,"isSyn":false,"version":4})";
    QTest::newRow("command version null gives 0")
        << "command"
        << R"({"name":"ls","statement":"ls","parameterCount":0,"version":null,"uuid":"c"})"
        << R"({"name":"ls","statement":"ls","parameterCount":0,"uuid":"c","timestamp":0,"isSyn":false,"version":0})";
    QTest::newRow("command no uuid gets one")
        << "command"
        << R"({"name":"ls","statement":"ls","parameterCount":0})"
        << R"({"name":"ls","statement":"ls","parameterCount":0,"uuid":"<uuid>","timestamp":0,"isSyn":false,"version":0})";
    QTest::newRow("command statement missing fails") << "command"
                                                     << R"({"name":"ls","parameterCount":0})"
                                                     << "";
    QTest::newRow("command timestamp as bool fails")
        << "command"
        << R"({"name":"ls","statement":"ls","parameterCount":0,"timestamp":true})"
        << "";
}

void TestRecords::fromJsonRules()
{
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(QString, expected);

    // The two clock readings must enclose the decoding, because a "<now>" field is accepted only
    // between them. This also needs the written time to keep every digit that now() delivers: one
    // cut short in writing could fall before this first reading.
    const LocalDateTime before = LocalDateTime::now();
    QString error;
    // Json::parse throws on malformed text, so the input of each row has to be valid JSON,
    // including those that must fail. What the rows test is the rules of the records, not the
    // parser.
    const auto out = decodeAndEncode(kind, Json::parse(input.toStdString()), &error);
    const LocalDateTime after = LocalDateTime::now();

    // Rows that must fail end here. The return has to come before the expected text is parsed,
    // since parsing an empty text throws. A record accepted by mistake is printed in full, which
    // shows what it was turned into.
    if (expected.isEmpty()) {
        if (out)
            QFAIL(qPrintable("accepted: " + QString::fromStdString(out->dump())));
        QVERIFY(!error.isEmpty());
        return;
    }
    QVERIFY2(out, qPrintable(error));
    const Json want = Json::parse(expected.toStdString());
    // The key lists are compared before any value is looked up. The comparison covers order as
    // well as names, and because a failed QCOMPARE leaves the function, the loop below can rely on
    // each key being there; operator[] on a const Json must not be given a missing one.
    QCOMPARE(keysOf(*out), keysOf(want));
    for (auto it = want.begin(); it != want.end(); ++it) {
        const Json &got = (*out)[it.key()];
        const QString key = QString::fromStdString(it.key());
        if (*it == "<uuid>") {
            QVERIFY2(got.is_string() && Uuid::isCanonical(QString::fromStdString(got)),
                     qPrintable(key));
        } else if (*it == "<now>") {
            const auto t = LocalDateTime::parse(QString::fromStdString(got.get<std::string>()));
            QVERIFY(t);
            QVERIFY(*t >= before && *t <= after);
        } else {
            // nlohmann compares numbers by value across types, so 22 == 22.0 holds. Equality alone
            // would let an integer field turn into a floating-point one, which is why the type
            // checks follow.
            QVERIFY2(got == *it, qPrintable(key + ": " + QString::fromStdString(got.dump())));
            // Same JSON type too: 22 stays a number, null stays null.
            QCOMPARE(got.is_number_integer(), it->is_number_integer());
            QCOMPARE(got.is_string(), it->is_string());
            QCOMPARE(got.is_null(), it->is_null());
        }
    }
    // Without placeholders the whole dump is compared as text, which also covers escaping and
    // number format. The expected text in such rows must therefore be in the compact form that
    // dump() writes, without spaces between the tokens.
    if (!expected.contains("<"))
        QCOMPARE(QString::fromStdString(out->dump()), expected);
}

void TestRecords::roundTripKeepsEveryField_data()
{
    // Each text must already be in the form toIsoString writes, because the test compares it
    // unchanged: three fraction digits when the microseconds below the millisecond are zero, six
    // otherwise. ".000001" has 0 milliseconds and 1 microsecond, so a writer that looked only at
    // milliseconds would lose it.
    QTest::addColumn<QString>("lastTime");
    QTest::newRow("millis only") << "2024-05-06T07:08:09.123";
    QTest::newRow("micros") << "2024-05-06T07:08:09.123456";
    QTest::newRow("one micro") << "1999-12-31T23:59:59.000001";
    QTest::newRow("midnight") << "2024-02-29T00:00:00.000";
    QTest::newRow("old date") << "0800-01-01T12:00:00.999999";
}

void TestRecords::roundTripKeepsEveryField()
{
    QFETCH(QString, lastTime);
    const auto time = LocalDateTime::parse(lastTime);
    QVERIFY(time);
    QCOMPARE(time->toIsoString(), lastTime);

    // The texts are chosen to be hard to carry through JSON: quotes, backslashes, line ends, a
    // control character, Chinese and an emoji outside the 16-bit range. The empty keyPath checks
    // that "" does not come back as null.
    auto host = SSHAccount::create("例子.example", 2200, "用户");
    host->password = "p\"w\\\n";
    host->keyPath = "";
    host->name = "名字 😀";
    host->remark = "line1\r\nline2\t\x01";
    host->group = "g";
    host->lastTime = time;
    host->syncStatus = 1;
    host->timestamp = 1715000000123;
    host->isSyn = true;
    host->version = 42;
    host->keyBoard = true;
    host->jumpHost = Uuid::create();
    host->environment = "LANG=zh_CN.UTF-8\nTZ=UTC";
    host->startupCommand = "tmux attach";
    QString error;
    // The tree is dumped to text and parsed again instead of being handed over directly, so
    // escaping and number formatting take part in the round trip.
    auto hostBack = SSHAccount::fromJson(Json::parse(host->toJson().dump()), &error);
    QVERIFY2(hostBack, qPrintable(error));
    QVERIFY(hostBack->hasSameFields(*host));
    // The fields are equal, yet the two handles must differ: != here does not compare contents, so
    // hasSameFields is the call to use when the values matter.
    QVERIFY(hostBack != host);

    auto group = Group::create("组", 0xFF2196F3, 3, time);
    group->timestamp = 7;
    group->isSyn = true;
    group->version = 3;
    auto groupBack = Group::fromJson(Json::parse(group->toJson().dump()), &error);
    QVERIFY2(groupBack, qPrintable(error));
    QVERIFY(groupBack->hasSameFields(*group));

    auto key = SecureItem::create("id_rsa", "pem", 4, "KEY\n", "", 8, true);
    key->version = 9;
    auto keyBack = SecureItem::fromJson(Json::parse(key->toJson().dump()), &error);
    QVERIFY2(keyBack, qPrintable(error));
    QVERIFY(keyBack->hasSameFields(*key));

    auto command = Command::create("列出", "ls -la {[$dir]}", 0, 11, false);
    command->version = 5;
    auto commandBack = Command::fromJson(Json::parse(command->toJson().dump()), &error);
    QVERIFY2(commandBack, qPrintable(error));
    QVERIFY(commandBack->hasSameFields(*command));
}

void TestRecords::directWriterMatchesTreeDump_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "hello";
    QTest::newRow("empty") << "";
    QTest::newRow("quotes and backslash") << "a\"b\\c/d";
    QTest::newRow("control characters") << QString::fromUtf16(u"\b\f\n\r\t\x01\x1f\x7f");
    // A zero character needs a row built from a QChar, since fromUtf16 without a length stops at
    // the first zero and would drop it.
    QTest::newRow("nul") << QString(QChar(0));
    QTest::newRow("chinese") << "同步密码不正确";
    QTest::newRow("emoji surrogate pair") << "😀x";
    // Half a surrogate pair has no valid UTF-8 form, and dump() throws on invalid UTF-8, so both
    // writers must replace it in the same way. The "a" that follows checks that the next character
    // is not swallowed as the second half.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + "a";
    QTest::newRow("lone low surrogate at end") << "a" + QString(QChar(0xDC00));
    QTest::newRow("mixed") << "路径 /tmp/\"x\"\t\u00e9";
}

void TestRecords::directWriterMatchesTreeDump()
{
    QFETCH(QString, text);
    auto host = SSHAccount::create(text, 22, text);
    host->password = text;
    host->remark = text;
    // 100 microseconds below a whole second must come out as ".000100"; without padding the zeros
    // would be lost and the value changed. The negative timestamp checks the sign.
    host->lastTime = LocalDateTime::parse(u"2024-05-06T07:08:09.000100");
    host->timestamp = -5;
    std::string direct;
    host->appendJson(direct);
    QCOMPARE(QByteArray::fromStdString(direct), QByteArray::fromStdString(host->toJson().dump()));

    auto group = Group::create(text, 0xFFFFFFFF, -1);
    // The colour has all 32 bits set and must be written as 4294967295, while the count of -1 must
    // keep its sign. The buffer is cleared before each reuse because appendJson adds to whatever
    // the string already holds.
    direct.clear();
    group->appendJson(direct);
    QCOMPARE(QByteArray::fromStdString(direct), QByteArray::fromStdString(group->toJson().dump()));

    auto key = SecureItem::create(text, text, 1, text, text, 1, false);
    direct.clear();
    key->appendJson(direct);
    QCOMPARE(QByteArray::fromStdString(direct), QByteArray::fromStdString(key->toJson().dump()));

    auto command = Command::create(text, text, 0, 0, true);
    direct.clear();
    command->appendJson(direct);
    QCOMPARE(QByteArray::fromStdString(direct),
             QByteArray::fromStdString(command->toJson().dump()));
}

void TestRecords::jumpHostFieldOnlyWhenSet_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("jumpHost");
    // A record written before jump hosts existed, exactly as stored and synced.
    const QByteArray plain =
        R"({"uuid":"7c1f0a52-9c1e-4a55-8f55-6b0e9b2f1a11","host":"h","port":22,"username":"u",)"
        R"("password":null,"keyPath":null,"name":"n","remark":null,"group":null,"lastTime":null,)"
        R"("syncStatus":1,"timestamp":5,"isSyn":true,"keyBoard":false,"version":3})";
    QTest::newRow("without") << plain << QString();
    QByteArray withJump = plain;
    // Cutting off the closing brace lets the new key be added as the last one, which is where the
    // record writes it. The same step is used for the tunnel and session log rows.
    withJump.chop(1);
    withJump += R"(,"jumpHost":"0b8e2d3c-1f4a-4c6b-9d7e-2a1b3c4d5e6f"})";
    QTest::newRow("with") << withJump << QStringLiteral("0b8e2d3c-1f4a-4c6b-9d7e-2a1b3c4d5e6f");
}

// The stored bytes must survive reading and writing unchanged through both writers. For a record
// without a jump host this means no "jumpHost":null or empty text may appear, since either would
// alter the stored form of older records.
void TestRecords::jumpHostFieldOnlyWhenSet()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, jumpHost);
    QString error;
    const auto host = SSHAccount::fromJson(Json::parse(stored.toStdString()), &error);
    QVERIFY2(host, qPrintable(error));
    QCOMPARE(host->jumpHost, jumpHost);
    QCOMPARE(QByteArray::fromStdString(host->toJson().dump()), stored);
    std::string direct;
    host->appendJson(direct);
    QCOMPARE(QByteArray::fromStdString(direct), stored);
    QCOMPARE(host->toJson().contains("jumpHost"), !jumpHost.isEmpty());
}

void TestRecords::shellExtrasOnlyWhenSet_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("startupCommand");
    // A record written before hosts carried shell settings, as stored and synced.
    const QByteArray plain =
        R"({"uuid":"7c1f0a52-9c1e-4a55-8f55-6b0e9b2f1a11","host":"h","port":22,"username":"u",)"
        R"("password":null,"keyPath":null,"name":"n","remark":null,"group":null,"lastTime":null,)"
        R"("syncStatus":1,"timestamp":5,"isSyn":true,"keyBoard":false,"version":3)";
    QTest::newRow("neither") << plain + "}" << QString() << QString();
    // In the raw literal \n stays a backslash and an n, which is the JSON escape, while the
    // ordinary literal beside it holds a real line end. The row thus checks that the escape is
    // decoded on reading and restored on writing.
    QTest::newRow("environment") << plain + R"(,"environment":"EDITOR=vim\nTZ=UTC"})"
                                 << QStringLiteral("EDITOR=vim\nTZ=UTC") << QString();
    QTest::newRow("start-up command") << plain + R"(,"startupCommand":"cd /srv \u0026\u0026 ls"})"
                                      << QString() << QStringLiteral("cd /srv && ls");
    // The order of the three keys is part of the check, as the whole text is compared. The jump
    // host has no column here and is covered only by that comparison.
    QTest::newRow("all three, in table order")
        << plain +
               R"(,"jumpHost":"0b8e2d3c-1f4a-4c6b-9d7e-2a1b3c4d5e6f","environment":"A=1","startupCommand":"中文"})"
        << QStringLiteral("A=1") << QStringLiteral("中文");
}

void TestRecords::shellExtrasOnlyWhenSet()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, environment);
    QFETCH(QString, startupCommand);
    QString error;
    const auto host = SSHAccount::fromJson(Json::parse(stored.toStdString()), &error);
    QVERIFY2(host, qPrintable(error));
    QCOMPARE(host->environment, environment);
    QCOMPARE(host->startupCommand, startupCommand);
    // nlohmann writes "&" as it is; the stored text had it escaped.
    const QByteArray expected = QByteArray(stored).replace("\\u0026", "&");
    QCOMPARE(QByteArray::fromStdString(host->toJson().dump()), expected);
    std::string direct;
    host->appendJson(direct);
    QCOMPARE(QByteArray::fromStdString(direct), expected);
    QCOMPARE(host->toJson().contains("environment"), !environment.isEmpty());
    QCOMPARE(host->toJson().contains("startupCommand"), !startupCommand.isEmpty());
}

void TestRecords::environmentEntries_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("lines") << "EDITOR=vim\nTZ=Asia/Shanghai"
                           << QStringList{"EDITOR|vim", "TZ|Asia/Shanghai"};
    // Semicolons separate entries just as line ends do. Blanks around name and value are dropped
    // but those inside a value stay, so "B = two words" gives B and "two words"; the empty pieces
    // after it give no entry.
    QTest::newRow("semicolons, blanks trimmed")
        << " A=1 ;B = two words ;; " << QStringList{"A|1", "B|two words"};
    // Only the first = divides name from value: "OPTS=a=b" gives OPTS and "a=b".
    QTest::newRow("value keeps its =") << "OPTS=a=b" << QStringList{"OPTS|a=b"};
    QTest::newRow("empty value") << "EMPTY=" << QStringList{"EMPTY|"};
    // Four of the five lines are left out: a name starting with a digit, an empty name, a name
    // with a space and a line without =. A bad line does not stop the reading, so the valid one at
    // the end is still found.
    QTest::newRow("bad names left out")
        << "1X=1\n=2\nNO SPACE=3\nnoequals\n_ok9=4" << QStringList{"_ok9|4"};
}

void TestRecords::environmentEntries()
{
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    auto host = SSHAccount::create("h", 22, "u");
    host->environment = text;
    QStringList got;
    // Each pair is joined with "|" so that a plain list can be compared. The comparison also fixes
    // the order of the variables, which must be that of the text.
    for (const auto &[name, value] : host->environmentVariables())
        got << name + u'|' + value;
    QCOMPARE(got, entries);
}

void TestRecords::tunnelFieldsOnlyWhenSet_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("forwards");
    QTest::addColumn<bool>("agent");
    QTest::addColumn<bool>("x11");
    // A record written before tunnels existed, exactly as stored and synced.
    const QByteArray plain =
        R"({"uuid":"7c1f0a52-9c1e-4a55-8f55-6b0e9b2f1a11","host":"h","port":22,"username":"u",)"
        R"("password":null,"keyPath":null,"name":"n","remark":null,"group":null,"lastTime":null,)"
        R"("syncStatus":1,"timestamp":5,"isSyn":true,"keyBoard":false,"version":3})";
    QTest::newRow("without") << plain << QString() << false << false;
    QByteArray all = plain;
    all.chop(1);
    all += R"(,"jumpHost":"j","forwards":"L 8080:db:5432\nD 1080 manual",)"
           R"("agentForwarding":true,"x11Forwarding":true})";
    QTest::newRow("all") << all << QStringLiteral("L 8080:db:5432\nD 1080 manual") << true << true;
    QByteArray agentOnly = plain;
    agentOnly.chop(1);
    agentOnly += R"(,"agentForwarding":true})";
    QTest::newRow("agent only") << agentOnly << QString() << true << false;
    QByteArray forwardsOnly = plain;
    forwardsOnly.chop(1);
    forwardsOnly += R"(,"forwards":"R 0:localhost:3000"})";
    QTest::newRow("forwards only")
        << forwardsOnly << QStringLiteral("R 0:localhost:3000") << false << false;
}

// Reads a stored host and expects the same bytes back from both writers, then repeats the reading
// with the three tunnel keys spelled out.
void TestRecords::tunnelFieldsOnlyWhenSet()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, forwards);
    QFETCH(bool, agent);
    QFETCH(bool, x11);
    QString error;
    const auto host = SSHAccount::fromJson(Json::parse(stored.toStdString()), &error);
    QVERIFY2(host, qPrintable(error));
    QCOMPARE(host->forwards, forwards);
    QCOMPARE(host->agentForwarding, agent);
    QCOMPARE(host->x11Forwarding, x11);
    QCOMPARE(QByteArray::fromStdString(host->toJson().dump()), stored);
    std::string direct;
    host->appendJson(direct);
    QCOMPARE(QByteArray::fromStdString(direct), stored);
    // Explicit false or empty values read back as unset and are not written.
    Json explicitOff = Json::parse(stored.toStdString());
    // In the "agent only" row, agentForwarding is overwritten with the same true, while
    // x11Forwarding false and an empty forwards are added at the end. Writing must drop those two
    // again to give back the stored bytes. In the "all" row nothing changes, since existing keys
    // keep their place.
    explicitOff["agentForwarding"] = agent;
    explicitOff["x11Forwarding"] = x11;
    explicitOff["forwards"] = forwards.toStdString();
    const auto again = SSHAccount::fromJson(explicitOff, &error);
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(QByteArray::fromStdString(again->toJson().dump()), stored);
}

void TestRecords::sessionLogFieldOnlyWhenSet_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("sessionLog");
    // A record written before hosts had logs of their own keeps its form.
    const QByteArray plain =
        R"({"uuid":"7c1f0a52-9c1e-4a55-8f55-6b0e9b2f1a11","host":"h","port":22,"username":"u",)"
        R"("password":null,"keyPath":null,"name":"n","remark":null,"group":null,"lastTime":null,)"
        R"("syncStatus":1,"timestamp":5,"isSyn":true,"keyBoard":false,"version":3})";
    QTest::newRow("without") << plain << QString();
    for (const char *format : {"plain", "raw"}) {
        QByteArray with = plain;
        with.chop(1);
        // The quotes around the value are split between the two raw literals: the first ends with
        // the opening quote and the second starts with the closing one. For "raw" the result is
        // ,"sessionLog":"raw"} at the end of the record.
        with += R"(,"sessionLog":")" + QByteArray(format) + R"("})";
        QTest::newRow(format) << with << QString::fromLatin1(format);
    }
}

void TestRecords::sessionLogFieldOnlyWhenSet()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, sessionLog);
    QString error;
    const auto host = SSHAccount::fromJson(Json::parse(stored.toStdString()), &error);
    QVERIFY2(host, qPrintable(error));
    QCOMPARE(host->sessionLog, sessionLog);
    QCOMPARE(QByteArray::fromStdString(host->toJson().dump()), stored);
    std::string direct;
    host->appendJson(direct);
    QCOMPARE(QByteArray::fromStdString(direct), stored);
    QCOMPARE(host->toJson().contains("sessionLog"), !sessionLog.isEmpty());
}

void TestRecords::constructorsFillDefaults()
{
    const LocalDateTime before = LocalDateTime::now();
    auto host = SSHAccount::create("h", 22, "u");
    QVERIFY(Uuid::isCanonical(host->uuid));
    // The optional texts must be unset, not merely empty, because the two are written differently:
    // null against "".
    QVERIFY(!host->password && !host->keyPath && !host->name && !host->remark && !host->group);
    QVERIFY(!host->lastTime);
    QCOMPARE(host->syncStatus, 0);
    QCOMPARE(host->timestamp, 0);
    QCOMPARE(host->version, 0);
    QVERIFY(!host->isSyn && !host->keyBoard);

    auto group = Group::create("g", 0xFF2196F3, 0);
    QVERIFY(group->lastTime >= before && group->lastTime <= LocalDateTime::now());
    QVERIFY(Uuid::isCanonical(group->uuid));
    // Looking at the dumped text shows the sign directly: held as a signed 32-bit number, the same
    // colour would print as -14575885.
    QCOMPARE(group->toJson()["color"].dump(), std::string("4280391411"));
    // An empty uuid passed explicitly is kept; a fresh one is made only when the argument is left
    // out, as in the group above.
    QCOMPARE(Group::create("全部", 0, 5, std::nullopt, QString())->uuid, QString());

    auto key = SecureItem::create("k", "pem", 3, "abc", "", 17, false);
    QVERIFY(Uuid::isCanonical(key->uuid));
    QCOMPARE(key->version, 0);
    auto command = Command::create("c", "ls", 0, 17, false);
    QVERIFY(Uuid::isCanonical(command->uuid));
    QCOMPARE(command->version, 0);
}

void TestRecords::dateTimeText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written");
    QTest::newRow("millis") << "2024-05-06T07:08:09.123"
                            << "2024-05-06T07:08:09.123";
    QTest::newRow("micros") << "2024-05-06T07:08:09.123456"
                            << "2024-05-06T07:08:09.123456";
    // The fraction is written with three digits whenever the rest is zero, so 123000 microseconds
    // shrink to ".123" and reading must accept both forms as the same time.
    QTest::newRow("micros ending in 000") << "2024-05-06T07:08:09.123000"
                                          << "2024-05-06T07:08:09.123";
    // Fraction digits count from the left: ".5" is 500 milliseconds, not 5.
    QTest::newRow("one fraction digit") << "2024-05-06T07:08:09.5"
                                        << "2024-05-06T07:08:09.500";
    // Digits beyond the sixth are cut off, not rounded; rounding would give ".123457".
    QTest::newRow("nanoseconds truncated") << "2024-05-06T07:08:09.123456789"
                                           << "2024-05-06T07:08:09.123456";
    QTest::newRow("no seconds") << "2024-05-06T07:08"
                                << "2024-05-06T07:08:00.000";
    QTest::newRow("date only") << "2024-05-06"
                               << "2024-05-06T00:00:00.000";
    QTest::newRow("space separator") << "2024-05-06 07:08:09.1"
                                     << "2024-05-06T07:08:09.100";
    QTest::newRow("basic format") << "20240506T070809"
                                  << "2024-05-06T07:08:09.000";
    // Before 1970 a count from the epoch is negative, but the fraction must still run forward from
    // the whole second: 890 milliseconds and 123 microseconds, not their complement.
    QTest::newRow("before 1970") << "1960-03-04T05:06:07.890123"
                                 << "1960-03-04T05:06:07.890123";
    QTest::newRow("year 1") << "0001-01-01T00:00:00.000"
                            << "0001-01-01T00:00:00.000";
}

void TestRecords::dateTimeText()
{
    QFETCH(QString, input);
    QFETCH(QString, written);
    const auto parsed = LocalDateTime::parse(input);
    QVERIFY(parsed);
    QCOMPARE(parsed->toIsoString(), written);
    // Reading the written form again must give an equal value, so the change of format loses
    // nothing that the parsed time holds.
    QCOMPARE(LocalDateTime::parse(written), parsed);
}

void TestRecords::dateTimeParseRejects_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("empty") << "";
    QTest::newRow("words") << "yesterday";
    QTest::newRow("bad month") << "2024-13-01T00:00:00";
    // 2023 is not a leap year, so the day is refused instead of being moved to 1 March. The round
    // trip rows use 29 February 2024, which is valid.
    QTest::newRow("bad day") << "2023-02-29T00:00:00";
    QTest::newRow("bad hour") << "2024-01-01T24:00:00";
    QTest::newRow("trailing junk") << "2024-01-01T00:00:00.1x";
    QTest::newRow("dot without digits") << "2024-01-01T00:00:00.";
    QTest::newRow("bad offset") << "2024-01-01T00:00:00+25:00";
}

void TestRecords::dateTimeParseRejects()
{
    QFETCH(QString, input);
    QVERIFY(!LocalDateTime::parse(input));
}

void TestRecords::dateTimeWithZoneBecomesLocal()
{
    const auto utc = LocalDateTime::parse(u"2024-05-06T07:08:09.123456Z");
    QVERIFY(utc);
    // The expected value is converted by Qt with the zone of the machine, so the test does not
    // depend on where it runs. QDateTime holds only milliseconds: of .123456 the 123 is compared
    // here and the remaining 456 separately through microsecond().
    const QDateTime expected =
        QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123), Qt::UTC).toLocalTime();
    QCOMPARE(utc->toQDateTime(), expected);
    QCOMPARE(utc->microsecond(), 456);
    // 09:08:09 at +02:00 is 07:08:09 in UTC, the same instant as above, so both must give the same
    // local time down to the microsecond.
    const auto plusTwo = LocalDateTime::parse(u"2024-05-06T09:08:09.123456+02:00");
    QCOMPARE(plusTwo, utc);
}

void TestRecords::uuidsAreFreshVersion4()
{
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = Uuid::create();
        // This check comes first so that the fixed positions read below are sure to exist. In the
        // 8-4-4-4-12 layout, index 14 starts the third group and holds the version digit; index 19
        // starts the fourth, whose top two bits are 10, which leaves 8, 9, a or b.
        QVERIFY(Uuid::isCanonical(id));
        QCOMPARE(id[14], QChar(u'4'));
        QVERIFY(QStringLiteral("89ab").contains(id[19]));
        seen.insert(id);
    }
    // A set drops duplicates, so the full count proves that no two were equal. Version 4 leaves
    // 122 random bits, so a chance repeat among 1000 is practically impossible.
    QCOMPARE(seen.size(), 1000);
}

// This main function creates a QCoreApplication, so the tests run without a display. The moc file
// is included after it because a Q_OBJECT class defined in a .cpp file needs its generated code in
// the same translation unit.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
