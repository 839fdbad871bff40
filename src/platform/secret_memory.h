#pragma once

#include <QByteArray>
#include <QString>
#include <string>

// Overwrites a decrypted secret (a password, a private key, a record's plain
// JSON) before its memory goes back to the allocator, so it does not linger
// in freed heap pages for the rest of the run. The whole allocation is
// cleared, not just the text, because a buffer that shrank keeps its old
// bytes beyond the end.
//
// A Qt container sharing its buffer with another copy is only let go: the
// other copy is still in use and writing would detach, wiping a fresh copy
// and leaving the original as it was. Each wipe leaves the value empty (a
// Qt container keeps its blanked buffer until it is destroyed).
class SecretMemory
{
public:
    static void wipe(QByteArray &bytes);
    static void wipe(QString &text);
    static void wipe(std::string &text);
    // Clears the bytes but keeps the allocation, for buffers reused between
    // writes.
    static void wipeKeepingCapacity(std::string &text);
};
