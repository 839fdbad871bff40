/*
 * Holds the texts of the current locale in one table and replaces it as a whole. setLocale
 * validates the name, loads and parses the JSON, and only then swaps the table, brings Qt's
 * catalogue in line and emits localeChanged, so receivers already find the new texts. A switch
 * that fails earlier leaves the previous language in place.
 */
#include "core/translator.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

Translator &Translator::instance()
{
    static Translator translator;
    return translator;
}

Translator::Translator()
{
    setLocale(QStringLiteral("zh"), QStringLiteral("CN"));
}

Translator::~Translator() = default;

void Translator::applyQtTranslations()
{
    // Without an application object the name is not recorded, so a later setLocale still loads the
    // catalogue, even for the same locale.
    if (!QCoreApplication::instance() || m_qtLocaleName == m_localeName)
        return;
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    // Recorded before loading, so a missing catalogue is not searched for and warned about again
    // on each call for this locale.
    m_qtLocaleName = m_localeName;
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(QLocale(m_localeName), QStringLiteral("qtbase"), QStringLiteral("_"),
                         folder)) {
        // Installing sends every widget a LanguageChange: open dialogs
        // retranslate themselves.
        QCoreApplication::installTranslator(translator.get());
        m_qtTranslator = std::move(translator);
    } else if (language() != QLatin1String("en")) {
        // Qt's texts are English already; any other language needs the file.
        qCWarning(lcCore) << "Qt's own translations for" << m_localeName << "not found in"
                          << folder;
    }
}

QStringList Translator::supportedLocales()
{
    return {QStringLiteral("en_US"), QStringLiteral("zh_CN")};
}

bool Translator::setLocale(const QString &language, const QString &country)
{
    const QString name = language + QLatin1Char('_') + country;
    if (!supportedLocales().contains(name)) {
        qCWarning(lcCore) << "unsupported locale" << name;
        return false;
    }
    QFile file(QStringLiteral(":/lib/i18n/%1.json").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcCore) << "translation file missing for" << name;
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) {
        qCWarning(lcCore) << "translation file for" << name << "is broken:" << error.errorString();
        return false;
    }
    QHash<QString, QString> texts;
    const QJsonObject object = doc.object();
    // A value that is not a string falls back to its key, as a missing entry does in translate.
    for (auto it = object.begin(); it != object.end(); ++it)
        texts.insert(it.key(), it.value().toString(it.key()));
    m_texts = std::move(texts);
    const bool changed = m_localeName != name;
    m_localeName = name;
    applyQtTranslations();
    // Setting the current locale again reloads its texts but sends no signal.
    if (changed)
        emit localeChanged();
    return true;
}

QString Translator::language() const
{
    return m_localeName.section(QLatin1Char('_'), 0, 0);
}

QString Translator::translate(const QString &key) const
{
    return m_texts.value(key, key);
}

QPair<QString, QString> Translator::localeForSystem(const QStringList &uiLanguages)
{
    // An empty list gives an empty string and so English. Only the first entry counts: "en-US"
    // followed by "zh-CN" is English, while "zh-Hant-TW" gives zh_CN. Requiring the separator
    // keeps out other codes that merely begin with "zh".
    const QString first = uiLanguages.value(0).toLower();
    const bool chinese = first == QLatin1String("zh") || first.startsWith(QLatin1String("zh-")) ||
                         first.startsWith(QLatin1String("zh_"));
    if (chinese)
        return {QStringLiteral("zh"), QStringLiteral("CN")};
    return {QStringLiteral("en"), QStringLiteral("US")};
}
