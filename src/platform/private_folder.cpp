/*
 * Creates folders and files that only their owner can use, through POSIX calls that set the mode
 * at creation, so there is no moment when others could get in. ensure() makes or checks a folder
 * at a known path, createUnique() makes one under a new name, and createNewFile() hands an open
 * descriptor over to a QFile. Failures go through fail(), which logs the reason and stores it if
 * the caller asked for it.
 */
#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPrivateFolder, "kestrun.store")

namespace {

// Returns false so that a bool method can report and leave in one statement.
bool fail(QString *error, const QString &text)
{
    qCWarning(lcPrivateFolder).noquote() << text;
    if (error)
        *error = text;
    return false;
}

// Must be evaluated straight after the failing call, before another one overwrites errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool PrivateFolder::ensure(const QString &path, Existing existing, QString *error)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    // Walk up to the first folder that exists, then create downwards: each new
    // component is made 0700 from the start (QDir::mkpath would make 0755).
    QStringList missing;
    // With only /home/a present, asking for /home/a/x/y collects /home/a/x and then /home/a/x/y:
    // prepending puts parents before children, the order mkdir needs.
    QString current = absolute;
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).absolutePath();
        // The root is its own parent; without this stop the loop would never end if even the root
        // were reported missing.
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        // EEXIST is tolerated because something else may create the folder after the walk. Whether
        // the name really is a folder is settled by the stat below.
        if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return fail(error,
                        QStringLiteral("cannot create the folder %1: %2").arg(folder, errnoText()));
    }
    const QByteArray native = QFile::encodeName(absolute);
    struct stat st
    {};
    // stat follows links, so a link to a folder is judged by its target, and a dangling link fails
    // here.
    if (::stat(native.constData(), &st) != 0)
        return fail(error,
                    QStringLiteral("cannot read the folder %1: %2").arg(absolute, errnoText()));
    if (!S_ISDIR(st.st_mode))
        return fail(error, QStringLiteral("%1 is not a folder").arg(absolute));
    // 077 covers the group and other bits: 0750 leaves 050 and goes on, 0700 leaves 0 and is done.
    if (existing == Existing::Keep || (st.st_mode & 077) == 0)
        return true;
    if ((st.st_mode & S_ISVTX) != 0 || st.st_uid != ::geteuid()) {
        // Narrowing a shared folder would lock its other users out.
        qCWarning(lcPrivateFolder)
            << "data folder" << absolute << "is shared with others; leaving its mode as it is";
        return true;
    }
    qCWarning(lcPrivateFolder) << "data folder was open to others; restricting it";
    // Keeps the owner's bits as they were and adds none: 0755 becomes 0700, 0550 becomes 0500.
    if (::chmod(native.constData(), st.st_mode & S_IRWXU) != 0)
        return fail(error,
                    QStringLiteral("cannot restrict the folder %1: %2").arg(absolute, errnoText()));
    return true;
}

QString PrivateFolder::createUnique(const QString &parent, const QString &prefix, QString *error)
{
    // mkdtemp replaces the six trailing X characters in this buffer, so it must be writable and
    // afterwards holds the real path.
    QByteArray pattern =
        QFile::encodeName(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")));
    // mkdtemp makes the folder 0700 and never reuses an existing name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail(error,
             QStringLiteral("cannot create a private folder in %1: %2").arg(parent, errnoText()));
        return QString();
    }
    return QFile::decodeName(pattern);
}

bool PrivateFolder::createNewFile(const QString &path, QFile &file, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create %1: %2").arg(path, errnoText()));
    // AutoCloseHandle makes the QFile own the descriptor once open succeeds. On failure it is
    // still ours, so it is closed here, and the empty file is removed because O_EXCL would make a
    // retry fail on it.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return true;
}
