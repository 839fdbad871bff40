#include "core/ssh_account.h"

#include "core/record_fields.h"
#include "core/uuid.h"

#include <QRegularExpression>

using RecordFields::Field;
using RecordFields::Rule;

SSHAccount::SSHAccount(QString host_, int port_, QString username_)
    : host(std::move(host_))
    , port(port_)
    , username(std::move(username_))
    , uuid(Uuid::create())
{}

// Takes the uuid as given, even an empty one; fromJson uses this form to keep a stored identity.
SSHAccount::SSHAccount(QString host_, int port_, QString username_, QString uuid_)
    : host(std::move(host_))
    , port(port_)
    , username(std::move(username_))
    , uuid(std::move(uuid_))
{}

template<> struct RecordFields::Table<SSHAccount>
{
    static constexpr const char *name = "SSHAccount";
    static SSHAccountPtr blank()
    {
        return std::make_shared<SSHAccount>(QString(), 0, QString(), QString());
    }
    static constexpr auto fields = std::tuple{
        Field{"uuid", &SSHAccount::uuid, Rule::FreshUuid},
        Field{"host", &SSHAccount::host, Rule::Required},
        Field{"port", &SSHAccount::port, Rule::Required},
        Field{"username", &SSHAccount::username, Rule::Required},
        Field{"password", &SSHAccount::password},
        Field{"keyPath", &SSHAccount::keyPath},
        Field{"name", &SSHAccount::name},
        Field{"remark", &SSHAccount::remark},
        Field{"group", &SSHAccount::group},
        Field{"lastTime", &SSHAccount::lastTime},
        Field{"syncStatus", &SSHAccount::syncStatus},
        Field{"timestamp", &SSHAccount::timestamp},
        Field{"isSyn", &SSHAccount::isSyn},
        Field{"keyBoard", &SSHAccount::keyBoard},
        Field{"version", &SSHAccount::version},
        // Hosts without a jump host keep the form they had before there
        // were jump hosts.
        Field{"jumpHost", &SSHAccount::jumpHost, Rule::OmitWhenEmpty},
        Field{"environment", &SSHAccount::environment, Rule::OmitWhenEmpty},
        Field{"startupCommand", &SSHAccount::startupCommand, Rule::OmitWhenEmpty},
        // Likewise hosts without tunnels.
        Field{"forwards", &SSHAccount::forwards, Rule::OmitWhenEmpty},
        Field{"agentForwarding", &SSHAccount::agentForwarding, Rule::OmitWhenEmpty},
        Field{"x11Forwarding", &SSHAccount::x11Forwarding, Rule::OmitWhenEmpty},
        Field{"sessionLog", &SSHAccount::sessionLog, Rule::OmitWhenEmpty},
        Field{"keepSecretLocal", &SSHAccount::keepSecretLocal, Rule::OmitWhenEmpty},
    };
};

template struct RecordForm<SSHAccount>;

QList<QPair<QString, QString>> SSHAccount::environmentVariables() const
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    QList<QPair<QString, QString>> out;
    for (const QString &entry : environment.split(QRegularExpression(QStringLiteral("[\\n;]")))) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = entry.left(eq).trimmed();
        if (name.match(key).hasMatch())
            out.append({key, entry.mid(eq + 1).trimmed()});
    }
    return out;
}
