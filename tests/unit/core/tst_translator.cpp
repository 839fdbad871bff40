#include "core/translator.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

// An unreadable or malformed file gives an empty object instead of an error, so callers have to
// check for emptiness before they compare anything.
QJsonObject readTranslations(const QString &name)
{
    QFile file(QStringLiteral(":/lib/i18n/%1.json").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestTranslator : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and every data row. english() relies on it: it
    // expects exactly one localeChanged, which needs a start from a locale other than en_US.
    void cleanup() { Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN")); }

    void startLocaleFollowsSystem_data()
    {
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh-CN") << QStringList{"zh-CN", "zh"} << "zh_CN";
        QTest::newRow("zh-Hans-CN") << QStringList{"zh-Hans-CN"} << "zh_CN";
        // The region does not matter for Chinese: zh_CN is the expected answer for Taiwan and for
        // a bare zh too.
        QTest::newRow("zh-TW") << QStringList{"zh-TW"} << "zh_CN";
        QTest::newRow("bare zh") << QStringList{"zh"} << "zh_CN";
        QTest::newRow("en-US") << QStringList{"en-US"} << "en_US";
        // Only the first entry decides. German leads here, so the result is en_US although zh-CN
        // follows.
        QTest::newRow("de-DE") << QStringList{"de-DE", "zh-CN"} << "en_US";
        QTest::newRow("C locale") << QStringList{"C"} << "en_US";
        QTest::newRow("none") << QStringList{} << "en_US";
        // The country alone must not select Chinese, and neither may a loose match on the first
        // letter.
        QTest::newRow("zhuang is not Chinese") << QStringList{"za-CN"} << "en_US";
    }

    void startLocaleFollowsSystem()
    {
        QFETCH(QStringList, uiLanguages);
        QFETCH(QString, expected);
        // The list is handed in, so the rows do not depend on the language of the machine running
        // them.
        const auto [language, country] = Translator::localeForSystem(uiLanguages);
        QCOMPARE(language + QLatin1Char('_') + country, expected);
    }

    void englishTextsReadAsSentences_data()
    {
        // Parts are translated one by one and joined with nothing in between, so spaces must come
        // from the translations: ":" has to turn into ": " and the last part into " added". The
        // group name has no entry and passes through unchanged.
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("english");
        // Messages joined from several parts, as the screens join them.
        QTest::newRow("group added") << QStringList{"新的分组", ":", "开发组 dev", "已被添加"}
                                     << QStringLiteral("New group: 开发组 dev added");
        QTest::newRow("delete host")
            << QStringList{"确定要删除主机吗", " [", "ux-local", "] ？\n", "该操作无法恢复"}
            << QStringLiteral("Delete this host [ux-local]?\nThis cannot be undone");
    }

    void englishTextsReadAsSentences()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, english);
        QVERIFY(Translator::instance().setLocale(QStringLiteral("en"), QStringLiteral("US")));
        QString joined;
        for (const QString &part : std::as_const(parts))
            joined += i18n(part);
        QCOMPARE(joined, english);
        // The Chinese texts stay exactly as they are.
        QVERIFY(Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN")));
        // In Chinese a key is its own text, so each part must come back unchanged, odd spacing
        // included.
        for (const QString &part : std::as_const(parts))
            QCOMPARE(i18n(part), part);
    }

    void startsInChinese()
    {
        QCOMPARE(Translator::instance().localeName(), QStringLiteral("zh_CN"));
        QCOMPARE(i18n(QStringLiteral("保存")), QStringLiteral("保存"));
    }

    void english_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("save") << QStringLiteral("保存") << QStringLiteral("Save");
        QTest::newRow("search hint")
            << QStringLiteral("搜索主机") << QStringLiteral("Search hosts");
        QTest::newRow("sync failed") << QStringLiteral("同步失败") << QStringLiteral("Sync failed");
        QTest::newRow("multi-line")
            << QStringLiteral("云同步开启之前需设置同步密码,安全性：\n1.该密码仅保存在本地\n2."
                              "该密码用于加密您的主机数据，您的主机数据加密后才会同步云端\n3."
                              "该密码请勿忘记，是您解密主机数据的唯一依据，丢失无法找回\n4."
                              "主机数据通过多种加密算法进行加密，没有同步密码任何人无法获取您的主机"
                              "数据\n5.如您之前使用过云同步，请输入之前的云同步密码")
            << QStringLiteral("Cloud sync needs a sync password first. About security:\n1. The "
                              "password is kept on this computer only\n2. It encrypts your host "
                              "data; only encrypted data is synced to the cloud\n3. Do not forget "
                              "it: it is the only way to decrypt your host data and cannot be "
                              "recovered\n4. Host data is encrypted with several algorithms; "
                              "without the sync password nobody can read it\n5. If you have used "
                              "cloud sync before, enter the sync password you used then");
        QTest::newRow("unknown key shown as it stands")
            << QStringLiteral("没有这个词条") << QStringLiteral("没有这个词条");
    }

    void english()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // Created before the switch, so that the signal sent by setLocale() is counted.
        QSignalSpy changed(&Translator::instance(), &Translator::localeChanged);
        QVERIFY(Translator::instance().setLocale(QStringLiteral("en"), QStringLiteral("US")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(Translator::instance().language(), QStringLiteral("en"));
        QCOMPARE(i18n(key), expected);
    }

    void unsupportedLocaleKeepsCurrent()
    {
        QSignalSpy changed(&Translator::instance(), &Translator::localeChanged);
        // A refused locale must leave no trace: false is returned, no signal is sent and the name
        // stays as it was.
        QVERIFY(!Translator::instance().setLocale(QStringLiteral("fr"), QStringLiteral("FR")));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(Translator::instance().localeName(), QStringLiteral("zh_CN"));
    }

    // Every text the sources hand to i18n() as a literal has an English form
    // in the English interface, and the English of a toast fits the toast's
    // 50 characters, so nothing is cut mid-word.
    void everySourceTextHasEnglish()
    {
        const QJsonObject en = readTranslations(QStringLiteral("en_US"));
        QVERIFY(!en.isEmpty());
        const QDir src(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../../src"));
        QVERIFY2(src.exists(), qPrintable(src.path()));
        // i18n(QStringLiteral("a" "b")), with adjacent literals joined. (No raw
        // strings: moc misreads them.)
        static const QRegularExpression call(QString::fromLatin1(
            "i18n\\(\\s*QStringLiteral\\(((?:\\s*\"(?:[^\"\\\\]|\\\\.)*\")+)\\s*\\)\\s*\\)"));
        static const QRegularExpression literal(QString::fromLatin1("\"((?:[^\"\\\\]|\\\\.)*)\""));
        static const QRegularExpression toast(QString::fromLatin1(
            "showToast(?:Fail|Success)\\(\\s*i18n\\(\\s*QStringLiteral\\(\"((?:[^\"\\\\]|\\\\.)*)"
            "\"\\)\\),\\s*i18n\\(\\s*QStringLiteral\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\)\\)"));
        static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
        auto unescape = [](QString text) {
            text.replace(QLatin1String("\\n"), QLatin1String("\n"));
            text.replace(QLatin1String("\\t"), QLatin1String("\t"));
            text.replace(QLatin1String("\\\""), QLatin1String("\""));
            text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
            return text;
        };
        QStringList missing;
        QStringList tooLong;
        int seen = 0;
        QDirIterator files(src.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString code = QString::fromUtf8(file.readAll());
            const QString name = src.relativeFilePath(file.fileName());
            for (auto it = call.globalMatch(code); it.hasNext();) {
                QString key;
                for (auto part = literal.globalMatch(it.next().captured(1)); part.hasNext();)
                    key += part.next().captured(1);
                key = unescape(key);
                ++seen;
                const QString english = en.value(key).toString();
                if (english.isEmpty() || english.contains(han))
                    missing << name + QStringLiteral(": ") + key;
            }
            for (auto it = toast.globalMatch(code); it.hasNext();) {
                const auto m = it.next();
                for (int i : {1, 2}) {
                    const QString english = en.value(unescape(m.captured(i))).toString();
                    if (english.size() > 50)
                        tooLong << name + QStringLiteral(": ") + english;
                }
            }
        }
        QVERIFY(seen > 100);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
        QVERIFY2(tooLong.isEmpty(), qPrintable(tooLong.join(u'\n')));
    }

    void bothFilesHaveTheSameKeys()
    {
        const QJsonObject zh = readTranslations(QStringLiteral("zh_CN"));
        const QJsonObject en = readTranslations(QStringLiteral("en_US"));
        // Two missing files would otherwise compare as equal.
        QVERIFY(!zh.isEmpty());
        // QJsonObject returns its keys sorted, so the order of entries in the files does not
        // matter.
        QCOMPARE(zh.keys(), en.keys());
        for (auto it = en.begin(); it != en.end(); ++it) {
            // toString() gives an empty string for a value of another type, so the type is tested
            // as well. The key is printed to find the bad entry.
            QVERIFY2(it.value().isString() && !it.value().toString().isEmpty(),
                     qPrintable(it.key()));
        }
        for (auto it = zh.begin(); it != zh.end(); ++it)
            QCOMPARE(it.value().toString(), it.key());
    }
};

QTEST_GUILESS_MAIN(TestTranslator)
#include "tst_translator.moc"
