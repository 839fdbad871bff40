#include "core/ssh_account.h"

#include "core/record_fields.h"
#include "core/uuid.h"

using RecordFields::Field;
using RecordFields::Rule;

SSHAccount::SSHAccount(QString host_, int port_, QString username_)
    : host(std::move(host_))
    , port(port_)
    , username(std::move(username_))
    , uuid(Uuid::create())
{}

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
        Field{"sessionLog", &SSHAccount::sessionLog, Rule::OmitWhenEmpty},
    };
};

template struct RecordForm<SSHAccount>;
