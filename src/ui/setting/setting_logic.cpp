#include "ui/setting/setting_logic.h"

#include "async/start_owned.h"
#include "cloud/cloud_sync.h"
#include "cloud/http_service.h"
#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "ui/dialogs/file_open_dialog.h"
#include "ui/dialogs/message_box.h"
#include "ui/frame/kestrun.h"
#include "ui/menu/menu_logic.h"
#include "ui/notice/toasts.h"
#include "ui/user/choice_dialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace {

// Picks out the Kestrun windows among all top-level widgets and closes them without their usual
// question.
void closeMainWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *main = qobject_cast<Kestrun *>(window))
            main->closeWithoutAsking();
    }
}

} // namespace

// The storage is looked up once and may be null, so every use in this class checks it first.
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
    if (!user.isObject()) {
        // A login that ended (expired, revoked) leaves nobody's name here.
        setUserName(QStringLiteral("-"));
        setEmail(QStringLiteral("-"));
        return;
    }
    setUserName(user.toObject().value(QStringLiteral("name")).toString());
    setEmail(user.toObject().value(QStringLiteral("email")).toString());
}

void SettingLogic::setUserName(const QString &name)
{
    // configsChanged can report any setting, so an unchanged name must not raise the signal again.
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
    // The locale is set before this check on purpose of order: m_language starts as "English", so
    // choosing English first still applies the locale though no change is signalled.
    if (m_language == language)
        return;
    m_language = language;
    emit languageChanged();
}

bool SettingLogic::isLogin() const
{
    // Only the presence of the key counts, not what it holds.
    return m_hostStorage && m_hostStorage->configs().contains(QStringLiteral("user_info"));
}

void SettingLogic::askLogout(QWidget *parent)
{
    QPointer<SettingLogic> self(this);
    ChoiceDialog::ask(parent, i18n(QStringLiteral("退出登录")),
                      i18n(QStringLiteral("此电脑上的主机、密钥、命令和同步密码是保留还是删除？")),
                      {{QStringLiteral("logoutRemove"), i18n(QStringLiteral("删除本机数据"))},
                       {QStringLiteral("logoutCancel"), i18n(QStringLiteral("取消"))},
                       {QStringLiteral("logoutKeep"), i18n(QStringLiteral("保留在此电脑上"))}},
                      QStringLiteral("logoutCancel"), [self](const QString &key) {
                          if (self && key != QStringLiteral("logoutCancel"))
                              self->logout(key == QStringLiteral("logoutRemove"));
                      });
}

void SettingLogic::logout(bool removeData)
{
    if (m_hostStorage) {
        // The server ends this login: the request carries the token as it is
        // now, before it is forgotten below.
        if (!m_hostStorage->loginToken().isEmpty())
            startOwned(
                this,
                httpService().postJson(QStringLiteral("/user/logout"), {}, {}, {}, QJsonObject()),
                [](const HttpService::Body &) {}, QStringLiteral("logout"));
        if (removeData) {
            // Token, settings and the sync password go with the store.
            m_hostStorage->deleteAllLocalData();
            m_hostStorage->setSynPwd(QString());
        }
        m_hostStorage->removeConfig(QStringLiteral("user_info"));
        m_hostStorage->storeConfig();
        // Cleared in memory as well: nothing sent in the last two seconds
        // carries the token any more.
        m_hostStorage->saveLoginToken(QString());
    }
    setUserName(QStringLiteral("-"));
    setEmail(QStringLiteral("-"));
    showToastSuccess(i18n(QStringLiteral("退出成功")), i18n(QStringLiteral("重启Kestrun后生效")));
    QTimer::singleShot(2000, this, &closeMainWindow);
}

void SettingLogic::chooseBackgroundImage(QWidget *parent)
{
    QStringList patterns;
    for (const QString &type : imageTypes)
        patterns << QStringLiteral("*.") + type;
    // Gives "Images (*.jpg *.jpeg *.png *.gif)", built from the same list that checks the pick
    // below.
    const QString filter =
        QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
    // The callback may run after this controller is gone; the guarded pointer then reads as null.
    QPointer<SettingLogic> self(this);
    FileOpenDialog::open(
        parent,
        [self](const QString &path) {
            // An empty path changes nothing. The suffix check that follows ignores case, so
            // "photo.JPG" is accepted.
            if (!self || path.isEmpty())
                return;
            // The filter can be typed around; anything else is no image.
            if (!imageTypes.contains(QFileInfo(path).suffix().toLower()))
                return;
            if (self->m_hostStorage) {
                // An absolute path keeps the setting independent of the working directory.
                self->m_hostStorage->setConfig(QStringLiteral("bg"),
                                               QFileInfo(path).absoluteFilePath());
                self->m_hostStorage->storeConfig();
            }
            AppGlobals::instance().setSidebarColor(Qt::transparent);
        },
        filter);
}

void SettingLogic::removeBackgroundImage()
{
    if (m_hostStorage) {
        // The key stays with an empty value; it is not removed.
        m_hostStorage->setConfig(QStringLiteral("bg"), QString());
        m_hostStorage->storeConfig();
    }
    AppGlobals::instance().setSidebarColor(QColor::fromRgba(AppGlobals::defaultSidebarColor));
}

void SettingLogic::setSidebarOpacity(double percent)
{
    // Clamped first so the alpha stays within 0 to 255: 20 percent gives 51, and 50 percent gives
    // 127.5, rounded to 128.
    percent = qBound(0.0, percent, 100.0);
    AppGlobals::instance().setSidebarColor(QColor(0, 0, 0, qRound(percent / 100.0 * 255.0)));
    if (m_hostStorage) {
        m_hostStorage->setConfig(QStringLiteral("sidebarColorOpacity"), percent);
        m_hostStorage->storeConfig();
    }
}

double SettingLogic::sidebarOpacity() const
{
    const QJsonValue stored =
        m_hostStorage ? m_hostStorage->configs().value(QStringLiteral("sidebarColorOpacity"))
                      : QJsonValue();
    // A stored 0 is a valid opacity and is returned as such, not replaced by the default.
    if (stored.isDouble())
        return qBound(0.0, stored.toDouble(), 100.0);
    // Numbers stored as text are read too: "150" is clamped to 100, while text that is no number
    // falls through to 20.
    if (stored.isString()) {
        bool ok = false;
        const double value = stored.toString().toDouble(&ok);
        if (ok)
            return qBound(0.0, value, 100.0);
    }
    return 20.0;
}

void SettingLogic::clearLocalHostData(QWidget *parent)
{
    // These texts are shown as they stand in every language.
    QPointer<SettingLogic> self(this);
    MessageBox::confirm(
        parent, i18n(QStringLiteral("确认清除")),
        i18n(QStringLiteral("您确定要清除所有本地主机数据吗？此操作无法撤销，且需要重启Kestrun")),
        i18n(QStringLiteral("取消")), i18n(QStringLiteral("确认")),
        [self](MessageBox::Answer answer) {
            if (!self || answer != MessageBox::Ok)
                return;
            // A wipe that failed has said so; the program
            // keeps running with the data it still has.
            if (self->m_hostStorage && !self->m_hostStorage->deleteAllLocalData())
                return;
            // The login went with the data: the card must not keep showing
            // whose it was next to "登录".
            self->setUserName(QStringLiteral("-"));
            self->setEmail(QStringLiteral("-"));
            // Precise: a coarse timer may end up to 5 % early.
            QTimer::singleShot(3000, Qt::PreciseTimer, self, &closeMainWindow);
        });
}

void SettingLogic::clearRemoteHostData()
{
    // A cloud action: without a login it asks for one.
    if (!m_hostStorage || m_hostStorage->loginToken().isEmpty()) {
        if (auto *menu = findController<MenuLogic>())
            menu->showLogin();
        return;
    }
    if (CloudSync *sync = findController<CloudSync>())
        startOwned(
            this, sync->wipeRemote(), [](int) {}, QStringLiteral("remote wipe"));
}

void SettingLogic::checkForUpdates()
{
    httpService().checkUpdate(true);
}
