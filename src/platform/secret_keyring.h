#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

// The operating system's per-user secret store, one seam for every platform
// QtKeychain serves: the Secret Service (or KWallet) on Linux, the Credential
// Store on Windows, the Keychain on macOS. Entries belong to the service
// "Kestrun" and are named by the caller. Every call is asynchronous: the
// keyring may be a D-Bus peer that shows its own unlock prompt, and the
// event loop keeps running meanwhile. Values are never logged.
class SecretKeyring
{
public:
    enum class Outcome
    {
        Ok,
        NotFound,    // the keyring answered: no such entry
        Unavailable, // no keyring answered (no service, no session bus)
        Refused,     // the keyring answered but said no (locked, denied)
    };

    struct Result
    {
        Outcome outcome = Outcome::Unavailable;
        QByteArray data; // read: the entry's bytes
        QString error;   // a reason fit for a diagnostic line
        bool ok() const { return outcome == Outcome::Ok; }
    };

    static constexpr const char *kService = "Kestrun";

    static QCoro::Task<Result> read(QString entry);
    static QCoro::Task<Result> write(QString entry, QByteArray data);
    static QCoro::Task<Result> remove(QString entry);
};
