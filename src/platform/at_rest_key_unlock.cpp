/*
 * Finds the key for a data folder's store and registers it with AtRestKey::useUnlocked, or changes
 * how that key is protected. Without a key-info file, unlock() passes the old key file's key or a
 * fresh one to protectNew; with one, it fetches the raw or sealed key and runs the password loop
 * if a password is set. The master password methods work from the same file and from the key
 * registered in this run, so unlock() comes first. A new protection is read back and compared
 * before the file describing it is written.
 */
#include "platform/at_rest_key_unlock.h"

#include "platform/at_rest_key.h"
#include "platform/password_seal.h"
#include "platform/private_folder.h"
#include "platform/secret_keyring.h"
#include "platform/secret_memory.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QUuid>

Q_DECLARE_LOGGING_CATEGORY(lcAtRestKey)

using namespace std::chrono_literals;

// These texts end up in Result::message or are returned by a failed password change; the technical
// reason travels separately in Result::detail and the log.
const QString AtRestKeyUnlock::kKeyringLost =
    QStringLiteral("系统钥匙环中没有这个数据文件夹的密钥，本地数据无法打开");
const QString AtRestKeyUnlock::kKeyringSilent =
    QStringLiteral("系统钥匙环没有响应，本地数据的密钥无法读取");
const QString AtRestKeyUnlock::kInfoDamaged =
    QStringLiteral("本地数据的密钥信息文件已损坏，本地数据无法打开");
const QString AtRestKeyUnlock::kKeyFileDamaged =
    QStringLiteral("旧的本地数据密钥文件已损坏，无法迁移");
const QString AtRestKeyUnlock::kNoPrompt = QStringLiteral("没有可用的系统钥匙环，也没有提供主密码");
const QString AtRestKeyUnlock::kWrongPassword = QStringLiteral("主密码不正确");
const QString AtRestKeyUnlock::kCannotSave = QStringLiteral("无法保存本地数据的密钥");

namespace {

using Result = AtRestKeyUnlock::Result;
using Status = AtRestKeyUnlock::Status;
using Where = AtRestKeyUnlock::Where;

Result failed(const QString &message, const QString &detail = {})
{
    Result result;
    result.status = Status::Failed;
    result.message = message;
    result.detail = detail;
    qCWarning(lcAtRestKey).noquote()
        << "at-rest key not unlocked:" << (detail.isEmpty() ? message : detail);
    return result;
}

// Takes the password by reference so that the caller's own string is wiped once it is converted;
// it must not be used afterwards.
QByteArray utf8Of(QString &password)
{
    QByteArray bytes = password.toUtf8();
    SecretMemory::wipe(password);
    return bytes;
}

// Seals key under password; the key-encryption key is wiped at once.
QCoro::Task<QByteArray> sealUnder(QString password, PasswordSeal::Params params, QByteArray key,
                                  QByteArray context)
{
    QByteArray kek = co_await PasswordSeal::deriveOffThread(utf8Of(password), params);
    // An empty kek means the derivation failed. The result is then empty too, which callers check
    // before they store anything.
    QByteArray sealed = kek.isEmpty() ? QByteArray() : PasswordSeal::seal(kek, key, context);
    SecretMemory::wipe(kek);
    SecretMemory::wipe(key);
    co_return sealed;
}

// Returns a key of exactly kSize bytes or nullopt, which covers a failed derivation, a seal that
// does not open and a content of the wrong size. Parameters are taken by value because the
// coroutine suspends during the derivation, and a reference to a caller's temporary could be gone
// when it resumes.
QCoro::Task<std::optional<QByteArray>> openUnder(QString password, PasswordSeal::Params params,
                                                 QByteArray sealed, QByteArray context)
{
    QByteArray kek = co_await PasswordSeal::deriveOffThread(utf8Of(password), params);
    std::optional<QByteArray> key;
    if (!kek.isEmpty())
        key = PasswordSeal::open(kek, sealed, context);
    SecretMemory::wipe(kek);
    if (key && key->size() != AtRestKey::kSize) {
        SecretMemory::wipe(*key);
        key.reset();
    }
    co_return key;
}

// Writes the key to the keyring and reads it back; true only when the
// keyring gave back exactly what was written.
QCoro::Task<SecretKeyring::Outcome> keepInKeyring(QString entry, QByteArray value)
{
    const SecretKeyring::Result written = co_await SecretKeyring::write(entry, value);
    if (!written.ok()) {
        SecretMemory::wipe(value);
        co_return written.outcome;
    }
    SecretKeyring::Result back = co_await SecretKeyring::read(entry);
    // A write that reports success is not enough: the key may exist nowhere else, so a keyring
    // that returns different bytes is treated as one that refused.
    const bool same = back.ok() && back.data == value;
    SecretMemory::wipe(back.data);
    SecretMemory::wipe(value);
    if (!same) {
        qCWarning(lcAtRestKey) << "the keyring did not give the key back as written";
        co_return SecretKeyring::Outcome::Refused;
    }
    co_return SecretKeyring::Outcome::Ok;
}

// The outcome of the password loop; key is filled only when result.status is Unlocked, and the
// receiver then has to wipe it.
struct Opened
{
    Result result;
    QByteArray key;
};

// The password loop: asks until the sealed key opens or the user gives up.
// Every wrong answer makes the next one wait longer, whoever answers.
QCoro::Task<Opened> openWithPassword(AtRestKeyInfo info, QByteArray sealed,
                                     AtRestKeyUnlock::Options options)
{
    Opened opened;
    if (!options.prompt) {
        opened.result = failed(AtRestKeyUnlock::kNoPrompt);
        co_return opened;
    }
    AtRestKeyUnlock::PasswordRequest request;
    request.kind = AtRestKeyUnlock::PasswordRequest::Kind::Unlock;
    request.reason = AtRestKeyUnlock::Reason::MasterPasswordSet;
    QElapsedTimer sinceRefusal;
    for (;;) {
        // The prompt is told the wait but does not have to keep it; the loop enforces it below.
        request.wait = AtRestKeyUnlock::delayAfter(request.refusedTries, options.baseDelay);
        std::optional<QString> password = co_await options.prompt(request);
        if (request.refusedTries > 0) {
            // Only the rest of the wait is slept: with a wait of 4 s and an answer 1.5 s after the
            // refusal, 2.5 s remain. Time spent in the prompt counts, and an answer that took
            // longer goes on at once. A cancel passes through here as well.
            const auto left = request.wait - std::chrono::milliseconds(sinceRefusal.elapsed());
            if (left > 0ms)
                co_await QCoro::sleepFor(left);
        }
        opened.result.refusedTries = request.refusedTries;
        if (!password) {
            // A cancel after wrong tries carries the wrong-password text, while a cancel at the
            // first prompt carries no message from here.
            opened.result.status = Status::Cancelled;
            if (request.refusedTries > 0)
                opened.result.message = AtRestKeyUnlock::kWrongPassword;
            co_return opened;
        }
        std::optional<QByteArray> key =
            co_await openUnder(std::move(*password), *info.password, sealed, info.sealContext());
        if (key) {
            opened.result.status = Status::Unlocked;
            opened.key = std::move(*key);
            co_return opened;
        }
        ++request.refusedTries;
        // Started after the key derivation has finished, so the time it took is not taken off the
        // next wait.
        sinceRefusal.start();
        qCInfo(lcAtRestKey) << "wrong master password, try" << request.refusedTries;
    }
}

// A new protection for key: the keyring when one answers, else a new master
// password. Writes the key-info file only once the key came back from where
// it was put.
QCoro::Task<Result> protectNew(QString folder, QByteArray key, AtRestKeyUnlock::Options options)
{
    AtRestKeyInfo info;
    // Set before anything else, because both the keyring entry's name and the seal context are
    // built from the id. A new id also keeps this folder from writing over another folder's entry.
    info.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const SecretKeyring::Outcome kept = co_await keepInKeyring(info.keyringEntry(), key);
    Result result;
    if (kept == SecretKeyring::Outcome::Ok) {
        info.inKeyring = true;
        result.where = Where::Keyring;
    } else {
        qCInfo(lcAtRestKey) << "no keyring keeps the at-rest key; asking for a master password";
        if (!options.prompt) {
            SecretMemory::wipe(key);
            co_return failed(AtRestKeyUnlock::kNoPrompt);
        }
        AtRestKeyUnlock::PasswordRequest request;
        request.kind = AtRestKeyUnlock::PasswordRequest::Kind::Create;
        request.reason = AtRestKeyUnlock::Reason::NoKeyring;
        std::optional<QString> password = co_await options.prompt(request);
        // An empty password is treated like a cancel, so no key is ever sealed here under an empty
        // one.
        if (!password || password->isEmpty()) {
            SecretMemory::wipe(key);
            result.status = Status::Cancelled;
            co_return result;
        }
        info.password = PasswordSeal::Params::fresh();
        const QString again = *password;
        info.sealedKey =
            co_await sealUnder(std::move(*password), *info.password, key, info.sealContext());
        // Read back before anything depends on it: the sealed key must open
        // with the password given.
        std::optional<QByteArray> back =
            co_await openUnder(again, *info.password, info.sealedKey, info.sealContext());
        const bool same = back && *back == key;
        if (back)
            SecretMemory::wipe(*back);
        // An empty seal or a read-back that differs stops here, before the key-info file exists,
        // so the folder is not left describing a key that cannot be recovered.
        if (info.sealedKey.isEmpty() || !same) {
            SecretMemory::wipe(key);
            co_return failed(AtRestKeyUnlock::kCannotSave, QStringLiteral("sealing failed"));
        }
        result.where = Where::Password;
    }
    QString error;
    // Written before the key is registered: data encrypted with a key whose place was not recorded
    // could not be opened at the next start.
    if (!info.write(folder, &error)) {
        SecretMemory::wipe(key);
        co_return failed(AtRestKeyUnlock::kCannotSave, error);
    }
    AtRestKey::useUnlocked(folder, key);
    SecretMemory::wipe(key);
    result.status = Status::Unlocked;
    co_return result;
}

// The leftover key file of a move that ended between writing the key-info
// file and removing the file goes once the same key came from its new place.
void dropOldKeyFile(const QString &folder, const QByteArray &key)
{
    if (!QFile::exists(AtRestKey::filePath(folder)))
        return;
    // The file was just seen to exist, so this call reads it and is not meant to create one. A
    // file that holds another key, or cannot be read, compares unequal and stays where it is.
    QByteArray old = AtRestKey::loadOrCreate(folder);
    if (old == key)
        AtRestKey::removeKeyFile(folder);
    SecretMemory::wipe(old);
}

} // namespace

// The wait doubles with each refusal up to 30 s. With a base of 1 s, tries 1, 2, 3 and 5 give 1,
// 2, 4 and 16 s, and try 6 would give 32 s but is cut to 30 s.
std::chrono::milliseconds AtRestKeyUnlock::delayAfter(int refusedTries,
                                                      std::chrono::milliseconds base)
{
    if (refusedTries <= 0)
        return 0ms;
    // Limits the factor to 2^16 = 65536, so a long run of wrong answers cannot push the shift out
    // of range.
    const int shift = qMin(refusedTries - 1, 16);
    const std::chrono::milliseconds wait(base.count() * (qint64(1) << shift));
    return std::min(wait, std::chrono::milliseconds(30s));
}

AtRestKeyUnlock::Where AtRestKeyUnlock::where(const QString &folder)
{
    // Answers from the folder's files alone; the keyring is not asked and no password is needed.
    const std::optional<AtRestKeyInfo> info = AtRestKeyInfo::read(folder);
    if (!info)
        return QFile::exists(AtRestKey::filePath(folder)) ? Where::KeyFile : Where::None;
    if (info->inKeyring)
        return info->hasPassword() ? Where::KeyringAndPassword : Where::Keyring;
    return Where::Password;
}

QCoro::Task<AtRestKeyUnlock::Result> AtRestKeyUnlock::unlock(QString folder, Options options)
{
    QString error;
    if (!PrivateFolder::ensure(folder, PrivateFolder::Existing::Keep, &error))
        co_return failed(kCannotSave, error);
    const std::optional<AtRestKeyInfo> info = AtRestKeyInfo::read(folder, &error);
    // read() clears error first, so text here means that the file exists but is unusable. Going on
    // as if there were none would set up a new key and leave the stored data unreadable.
    if (!error.isEmpty())
        co_return failed(kInfoDamaged, error);

    if (!info) {
        const bool oldFile = QFile::exists(AtRestKey::filePath(folder));
        // Returns before any key is loaded, created or registered; the status only tells the
        // caller that the key file is the one to use.
        if (options.allowKeyFile) {
            Result result;
            result.status = Status::KeyFile;
            result.where = Where::KeyFile;
            co_return result;
        }
        // With an old file present, loadOrCreate reads it, so data already encrypted keeps its
        // key; a new key is generated only for a folder with neither file.
        QByteArray key = oldFile ? AtRestKey::loadOrCreate(folder, &error) : AtRestKey::generate();
        if (key.isEmpty())
            co_return failed(oldFile ? kKeyFileDamaged : kCannotSave, error);
        // protectNew wipes the key it is given, so it gets a buffer of its own instead of sharing
        // this one.
        QByteArray kept = key;
        kept.detach();
        Result result = co_await protectNew(folder, std::move(kept), options);
        if (result.status == Status::Unlocked && oldFile) {
            // Only now: the key came back from its new place.
            if (!AtRestKey::removeKeyFile(folder, &error))
                qCWarning(lcAtRestKey).noquote() << error;
            result.migrated = true;
            qCInfo(lcAtRestKey) << "moved the at-rest key out of the data folder";
        }
        SecretMemory::wipe(key);
        co_return result;
    }

    // What the password has to open: the sealed key from the file, replaced below by the keyring's
    // content when the keyring is in use.
    QByteArray material = info->sealedKey;
    Result result;
    if (info->inKeyring) {
        SecretKeyring::Result read = co_await SecretKeyring::read(info->keyringEntry());
        // A keyring that answers without the entry is reported differently from one that gives any
        // other error, since in the second case the key may still be there.
        if (read.outcome == SecretKeyring::Outcome::NotFound)
            co_return failed(kKeyringLost, read.error);
        if (!read.ok())
            co_return failed(kKeyringSilent, read.error);
        if (!info->hasPassword()) {
            // Without a password the entry must be the raw key, so any length other than 32 bytes
            // is refused before it can be registered.
            if (read.data.size() != AtRestKey::kSize) {
                SecretMemory::wipe(read.data);
                co_return failed(kKeyringLost, QStringLiteral("the keyring entry is not a key"));
            }
            AtRestKey::useUnlocked(folder, read.data);
            dropOldKeyFile(folder, read.data);
            SecretMemory::wipe(read.data);
            result.status = Status::Unlocked;
            result.where = Where::Keyring;
            co_return result;
        }
        material = read.data;
    }
    // Password parameters are sure to be present: the keyring case without them returned above,
    // and read() rejects a file that has neither keyring nor password.
    Opened opened = co_await openWithPassword(*info, material, options);
    if (opened.result.status == Status::Unlocked) {
        AtRestKey::useUnlocked(folder, opened.key);
        dropOldKeyFile(folder, opened.key);
        SecretMemory::wipe(opened.key);
    }
    // Set for cancelled attempts too, so the caller learns which protection was being asked about.
    opened.result.where = info->inKeyring ? Where::KeyringAndPassword : Where::Password;
    co_return opened.result;
}

// Returns an empty string on success and otherwise the text to show. The key must already be
// unlocked in this run, because it is taken from memory and sealed again; the stored data itself
// is not re-encrypted.
QCoro::Task<QString> AtRestKeyUnlock::setMasterPassword(QString folder, QString password)
{
    std::optional<AtRestKeyInfo> info = AtRestKeyInfo::read(folder);
    QByteArray key = AtRestKey::unlocked(folder);
    if (!info || key.isEmpty() || password.isEmpty())
        co_return kCannotSave;
    // Changes go to a copy, so info still describes the former state for the restore step further
    // down.
    AtRestKeyInfo next = *info;
    next.password = PasswordSeal::Params::fresh();
    const QString again = password;
    QByteArray sealed =
        co_await sealUnder(std::move(password), *next.password, key, next.sealContext());
    std::optional<QByteArray> back =
        co_await openUnder(again, *next.password, sealed, next.sealContext());
    // The new seal has to open with the same password and give the same key before the keyring or
    // the file is changed.
    const bool same = back && *back == key;
    if (back)
        SecretMemory::wipe(*back);
    SecretMemory::wipe(key);
    if (sealed.isEmpty() || !same)
        co_return kCannotSave;
    if (next.inKeyring) {
        // The keyring entry becomes the sealed key: both are then needed.
        next.sealedKey.clear();
        if (co_await keepInKeyring(next.keyringEntry(), sealed) != SecretKeyring::Outcome::Ok)
            co_return kKeyringSilent;
    } else {
        // With no keyring the sealed key has to live in the file itself, or read() would reject
        // the file.
        next.sealedKey = sealed;
    }
    QString error;
    if (!next.write(folder, &error)) {
        // Put the keyring back as the file still describes it.
        if (next.inKeyring && !info->hasPassword()) {
            // The former file said that the entry is a raw key, and unlock() would refuse a sealed
            // one there because of its size check.
            QByteArray raw = AtRestKey::unlocked(folder);
            co_await keepInKeyring(next.keyringEntry(), raw);
        }
        co_return kCannotSave;
    }
    qCInfo(lcAtRestKey) << "the at-rest key is now under a master password";
    co_return QString();
}

QCoro::Task<QString> AtRestKeyUnlock::removeMasterPassword(QString folder)
{
    std::optional<AtRestKeyInfo> info = AtRestKeyInfo::read(folder);
    QByteArray key = AtRestKey::unlocked(folder);
    if (!info || key.isEmpty())
        co_return kCannotSave;
    AtRestKeyInfo next = *info;
    next.password.reset();
    // The file's sealed copy goes together with the parameters that could open it; the copy in
    // memory is what the keyring receives.
    next.sealedKey.clear();
    // Without a keyring the password is all that keeps the key; a keyring
    // that answers now takes it over.
    const SecretKeyring::Outcome kept = co_await keepInKeyring(next.keyringEntry(), key);
    SecretMemory::wipe(key);
    // Returns before the file is written, so a password-only folder keeps its sealed key and
    // parameters when no keyring takes over.
    if (kept != SecretKeyring::Outcome::Ok)
        co_return kKeyringSilent;
    // Also turns a password-only folder into a keyring one; without the flag, the new file would
    // describe no way to reach the key.
    next.inKeyring = true;
    QString error;
    if (!next.write(folder, &error))
        co_return kCannotSave;
    qCInfo(lcAtRestKey) << "the master password was removed; the keyring keeps the key";
    co_return QString();
}

// Tests a password by opening the sealed key with it, fetched from the same place unlock() would
// use. Nothing is registered or written, and a keyring that cannot be read gives false just as a
// wrong password does.
QCoro::Task<bool> AtRestKeyUnlock::checkMasterPassword(QString folder, QString password)
{
    const std::optional<AtRestKeyInfo> info = AtRestKeyInfo::read(folder);
    if (!info || !info->hasPassword()) {
        SecretMemory::wipe(password);
        co_return false;
    }
    QByteArray material = info->sealedKey;
    if (info->inKeyring) {
        SecretKeyring::Result read = co_await SecretKeyring::read(info->keyringEntry());
        if (!read.ok()) {
            SecretMemory::wipe(password);
            co_return false;
        }
        material = read.data;
    }
    std::optional<QByteArray> key =
        co_await openUnder(std::move(password), *info->password, material, info->sealContext());
    const QByteArray current = AtRestKey::unlocked(folder);
    // openUnder yields only 32-byte keys, so when nothing is unlocked the empty current key cannot
    // match and the answer is false.
    const bool same = key && *key == current;
    if (key)
        SecretMemory::wipe(*key);
    co_return same;
}
