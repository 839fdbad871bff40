#pragma once

#include "platform/at_rest_key_info.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// Finds the at-rest key of a data folder at start and hands it to the store
// (AtRestKey::useUnlocked), all on the event loop: keyring calls are
// asynchronous and the Argon2id derivation runs on a pool thread.
//
//   folder with kestrun.keyinfo  the key from the keyring, or from the
//                                master password, or both (AtRestKeyInfo);
//   an old kestrun.key           moved: into the keyring (the file goes only
//                                after the keyring gave the key back), or,
//                                when no keyring answers, under a new master
//                                password (the file goes after the sealed
//                                key opened again);
//   nothing yet                  a new key, kept the same way.
//
// allowKeyFile (the test harness's throw-away folders only) leaves a folder
// that has no kestrun.keyinfo with its key file, as before.
class AtRestKeyUnlock
{
public:
    enum class Reason
    {
        NoKeyring,         // a new master password: no keyring answered
        MasterPasswordSet, // the folder's key is behind the master password
        Confirm,           // a secret is about to be shown, or the app was locked
        OnRequest,         // a new master password chosen in the settings
    };

    struct PasswordRequest
    {
        enum class Kind
        {
            Unlock, // one field
            Create, // a new password, asked twice
        };
        Kind kind = Kind::Unlock;
        Reason reason = Reason::MasterPasswordSet;
        int refusedTries = 0;             // wrong answers so far
        std::chrono::milliseconds wait{}; // no answer is checked before this has passed
    };
    // nullopt: the user gave up (or nobody can answer).
    using PasswordPrompt = std::function<QCoro::Task<std::optional<QString>>(PasswordRequest)>;

    struct Options
    {
        bool allowKeyFile = false;
        PasswordPrompt prompt;
        // The first wait after a wrong password; it doubles with each one.
        std::chrono::milliseconds baseDelay{1000};
    };

    enum class Status
    {
        Unlocked,  // the key is handed over
        KeyFile,   // allowKeyFile: the store opens with its key file
        Cancelled, // the user gave up, or too many wrong passwords
        Failed,    // see message
    };
    enum class Where
    {
        None,
        KeyFile,
        Keyring,
        Password,
        KeyringAndPassword,
    };

    struct Result
    {
        Status status = Status::Failed;
        Where where = Where::None;
        QString message; // a text for the user (a translation key), when not unlocked
        QString detail;  // for the diagnostic line
        int refusedTries = 0;
        bool migrated = false; // an old key file was moved this run
    };

    static QCoro::Task<Result> unlock(QString folder, Options options);

    // The wait after the nth wrong password (n ≥ 1): base, 2·base, 4·base,
    // …, never more than 30 s.
    static std::chrono::milliseconds delayAfter(int refusedTries, std::chrono::milliseconds base);

    // Where the folder's key is kept now.
    static Where where(const QString &folder);

    // Puts the unlocked key under a (new) master password as well: in the
    // keyring, the keyring's entry becomes the sealed key; without one, the
    // key-info file holds it. Empty on success, else a text for the user.
    static QCoro::Task<QString> setMasterPassword(QString folder, QString password);
    // Takes the master password away again, leaving the key in the keyring
    // (refused where no keyring answers: the password is then all that keeps
    // the key).
    static QCoro::Task<QString> removeMasterPassword(QString folder);
    // Whether password is the folder's master password (one Argon2id run).
    static QCoro::Task<bool> checkMasterPassword(QString folder, QString password);

    // User texts (translation keys).
    static const QString kKeyringLost;
    static const QString kKeyringSilent;
    static const QString kInfoDamaged;
    static const QString kKeyFileDamaged;
    static const QString kNoPrompt;
    static const QString kWrongPassword;
    static const QString kCannotSave;
};
