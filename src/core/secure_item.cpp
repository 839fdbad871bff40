#include "core/secure_item.h"

#include "core/record_fields.h"
#include "core/uuid.h"

using RecordFields::Field;
using RecordFields::Rule;

SecureItem::SecureItem(QString name_, QString type_, int length_, QString privateKey_,
                       QString privateKeyPassword_, qint64 timestamp_, bool isSyn_)
    : uuid(Uuid::create())
    , name(std::move(name_))
    , type(std::move(type_))
    , length(length_)
    , privateKey(std::move(privateKey_))
    , privateKeyPassword(std::move(privateKeyPassword_))
    , timestamp(timestamp_)
    , isSyn(isSyn_)
{}

template<> struct RecordFields::Table<SecureItem>
{
    static constexpr const char *name = "SecureItem";
    static SecureItemPtr blank()
    {
        return SecureItem::create(QString(), QString(), 0, QString(), QString(), 0, false);
    }
    static constexpr auto fields = RecordFields::withBookkeeping<SecureItem>(
        Field{"uuid", &SecureItem::uuid, Rule::FreshUuid},
        Field{"name", &SecureItem::name, Rule::Required},
        Field{"type", &SecureItem::type, Rule::Required},
        Field{"length", &SecureItem::length, Rule::Required},
        Field{"privateKey", &SecureItem::privateKey, Rule::Required},
        // "" (not null) for a key without a pass phrase.
        Field{"privateKeyPassword", &SecureItem::privateKeyPassword, Rule::Required},
        Field{"keepSecretLocal", &SecureItem::keepSecretLocal, Rule::OmitWhenEmpty});
};

template struct RecordForm<SecureItem>;
