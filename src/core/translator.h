#pragma once

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <memory>

class QTranslator;

// Looks up user-facing texts in the JSON translation files under
// ":/lib/i18n/" ("<language>_<country>.json"). The Chinese texts are the
// keys; a key without a translation is shown as it stands. Qt's own texts
// (the file picker's "Look in", standard buttons) follow the same locale
// through Qt's translation catalogue installed with Qt.
class Translator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localeName READ localeName NOTIFY localeChanged)
public:
    static Translator &instance();

    // Switches to "en" "US" or "zh" "CN"; false (and no change) when no
    // translation file exists for the pair.
    bool setLocale(const QString &language, const QString &country);
    QString localeName() const { return m_localeName; }
    QString language() const;

    QString translate(const QString &key) const;
    bool hasTranslation(const QString &key) const { return m_texts.contains(key); }

    // The locales the application offers, as "<language>_<country>".
    static QStringList supportedLocales();

    // The locale to start in for the desktop's preferred interface languages
    // (QLocale::uiLanguages(), most preferred first): Chinese when the first
    // is any Chinese ("zh", "zh-CN", "zh-Hant-TW"...), English otherwise.
    static QPair<QString, QString> localeForSystem(const QStringList &uiLanguages);

signals:
    void localeChanged();

private:
    Translator();
    ~Translator() override;
    // Swaps Qt's catalogue to the current locale; waits for the application
    // object when there is none yet.
    void applyQtTranslations();

    QString m_localeName;
    QString m_qtLocaleName;
    std::unique_ptr<QTranslator> m_qtTranslator;
    QHash<QString, QString> m_texts;
};

// The lookup used by every screen: i18n("保存") gives "Save" under "en" "US".
// (Not named tr: inside QObject classes that would silently mean QObject::tr.)
inline QString i18n(const QString &key)
{
    return Translator::instance().translate(key);
}
