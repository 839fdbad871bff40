/*
 * Logs a user in or registers a new account with the server, and stores an accepted login. A login
 * reply goes to applyReply, which reports a refusal or passes token and user data to keep, which
 * stores them and shows the hosts. If the sync ledger names another account, askAccountSwitch
 * comes between, and keep runs only after the user chose to merge or empty the local data.
 * Registration is a coroutine that ends by filling in the user name, without logging in. Requests
 * and dialogs can outlive this object, so their continuations hold a QPointer and check it.
 */
#include "ui/user/login_state.h"

#include "async/start_owned.h"
#include "cloud/http_service.h"
#include "cloud/sync_ledger.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/text_controller.h"
#include "core/text_input_prompt.h"
#include "core/translator.h"
#include "ui/menu/menu_logic.h"
#include "ui/notice/toasts.h"
#include "ui/user/choice_dialog.h"
#include "ui/user/server_message.h"

#include <QJsonObject>
#include <QWidget>
#include <stdexcept>

// The storage is looked up once and may be null, so each use is preceded by a check.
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

void LoginState::registerAccount()
{
    startOwned(this, registerFlow(), QStringLiteral("registration"));
}

QCoro::Task<> LoginState::registerFlow()
{
    QPointer<LoginState> self(this);
    const QList<TextInputPrompt::Field> fields{
        {QString(), i18n(QStringLiteral("用户名")), false},
        {QString(), i18n(QStringLiteral("邮箱")), false},
        {QString(), i18n(QStringLiteral("密码")), true},
        {QString(), i18n(QStringLiteral("确认密码")), true},
    };
    const std::optional<QStringList> texts = co_await TextInputPrompt::ask(
        i18n(QStringLiteral("注册账号")),
        i18n(QStringLiteral("在此服务器上注册一个新账号：%1")).arg(httpService().baseUrl()),
        fields);
    // The count is checked before at(3) is reached; a prompt that returned nothing ends the flow
    // without a message.
    if (!self || !texts || texts->size() < 4)
        co_return;
    const QString name = texts->at(0).trimmed();
    if (texts->at(2) != texts->at(3)) {
        showToastFail(i18n(QStringLiteral("注册失败")), i18n(QStringLiteral("两次密码不一致")));
        co_return;
    }
    // The repeated password serves only the comparison above and is not sent.
    const QJsonObject form{{QStringLiteral("name"), name},
                           {QStringLiteral("email"), texts->at(1).trimmed()},
                           {QStringLiteral("pwd"), texts->at(2)}};
    const HttpService::Body body =
        co_await httpService().postJson(QStringLiteral("/user/register"), {}, {}, {}, form);
    if (!self)
        co_return;
    if (!body) {
        showToastFail(i18n(QStringLiteral("注册失败")), i18n(QStringLiteral("无法连接服务器")));
        co_return;
    }
    const QJsonObject reply = body->toObject();
    // The comparison is strict: a missing field, the string "true" or the number 1 all count as
    // refusal. A body that is no object becomes an empty one and ends here too.
    if (reply.value(QStringLiteral("success")) != QJsonValue(true)) {
        showToastFail(i18n(QStringLiteral("注册失败")),
                      ServerMessage::display(reply.value(QStringLiteral("message")).toString()));
        co_return;
    }
    // login() reads this same controller, so only the password is left to enter.
    self->m_userName->setText(name);
    showToastSuccess(i18n(QStringLiteral("注册成功")), i18n(QStringLiteral("请使用新账号登录")));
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
    // The token lives under its own key only; the settings map is shown and
    // handed around far more freely.
    user.remove(QStringLiteral("token"));
    SyncLedger ledger;
    ledger.load(*m_hostStorage);
    const QString name = user.value(QStringLiteral("name")).toString();
    // A ledger without an account asks nothing. With "Ann" recorded, a reply for "ann" compares as
    // 0 and goes straight to keep, while "Bob" brings up the question.
    if (!ledger.account().isEmpty() && ledger.account().compare(name, Qt::CaseInsensitive) != 0) {
        askAccountSwitch(ledger.account(), token.toString(), user);
        return;
    }
    keep(token.toString(), user);
}

// Returns before the user answers; token and user travel as copies in the callback, and nothing is
// stored until then.
void LoginState::askAccountSwitch(const QString &previous, const QString &token,
                                  const QJsonObject &user)
{
    const QString name = user.value(QStringLiteral("name")).toString();
    QPointer<LoginState> self(this);
    // The two-argument arg fills %1 and %2 in one pass, so a "%2" inside the previous name stays
    // as it is. Cancel stands last and is also the cancel key, so the default button, Escape and
    // closing the window all leave the stored data untouched.
    ChoiceDialog::ask(
        qobject_cast<QWidget *>(parent()) ? qobject_cast<QWidget *>(parent())->window() : nullptr,
        i18n(QStringLiteral("切换账号")),
        i18n(QStringLiteral("此电脑上的数据来自账号 %1。登录为 %2 之前，请选择如何处理这些数据："))
            .arg(previous, name),
        {{QStringLiteral("switchMerge"), i18n(QStringLiteral("合并到 %1")).arg(name)},
         {QStringLiteral("switchEmpty"), i18n(QStringLiteral("清空本机数据"))},
         {QStringLiteral("switchCancel"), i18n(QStringLiteral("取消"))}},
        QStringLiteral("switchCancel"), [self, token, user, name](const QString &key) {
            if (!self || !self->m_hostStorage || key == QStringLiteral("switchCancel"))
                return;
            HostStorage &storage = *self->m_hostStorage;
            if (key == QStringLiteral("switchEmpty")) {
                storage.deleteAllLocalData();
                storage.setSynPwd(QString());
            }
            // Merged or empty, the records here are the new account's, and
            // none of them is in its cloud yet.
            SyncLedger ledger;
            // Loaded after the possible wipe, so that saving does not write back what was read
            // before it. Recording the new name makes the next login under it compare as equal.
            ledger.load(storage);
            ledger.clearMarks();
            ledger.setAccount(name);
            ledger.save(storage);
            self->keep(token, user);
        });
}

void LoginState::keep(const QString &token, const QJsonObject &user)
{
    if (!m_hostStorage)
        return;
    m_hostStorage->saveLoginToken(token);
    // The map arrives without the token, which applyReply took out.
    m_hostStorage->setConfig(QStringLiteral("user_info"), user);
    m_hostStorage->storeConfig();
    showToastSuccess(i18n(QStringLiteral("登录成功")),
                     user.value(QStringLiteral("name")).toString() +
                         i18n(QStringLiteral(" 欢迎回来！")));
    // The login is already stored here, so without a menu only the change of view is left out.
    if (auto *menu = findController<MenuLogic>())
        menu->showHosts();
}
