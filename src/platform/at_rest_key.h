#pragma once

#include <QByteArray>
#include <QString>

// The key that encrypts this user's stored secrets at rest. On Linux it is
// 32 random bytes in an owner-only (0600) file next to the store; on Windows
// the same bytes would be sealed with the user's DPAPI key instead (the seam
// is marked in the source). The key never leaves this process and is never
// logged.
class AtRestKey
{
public:
    static constexpr int kSize = 32;

    // The key kept in folder (file kFileName), created on first use. Returns
    // an empty array and a reason in *error when the key cannot be read or
    // made; an existing but damaged key file is reported, never replaced,
    // since replacing it would make every stored secret unreadable.
    static QByteArray loadOrCreate(const QString &folder, QString *error = nullptr);

    static QString filePath(const QString &folder);
    static constexpr const char *kFileName = "kestrun.key";
};
