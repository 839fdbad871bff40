#pragma once

#include <QByteArray>
#include <QString>

// The key that encrypts this user's stored secrets at rest: 32 random bytes.
// A user's data folder keeps it in the operating system's keyring or sealed
// under a master password (AtRestKeyInfo, unlocked at start by
// AtRestKeyUnlock, which hands the key over with useUnlocked). The owner-only
// key file next to the store (loadOrCreate) is what older installations had
// (moved into the keyring on their first start) and what throw-away test and
// benchmark folders use. The key never leaves this process and is never
// logged.
class AtRestKey
{
public:
    static constexpr int kSize = 32;

    // The key unlocked for the store in folder in this run, handed to
    // KeyValueStore::open. Kept in this process's memory only.
    static void useUnlocked(const QString &folder, const QByteArray &key);
    static QByteArray unlocked(const QString &folder);
    static void forgetUnlocked(const QString &folder);

    // 32 fresh random bytes (empty when the generator fails).
    static QByteArray generate();

    // Overwrites the key file, syncs and removes it. true when no key file
    // is left.
    static bool removeKeyFile(const QString &folder, QString *error = nullptr);

    // The key kept in folder (file kFileName), created on first use. Returns
    // an empty array and a reason in *error when the key cannot be read or
    // made; an existing but damaged key file is reported, never replaced,
    // since replacing it would make every stored secret unreadable.
    static QByteArray loadOrCreate(const QString &folder, QString *error = nullptr);

    static QString filePath(const QString &folder);
    static constexpr const char *kFileName = "kestrun.key";
};
