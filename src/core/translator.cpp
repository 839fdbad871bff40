/*
 * Holds one table of texts for the whole process and swaps it when the locale changes. The
 * singleton loads Chinese on first use. setLocale fills a fresh table from a JSON resource and
 * replaces the old one only once parsing has succeeded, so a failed switch keeps the previous
 * texts.
 */
#include "core/translator.h"

#include "core/logging.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

Translator &Translator::instance()
{
    static Translator translator;
    return translator;
}

Translator::Translator()
{
    setLocale(QStringLiteral("zh"), QStringLiteral("CN"));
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
    // A value that is not a string is stored as its own key, so it shows untranslated yet counts
    // as present for hasTranslation.
    for (auto it = object.begin(); it != object.end(); ++it)
        texts.insert(it.key(), it.value().toString(it.key()));
    m_texts = std::move(texts);
    // Loading the current locale again refreshes the texts without a signal.
    if (m_localeName != name) {
        m_localeName = name;
        emit localeChanged();
    }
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
    const QString first = uiLanguages.value(0).toLower();
    // The separator belongs to the prefix, so "zh-Hant-TW", lowered to "zh-hant-tw", matches but a
    // longer code beginning with "zh" does not. An empty list gives an empty string and so
    // English.
    const bool chinese = first == QLatin1String("zh") || first.startsWith(QLatin1String("zh-")) ||
                         first.startsWith(QLatin1String("zh_"));
    if (chinese)
        return {QStringLiteral("zh"), QStringLiteral("CN")};
    return {QStringLiteral("en"), QStringLiteral("US")};
}
