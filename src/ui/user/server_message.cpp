/*
 * Turns a server refusal into interface text in two steps: an exact lookup in a fixed table, then
 * a pattern for the one sentence that carries a number.
 */
#include "ui/user/server_message.h"

#include "core/translator.h"

#include <QHash>
#include <QRegularExpression>

namespace ServerMessage {

// Both static objects are built on the first call and reused by later ones.
QString display(const QString &message)
{
    // The server's own texts (server/src/api_server.cpp) and the keys of
    // their translations.
    static const QHash<QString, QString> known{
        {QStringLiteral("wrong user name or password"), QStringLiteral("用户名或密码错误")},
        {QStringLiteral("registration is closed on this server"),
         QStringLiteral("该服务器已关闭注册")},
        {QStringLiteral("the form needs the fields \"name\" and \"pwd\""),
         QStringLiteral("请求缺少用户名或密码")},
        {QStringLiteral("not logged in or the login has expired"),
         QStringLiteral("未登录或登录已过期")},
        {QStringLiteral("the account no longer exists"), QStringLiteral("该账号已不存在")},
        {QStringLiteral("this name is already taken"), QStringLiteral("该用户名已被占用")},
        {QStringLiteral("this e-mail address is already registered"),
         QStringLiteral("该邮箱已被注册")},
        {QStringLiteral("the server's database is unavailable"),
         QStringLiteral("服务器数据库暂不可用")},
        {QStringLiteral("internal server error"), QStringLiteral("服务器内部错误")},
    };
    // The whole sentence must match, case and punctuation included, so rewording it on the server
    // loses its translation here.
    const auto it = known.constFind(message);
    if (it != known.constEnd())
        return i18n(it.value());
    // "too many failed logins; try again in N minute(s)"
    static const QRegularExpression tooMany(
        QStringLiteral("^too many failed logins; try again in (\\d+) minute\\(s\\)$"));
    const QRegularExpressionMatch match = tooMany.match(message);
    // For "try again in 5 minute(s)" the capture is "5"; it is filled in after i18n, so the lookup
    // key keeps its %1 and translations must too.
    if (match.hasMatch())
        return i18n(QStringLiteral("登录失败次数过多，请%1分钟后再试")).arg(match.captured(1));
    return message;
}

} // namespace ServerMessage
