#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

class HostStorage;

// A record as it travels through cloud sync: its JSON text encrypted under
// the store's sync password with SyncCipher, and the rule for what comes
// back. A received text that does not decrypt, or decrypts to something that
// is not a JSON object, means the sync password is wrong (a wrong key now
// and then yields valid padding and valid UTF-8): the user is alerted once
// and the password is forgotten, in memory and in the store.
//
// It sits in core, beside SyncCipher, so that HostStorage's sync operations
// (getHostsStr…, encryption, decode) and CloudSync both go through it; the
// store lies below the cloud layer and could not reach it there.
class SyncPayload
{
public:
    // Base64 of plain encrypted under storage's sync password.
    static QString encrypt(const HostStorage &storage, const QString &plain);
    // The record's JSON text encrypted; the text in the clear is wiped.
    static QString seal(const HostStorage &storage, const nlohmann::ordered_json &record);

    // The plain text, or nullopt after the wrong-password rule was applied.
    static std::optional<QString> decrypt(HostStorage &storage, const QString &base64);
    // The record's JSON object, or nullopt after the wrong-password rule was
    // applied (it does not decrypt, or it is not a JSON object). The
    // decrypted text is wiped once parsed. `what` names the record in the
    // diagnostic.
    static std::optional<nlohmann::ordered_json> open(HostStorage &storage, const QString &base64,
                                                      const QString &what);

    // The record's JSON object, or nullopt when the text does not decrypt or
    // is not a JSON object; nothing else happens (cloud sync tells an
    // unreadable record from a wrong password itself). The decrypted text is
    // wiped once parsed.
    static std::optional<nlohmann::ordered_json> tryOpen(const HostStorage &storage,
                                                         const QString &base64);
    // A decrypted record's JSON object, or nullopt when it is none; the
    // plain text and its UTF-8 copy are wiped once parsed.
    static std::optional<nlohmann::ordered_json> parseDecrypted(std::optional<QString> plain);

    // Tells the user that the sync password is wrong and forgets it, in
    // memory and in the store.
    static void forgetWrongPassword(HostStorage &storage);
};
