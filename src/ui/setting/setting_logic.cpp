#include "ui/setting/setting_logic.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"

SettingLogic::SettingLogic(QObject *parent)
    : Controller(parent)
    , m_hostStorage(findController<HostStorage>())
{}

void SettingLogic::setUserName(const QString &name)
{
    if (m_userName == name)
        return;
    m_userName = name;
    emit userNameChanged();
}

void SettingLogic::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    emit emailChanged();
}

void SettingLogic::setLanguage(const QString &language)
{
    if (language == QStringLiteral("中文"))
        Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN"));
    else
        Translator::instance().setLocale(QStringLiteral("en"), QStringLiteral("US"));
    if (m_language == language)
        return;
    m_language = language;
    emit languageChanged();
}
