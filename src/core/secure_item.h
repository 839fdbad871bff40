#pragma once

#include "core/record_form.h"

#include <QString>
#include <memory>
#include <string>

struct SecureItem;
using SecureItemPtr = std::shared_ptr<SecureItem>;

// A stored private key ("certificate" in the user interface). Stored by name
// (unique among keys); hosts refer to it by uuid in keyPath.
// Its JSON forms (RecordForm) follow the table of fields in secure_item.cpp.
struct SecureItem : RecordForm<SecureItem>
{
    // A new key gets a fresh uuid.
    SecureItem(QString name, QString type, int length, QString privateKey,
               QString privateKeyPassword, qint64 timestamp, bool isSyn);

    QString uuid;
    QString name;
    QString type;               // extension of the imported key file
    int length = 0;             // characters of privateKey
    QString privateKey;         // PEM text
    QString privateKeyPassword; // "" when the key has no pass phrase
    qint64 timestamp = 0;
    bool isSyn = false;
    qint64 version = 0;
    // "Keep this secret on this computer": the key syncs without its text
    // and pass phrase, which stay on the computer that has them. Left out
    // of the JSON while off.
    bool keepSecretLocal = false;

    static SecureItemPtr create(QString name, QString type, int length, QString privateKey,
                                QString privateKeyPassword, qint64 timestamp, bool isSyn)
    {
        return std::make_shared<SecureItem>(std::move(name), std::move(type), length,
                                            std::move(privateKey), std::move(privateKeyPassword),
                                            timestamp, isSyn);
    }
};
