#include "ui/user/login_state.h"

#include "async/start_owned.h"
#include "cloud/http_service.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/text_controller.h"
#include "core/translator.h"
#include "ui/menu/menu_logic.h"
#include "ui/notice/toasts.h"
#include "ui/user/server_message.h"

#include <QJsonObject>
#include <stdexcept>

LoginState::LoginState(QObject *parent)
    : QObject(parent)
    , m_userName(new TextController(QString(), this))
    , m_password(new TextController(QString(), this))
    , m_hostStorage(findController<HostStorage>())
{}

void LoginState::login()
{
    const QMap<QString, QString> fields{{QStringLiteral("name"), m_userName->text().trimmed()},
                                        {QStringLiteral("pwd"), m_password->text().trimmed()}};
    QPointer<LoginState> self(this);
    // A transport failure shows nothing; the service prints its diagnostic
    // line (without the form's contents).
    startOwned(
        this,
        httpService().postForm(
            fields,
            [self] {
                if (self)
                    emit self->attemptFinished();
            },
            [](const QString &) {},
            [self](const QJsonValue &body) {
                if (self)
                    self->applyReply(body);
            }),
        [](const HttpService::Body &) {}, QStringLiteral("login"));
}

void LoginState::applyReply(const QJsonValue &body)
{
    const QJsonObject reply = body.toObject();
    if (reply.value(QStringLiteral("success")) != QJsonValue(true)) {
        showToastFail(i18n(QStringLiteral("登录失败")),
                      ServerMessage::display(reply.value(QStringLiteral("message")).toString()));
        return;
    }
    QJsonObject user = reply.value(QStringLiteral("data")).toObject();
    const QJsonValue token = user.value(QStringLiteral("token"));
    // Thrown into the service's error path: nothing stored, nothing shown.
    if (!token.isString())
        throw std::runtime_error("the login reply carries no token");
    if (!m_hostStorage)
        throw std::runtime_error("no store to keep the login in");
    m_hostStorage->saveLoginToken(token.toString());
    // The token lives under its own key only; the settings map is shown and
    // handed around far more freely.
    user.remove(QStringLiteral("token"));
    m_hostStorage->setConfig(QStringLiteral("user_info"), user);
    m_hostStorage->storeConfig();
    showToastSuccess(i18n(QStringLiteral("登录成功")),
                     user.value(QStringLiteral("name")).toString() +
                         i18n(QStringLiteral(" 欢迎回来！")));
    if (auto *menu = findController<MenuLogic>())
        menu->showHosts();
}
