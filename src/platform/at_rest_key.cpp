/*
 * Keeps a 32-byte store key in two separate places: a key file in the data folder and an
 * in-process map of unlocked keys. loadOrCreate reads or makes the file and does not touch the
 * map, which useUnlocked fills, unlocked reads and forgetUnlocked clears. Map entries are found by
 * a normalised folder path, so different spellings of one folder share an entry. File errors are
 * logged, copied to the caller's string if there is one, and reported as an empty array or false.
 */
#include "platform/at_rest_key.h"

#include "platform/private_folder.h"
#include "platform/secret_memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#ifdef Q_OS_WIN
// DPAPI seam: on Windows the file holds CryptProtectData(key) for the
// current user, and loading runs CryptUnprotectData. Not built yet.
#error "AtRestKey: DPAPI protection is not implemented on this platform yet"
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcAtRestKey, "kestrun.store")

namespace {

void setError(QString *error, const QString &text)
{
    qCWarning(lcAtRestKey).noquote() << text;
    if (error)
        *error = text;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// write may take fewer bytes than asked: if 20 of 32 go out, the loop continues at data + 20 with
// 12 left. An interrupted call is repeated; a return of 0 or another error ends the loop with
// false.
bool writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads the existing key; empty on failure (with *error set).
QByteArray readKey(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link is
    // not read as the key.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        setError(error,
                 QStringLiteral("cannot open the at-rest key file %1: %2").arg(path, errnoText()));
        return {};
    }
    struct stat st
    {};
    // Checked on the open descriptor and not on the path, so the file tested is the one read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, QStringLiteral("the at-rest key file %1 is not a regular file").arg(path));
        return {};
    }
    // Any group or other bit counts: 0644 & 077 is 044, so the mode is reset to 0600, while 0600 &
    // 077 is 0 and passes.
    if ((st.st_mode & 077) != 0) {
        // Someone widened the permissions; the key itself is still ours.
        qCWarning(lcAtRestKey) << "at-rest key file was readable by others; restricting it";
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    }
    // One byte more than a key, so that a file that is too long shows up: 32 bytes give got = 32,
    // a longer file gives 33 and a 10-byte file gives 10, and the last two are rejected.
    QByteArray key(AtRestKey::kSize + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, size_t(key.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got != AtRestKey::kSize) {
        OPENSSL_cleanse(key.data(), size_t(key.size()));
        setError(error, QStringLiteral("the at-rest key file %1 is damaged (wrong size); "
                                       "stored secrets cannot be read")
                            .arg(path));
        return {};
    }
    key.truncate(AtRestKey::kSize);
    return key;
}

QHash<QString, QByteArray> &unlockedKeys()
{
    static QHash<QString, QByteArray> keys;
    return keys;
}

QString canonicalFolder(const QString &folder)
{
    // canonicalFilePath resolves links and dots but returns an empty string for a path that does
    // not exist; the cleaned absolute path then serves as the map key.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

} // namespace

void AtRestKey::useUnlocked(const QString &folder, const QByteArray &key)
{
    QByteArray copy = key;
    // The map needs a buffer of its own, since callers such as unlock() wipe theirs right after
    // this call. The copy is made before forgetUnlocked, which wipes the folder's earlier entry.
    copy.detach();
    forgetUnlocked(folder);
    unlockedKeys().insert(canonicalFolder(folder), copy);
}

QByteArray AtRestKey::unlocked(const QString &folder)
{
    // An empty array means that no key is unlocked for the folder; setMasterPassword and
    // removeMasterPassword test for that.
    return unlockedKeys().value(canonicalFolder(folder));
}

void AtRestKey::forgetUnlocked(const QString &folder)
{
    auto it = unlockedKeys().find(canonicalFolder(folder));
    if (it == unlockedKeys().end())
        return;
    // Erasing alone would free the bytes without overwriting them.
    SecretMemory::wipe(*it);
    unlockedKeys().erase(it);
}

QByteArray AtRestKey::generate()
{
    QByteArray key(kSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kSize) != 1)
        return {};
    return key;
}

bool AtRestKey::removeKeyFile(const QString &folder, QString *error)
{
    const QString path = filePath(folder);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        // Blank the bytes first, so a file system that keeps the old blocks
        // around after the unlink keeps zeros.
        const unsigned char zeros[kSize + 1] = {};
        struct stat st
        {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            writeAll(fd, zeros, size_t(qMin<off_t>(st.st_size, kSize + 1)));
        ::fsync(fd);
        ::close(fd);
    }
    // A file that is already gone counts as removed, so a repeated call succeeds.
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        setError(
            error,
            QStringLiteral("cannot remove the at-rest key file %1: %2").arg(path, errnoText()));
        return false;
    }
    const QByteArray nativeFolder = QFile::encodeName(folder);
    const int dirFd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

QString AtRestKey::filePath(const QString &folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kFileName));
}

QByteArray AtRestKey::loadOrCreate(const QString &folder, QString *error)
{
    const QString path = filePath(folder);
    if (QFile::exists(path))
        return readKey(path, error);

    QString folderError;
    if (!PrivateFolder::ensure(folder, PrivateFolder::Existing::Keep, &folderError)) {
        setError(error, folderError);
        return {};
    }
    unsigned char key[kSize];
    if (RAND_bytes(key, kSize) != 1) {
        setError(error, QStringLiteral("no random bytes for the at-rest key"));
        return {};
    }
    // Written under a private name and linked into place, so a crash never
    // leaves a half-written key and two processes starting at once agree on
    // one key (the loser reads the winner's).
    const QString temp = path + QStringLiteral(".new-%1").arg(::getpid());
    const QByteArray nativeTemp = QFile::encodeName(temp);
    const QByteArray native = QFile::encodeName(path);
    ::unlink(nativeTemp.constData());
    // O_EXCL refuses an existing name, so the unlink above has to clear a leftover from an earlier
    // process with the same id.
    const int fd =
        ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        OPENSSL_cleanse(key, kSize);
        setError(error, QStringLiteral("cannot create the at-rest key file: %1").arg(errnoText()));
        return {};
    }
    // Synced before the link below, so the final name does not appear before the key's bytes were
    // flushed.
    const bool written = writeAll(fd, key, kSize) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        OPENSSL_cleanse(key, kSize);
        ::unlink(nativeTemp.constData());
        setError(error, QStringLiteral("cannot write the at-rest key file: %1").arg(errnoText()));
        return {};
    }
    // link fails with EEXIST if the name exists, where rename would replace it. If A and B both
    // found no file and A links first, B discards its own key and reads A's.
    const int linked = ::link(nativeTemp.constData(), native.constData());
    // Saved because the unlink that follows may change errno.
    const int linkErrno = errno;
    ::unlink(nativeTemp.constData());
    if (linked != 0) {
        OPENSSL_cleanse(key, kSize);
        if (linkErrno == EEXIST)
            return readKey(path, error);
        errno = linkErrno;
        setError(error, QStringLiteral("cannot install the at-rest key file: %1").arg(errnoText()));
        return {};
    }
    // Make the new name durable before anything is encrypted with the key.
    const QByteArray nativeFolder = QFile::encodeName(folder);
    const int dirFd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    qCInfo(lcAtRestKey) << "created a new at-rest key";
    QByteArray result(reinterpret_cast<const char *>(key), kSize);
    OPENSSL_cleanse(key, kSize);
    return result;
}
