#pragma once

#include "platform/password_seal.h"

#include <QByteArray>
#include <QString>
#include <optional>

// How a data folder's at-rest key is kept, written beside the store as
// kestrun.keyinfo (owner-only JSON). It never holds the key in the clear:
//   keyring only       the keyring entry holds the key;
//   keyring + password the keyring entry holds the key sealed under the
//                      master password (both are needed to open the store);
//   password only      this file holds the key sealed under the master
//                      password (no keyring answered).
// A copy of the folder alone therefore opens nothing.
class AtRestKeyInfo
{
public:
    static constexpr const char *kFileName = "kestrun.keyinfo";

    QString id;             // names the keyring entry; random per folder
    bool inKeyring = false; // the keyring holds (the sealed) key
    std::optional<PasswordSeal::Params> password;
    QByteArray sealedKey; // password only: the key sealed under the password

    bool hasPassword() const { return password.has_value(); }
    QString keyringEntry() const;

    // nullopt when there is no such file (*error empty) or it cannot be read
    // (*error says why).
    static std::optional<AtRestKeyInfo> read(const QString &folder, QString *error = nullptr);
    // Replaces the file in one step (written aside, synced, renamed).
    bool write(const QString &folder, QString *error = nullptr) const;
    static QString filePath(const QString &folder);
    static bool exists(const QString &folder);

    // The associated data the key is sealed with: ties a sealed key to its
    // folder's id, so sealed keys cannot be swapped between folders.
    QByteArray sealContext() const;
};
