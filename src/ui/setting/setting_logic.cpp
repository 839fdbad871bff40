#include "ui/setting/setting_logic.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "ui/frame/kestrun.h"
#include "ui/notice/toasts.h"

#include <QApplication>
#include <QJsonObject>
#include <QTimer>

SettingLogic::SettingLogic(QObject *parent)
    : Controller(parent)
    , m_hostStorage(findController<HostStorage>())
{
    // The page follows a login made elsewhere without being reopened; a
    // logout resets the fields itself.
    if (m_hostStorage)
        connect(m_hostStorage, &HostStorage::configsChanged, this, &SettingLogic::copyUser);
    copyUser();
}

void SettingLogic::copyUser()
{
    if (!m_hostStorage)
        return;
    const QJsonValue user = m_hostStorage->configs().value(QStringLiteral("user_info"));
    if (!user.isObject())
        return;
    setUserName(user.toObject().value(QStringLiteral("name")).toString());
    setEmail(user.toObject().value(QStringLiteral("email")).toString());
}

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

bool SettingLogic::isLogin() const
{
    return m_hostStorage && m_hostStorage->configs().contains(QStringLiteral("user_info"));
}

void SettingLogic::logout()
{
    if (m_hostStorage) {
        m_hostStorage->removeConfig(QStringLiteral("user_info"));
        m_hostStorage->storeConfig();
        // Cleared in memory as well: nothing sent in the last two seconds
        // carries the token any more.
        m_hostStorage->saveLoginToken(QString());
    }
    setUserName(QStringLiteral("-"));
    setEmail(QStringLiteral("-"));
    showToastSuccess(i18n(QStringLiteral("退出成功")), i18n(QStringLiteral("重启Kestrun后生效")));
    QTimer::singleShot(2000, this, [] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *main = qobject_cast<Kestrun *>(window))
                main->closeWithoutAsking();
        }
    });
}
