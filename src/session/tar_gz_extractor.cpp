/*
 * Unpacks a gzip-compressed tar archive step by step in a coroutine that hands control back to the
 * event loop between slices. unpack() opens an Unpacker, calls step() until it returns false and
 * takes the result from finish(). A step reads a header or, while an output file is open, one
 * block of its data. An entry's name is checked as text first and then against the links on disk.
 * Symbolic links are queued on the way and made in finish(), provided the end of the archive was
 * reached.
 */
#include "session/tar_gz_extractor.h"

#include "core/logging.h"
#include "session/transfer_names.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// One value for the whole process: unpack() reads it again after each step, so a change also
// reaches runs already under way.
std::chrono::milliseconds &sliceBudget()
{
    static std::chrono::milliseconds budget = 8ms;
    return budget;
}

constexpr size_t kReadBlock = 64 * 1024;

// Lets the unique_ptr in Unpacker free the libarchive reader on every way out, a failed open
// included.
struct ArchiveFree
{
    void operator()(archive *a) const { archive_read_free(a); }
};

QString entryName(archive_entry *entry)
{
    // libarchive gives null when it cannot convert the name to UTF-8; the raw bytes are then
    // decoded as a local file name. An entry with neither gets the empty name, which inFolder() or
    // targetFor() refuses.
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry))
        return QFile::decodeName(raw);
    return QString();
}

QString linkName(const char *utf8, const char *raw)
{
    if (utf8)
        return QString::fromUtf8(utf8);
    if (raw)
        return QFile::decodeName(raw);
    return QString();
}

bool isLink(const QString &path)
{
    // Looks at the path itself and not at what it points to, so a dangling link counts as well.
    return QFileInfo(path).isSymLink();
}

// Whether some folder between root and path (path itself excluded) is a
// symbolic link: writing through it could land anywhere.
bool passesThroughLink(const QString &root, const QString &path)
{
    const QString relative = QDir(root).relativeFilePath(path);
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = root;
    // For root /out and path /out/a/b/c this tests /out/a and /out/a/b. The last part is left to
    // the callers, which replace or refuse what stands there.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        current += QLatin1Char('/') + parts[i];
        if (isLink(current))
            return true;
    }
    return false;
}

// Removes whatever non-folder sits at path, so the new entry replaces it
// rather than writing through it (a link could point anywhere).
bool clearForNewEntry(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink() has to be asked too
    // before the place counts as free.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A real folder is never removed; the caller then fails or skips the entry. A link to a folder
    // goes on to remove(), which takes away the link and not the folder.
    if (info.isDir() && !info.isSymLink())
        return false;
    return QFile::remove(path);
}

// Where the link's target really lands: existing components resolved by the
// file system, the rest by text. Nothing when a ".." follows a component
// that does not exist yet (a later link could make it mean anything).
std::optional<QString> resolveLinkTarget(const QString &linkPath, const QString &target)
{
    // A relative target counts from the folder that holds the link. The canonical path is empty
    // while that folder does not exist, so makeLinks() creates it beforehand.
    QString current = QFileInfo(QFileInfo(linkPath).path()).canonicalFilePath();
    if (current.isEmpty())
        return std::nullopt;
    const QStringList parts = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    qsizetype i = 0;
    for (; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Cutting off the last part as text is right here because current is canonical: no
            // part of it is a link, so its parent by name is its real parent.
            current = QFileInfo(current).path();
            continue;
        }
        const QFileInfo next(current + QLatin1Char('/') + part);
        if (next.isSymLink() && !next.exists())
            return std::nullopt; // dangling: its meaning is unknown
        // i stays on the first missing component, where the loop below takes over.
        if (!next.exists())
            break;
        current = next.canonicalFilePath();
    }
    QString rest;
    for (; i < parts.size(); ++i) {
        if (parts[i] == QLatin1String(".."))
            return std::nullopt;
        if (parts[i] != QLatin1String("."))
            rest += QLatin1Char('/') + parts[i];
    }
    // For a link /out/a/l with the target ../b/new, where /out/b is a real folder and new does not
    // exist, current goes from /out/a to /out to /out/b, rest is /new and the result is
    // /out/b/new.
    return QDir::cleanPath(current + rest);
}

// A symbolic link held back until the archive is read: where it goes, its target as stored, and
// the entry's name for the skipped list.
struct PendingLink
{
    QString path;
    QString target;
    QString name;
};

// The state of one run. open() must have succeeded before step() or consumed() is called, while
// finish() may also follow a failed open(). Whether m_file is set decides what the next step
// reads.
class Unpacker
{
public:
    // With a folder, only that folder of the archive is unpacked, and it
    // becomes the root every check measures against.
    Unpacker(QString archivePath, const QString &outputFolder, std::optional<QString> folder)
        : m_archivePath(std::move(archivePath))
        , m_root(QDir::cleanPath(folder ? outputFolder + QLatin1Char('/') + *folder : outputFolder))
        , m_folder(std::move(folder))
    {}

    // Opens the archive; false with m_result.error set.
    bool open()
    {
        // The name is joined to the output folder, so an empty name, a dot name or one with a
        // slash would make some other folder the root.
        if (m_folder &&
            (m_folder->isEmpty() || *m_folder == QLatin1String(".") ||
             *m_folder == QLatin1String("..") || m_folder->contains(QLatin1Char('/')))) {
            m_result.error = QStringLiteral("Not a folder name: %1").arg(*m_folder);
            return false;
        }
        // A link standing where the folder goes would take every entry
        // somewhere else.
        if (isLink(m_root)) {
            m_result.error = QStringLiteral("A symbolic link stands where %1 goes").arg(m_root);
            return false;
        }
        if (!QDir().mkpath(m_root)) {
            m_result.error = QStringLiteral("Cannot create folder %1").arg(m_root);
            return false;
        }
        // Taken after mkpath(), since a missing folder has no canonical path. makeLinks() needs
        // this form to compare with targets the file system has resolved.
        m_canonicalRoot = QFileInfo(m_root).canonicalFilePath();
        m_total = QFileInfo(m_archivePath).size();
        m_archive.reset(archive_read_new());
        // Just the gzip filter and the tar format are enabled, so other kinds of archive are not
        // recognised.
        archive_read_support_filter_gzip(m_archive.get());
        archive_read_support_format_tar(m_archive.get());
        if (archive_read_open_filename(m_archive.get(),
                                       QFile::encodeName(m_archivePath).constData(),
                                       kReadBlock) != ARCHIVE_OK) {
            m_result.error = archiveError(QStringLiteral("Cannot open the archive"));
            return false;
        }
        return true;
    }

    // One step: a header or one data block. false once finished or failed.
    bool step() { return m_file ? writeBlock() : nextEntry(); }

    // Index -1 means the last filter, the one that reads the file itself. The count is therefore
    // in compressed bytes and can be set against the file size in m_total.
    qint64 consumed() const { return archive_filter_bytes(m_archive.get(), -1); }
    qint64 total() const { return m_total; }

    // After a failure or abandon() m_done is false, so no links are made and ok stays false. Files
    // unpacked until then remain on disk. ok is worked out after makeLinks() because that can
    // still set an error.
    ExtractResult finish()
    {
        m_file.reset();
        if (m_done) {
            makeLinks();
            m_result.ok = m_result.error.isEmpty();
        }
        return m_result;
    }

    void abandon(const QString &reason)
    {
        m_file.reset();
        m_done = false;
        m_result.error = reason;
    }

private:
    QString archiveError(const QString &what) const
    {
        const char *text = archive_error_string(m_archive.get());
        return text ? what + QStringLiteral(": ") + QString::fromUtf8(text) : what;
    }

    // A skipped entry does not end the run: the callers go on to the next header, and libarchive
    // passes over any data left unread.
    void skip(const QString &name, const char *why)
    {
        qCWarning(lcSession) << "unpacking: skipped" << name << "-" << why;
        m_result.skipped.append(name);
    }

    // Returns false so that a step can end the run with one return statement. The message is built
    // before the call and may therefore still use m_file, which is closed here.
    bool fail(const QString &error)
    {
        m_file.reset();
        m_result.error = error;
        return false;
    }

    bool nextEntry()
    {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(m_archive.get(), &entry);
        if (status == ARCHIVE_EOF) {
            m_done = true;
            return false;
        }
        // libarchive's codes fall with severity, so a value below ARCHIVE_WARN is a failed or
        // fatal read. After a mere warning the entry can still be used.
        if (status < ARCHIVE_WARN)
            return fail(archiveError(QStringLiteral("The archive is damaged")));
        if (status == ARCHIVE_WARN)
            qCInfo(lcSession) << "unpacking:" << archive_error_string(m_archive.get());

        const QString name = entryName(entry);
        // With one folder asked for, its own segment is cut off first, because m_root already ends
        // in it.
        const std::optional<QString> inner = inFolder(name);
        if (!inner) {
            skip(name, "not inside the folder that was asked for");
            return true;
        }
        const std::optional<QString> lexical = TarGzExtractor::targetFor(m_root, *inner);
        if (!lexical) {
            skip(name, "outside the target folder");
            return true;
        }
        const mode_t type = archive_entry_filetype(entry);
        const bool folder = type == AE_IFDIR;
        const QString path = folder ? *lexical : TransferNames::sanitizeFileName(*lexical);
        if (path == m_root)
            return true; // "./": the folder itself
        // The check by text cannot see links that stood in the output folder before this run, so
        // the disk is asked for each entry.
        if (passesThroughLink(m_root, path)) {
            skip(name, "its way passes through a symbolic link");
            return true;
        }

        // A tar hard link is known by its link name and may carry the type of a regular file, so
        // it has to be sorted out before the switch.
        const char *hardRaw = archive_entry_hardlink(entry);
        const char *hardUtf8 = archive_entry_hardlink_utf8(entry);
        if (hardRaw || hardUtf8)
            return makeHardLink(name, path, linkName(hardUtf8, hardRaw));
        switch (type) {
        case AE_IFDIR:
            // passesThroughLink() leaves out the last part, and mkpath() is content with a link to
            // an existing folder, so the place itself is tested here.
            if (isLink(path)) {
                skip(name, "a symbolic link stands where the folder goes");
                return true;
            }
            if (!QDir().mkpath(path))
                return fail(QStringLiteral("Cannot create folder %1").arg(path));
            return true;
        case AE_IFREG:
            return openFile(name, path, archive_entry_perm(entry));
        case AE_IFLNK:
            // The target is stored unchecked; makeLinks() judges it against the files and folders
            // on disk by then.
            m_links.push_back(
                {path, linkName(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry)),
                 name});
            return true;
        default:
            skip(name, "devices, fifos and sockets are not unpacked");
            return true;
        }
    }

    bool openFile(const QString &name, const QString &path, mode_t permissions)
    {
        // An archive may name a file without an entry for its folder, so the parents are made
        // here. An older file at the same path is replaced.
        if (!QDir().mkpath(QFileInfo(path).path()) || !clearForNewEntry(path))
            return fail(QStringLiteral("Cannot create file %1").arg(path));
        auto file = std::make_unique<QFile>(path);
#ifdef Q_OS_UNIX
        // Keeps the nine permission bits and adds reading and writing for the owner: 04755 becomes
        // 0755, and 0444 becomes 0644.
        const mode_t mode = (permissions & 0777) | 0600;
        // O_EXCL makes this fail if something has appeared at path since clearForNewEntry(), so
        // the data goes into a file created here and not through a link.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 || !file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            return fail(QStringLiteral("Cannot create file %1").arg(path));
        }
        ::fchmod(fd, mode); // the umask narrowed it
#else
        Q_UNUSED(permissions);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("Cannot create file %1").arg(path));
#endif
        Q_UNUSED(name);
        // From now on step() goes to writeBlock() until the file's data ends.
        m_file = std::move(file);
        return true;
    }

    bool writeBlock()
    {
        const void *buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // The block stays in libarchive's memory, so it is written out before the next read. A
        // file without data reports ARCHIVE_EOF at once and is still created and counted.
        const int status = archive_read_data_block(m_archive.get(), &buffer, &size, &offset);
        if (status == ARCHIVE_EOF) {
            // A sparse file may end in a hole.
            const bool ok = m_file->resize(std::max<qint64>(m_file->size(), m_file->pos()));
            const QString path = m_file->fileName();
            m_file->close();
            // Asked after close(), because closing flushes the buffered bytes and a full disk may
            // show only then. path was copied earlier since m_file is gone when the message is
            // built.
            const bool written = ok && m_file->error() == QFileDevice::NoError;
            m_file.reset();
            if (!written)
                return fail(QStringLiteral("Cannot write file %1").arg(path));
            ++m_result.written;
            return true;
        }
        if (status < ARCHIVE_WARN)
            return fail(archiveError(QStringLiteral("The archive is damaged")));
        // In a sparse file a block may start beyond the end of the one before: with 4096 bytes
        // written and an offset of 8192, the seek leaves a gap of 4096 bytes.
        if (offset != m_file->pos() && !m_file->seek(offset))
            return fail(QStringLiteral("Cannot write file %1").arg(m_file->fileName()));
        if (m_file->write(static_cast<const char *>(buffer), qint64(size)) != qint64(size))
            return fail(QStringLiteral("Cannot write file %1").arg(m_file->fileName()));
        return true;
    }

    // The entry's name relative to the root: as it stands when the whole
    // archive is unpacked; without the folder's own segment when one folder
    // is, and nothing for a name outside that folder ("app2/x" is not inside
    // "app").
    std::optional<QString> inFolder(const QString &name) const
    {
        if (!m_folder)
            return name;
        // Cleaning comes before comparing: with the folder app, "./app/x" gives "x" and "app/"
        // gives ".", while "app/../y" becomes "y" and is refused.
        const QString relative = QDir::cleanPath(QDir::fromNativeSeparators(name));
        if (relative == *m_folder)
            return QStringLiteral(".");
        const QString prefix = *m_folder + QLatin1Char('/');
        if (!relative.startsWith(prefix) || relative.size() == prefix.size())
            return std::nullopt;
        return relative.mid(prefix.size());
    }

    bool makeHardLink(const QString &name, const QString &path, const QString &targetName)
    {
        // A hard link names its target from the top of the archive, as an entry does, so the
        // target goes through the same two steps as an entry's name.
        const std::optional<QString> inner = inFolder(targetName);
        const std::optional<QString> target =
            inner ? TarGzExtractor::targetFor(m_root, *inner) : std::nullopt;
        const QFileInfo info(target ? *target : QString());
        // The missing target is tested first, as the later tests read *target. A link to its own
        // path must be refused because clearForNewEntry() would delete the very file it needs. The
        // target has to be on disk already.
        if (!target || *target == path || passesThroughLink(m_root, *target) || info.isSymLink() ||
            !info.isFile()) {
            skip(name, "a hard link to something other than a file of this archive");
            return true;
        }
        if (!QDir().mkpath(QFileInfo(path).path()) || !clearForNewEntry(path))
            return fail(QStringLiteral("Cannot create file %1").arg(path));
#ifdef Q_OS_UNIX
        if (::link(QFile::encodeName(*target).constData(), QFile::encodeName(path).constData()) !=
            0)
            return fail(QStringLiteral("Cannot create file %1").arg(path));
#else
        if (!QFile::copy(*target, path))
            return fail(QStringLiteral("Cannot create file %1").arg(path));
#endif
        ++m_result.written;
        return true;
    }

    void makeLinks()
    {
        // Links are made in archive order, and the checks on disk see the links this loop has
        // already made.
        for (const PendingLink &link : m_links) {
            if (link.target.isEmpty() || QDir::isAbsolutePath(link.target) ||
                link.target.startsWith(QLatin1Char('\\'))) {
                skip(link.name, "a symbolic link with an absolute target");
                continue;
            }
            // The target is joined to the link's own folder, from which it counts: for /out/a/l
            // the target ../../etc means /etc.
            if (!TransferNames::isInside(m_root, QFileInfo(link.path).path() + QLatin1Char('/') +
                                                     link.target)) {
                skip(link.name, "a symbolic link pointing outside the target folder");
                continue;
            }
            // nextEntry() has asked this before, but a link made earlier in this loop may now
            // stand on the way.
            if (!QDir().mkpath(QFileInfo(link.path).path()) ||
                passesThroughLink(m_root, link.path)) {
                skip(link.name, "its way passes through a symbolic link");
                continue;
            }
            const std::optional<QString> lands = resolveLinkTarget(link.path, link.target);
            // lands is a resolved path and needs the resolved root: where /tmp is a link to
            // /private/tmp, comparing with a root under /tmp would refuse good links.
            if (!lands || !TransferNames::isInside(m_canonicalRoot, *lands)) {
                skip(link.name, "a symbolic link pointing outside the target folder");
                continue;
            }
            if (!clearForNewEntry(link.path)) {
                skip(link.name, "a folder stands where the link goes");
                continue;
            }
#ifdef Q_OS_UNIX
            if (::symlink(QFile::encodeName(link.target).constData(),
                          QFile::encodeName(link.path).constData()) != 0) {
                // Unlike the refusals above, a failed call makes the whole run fail, and the links
                // still queued are not made.
                m_result.error = QStringLiteral("Cannot create link %1").arg(link.path);
                return;
            }
            ++m_result.written;
#else
            skip(link.name, "symbolic links are not made on this system");
#endif
        }
    }

    QString m_archivePath;
    // Cleaned path that the paths of all unpacked entries are built on; with m_folder set it
    // already includes that folder.
    QString m_root;
    std::optional<QString> m_folder; // none when the whole archive is unpacked
    QString m_canonicalRoot;
    qint64 m_total = 0;
    std::unique_ptr<archive, ArchiveFree> m_archive;
    // Set while the blocks of one file are being read, empty between entries.
    std::unique_ptr<QFile> m_file;
    std::vector<PendingLink> m_links;
    ExtractResult m_result;
    // Set when libarchive reports the end of the archive; finish() makes no links without it.
    bool m_done = false;
};

} // namespace

void TarGzExtractor::setSliceBudget(std::chrono::milliseconds budget)
{
    sliceBudget() = budget;
}

std::optional<QString> TarGzExtractor::targetFor(const QString &root, const QString &name)
{
    // A leading backslash here and a drive letter below are refused on every system, since
    // isAbsolutePath() goes by the rules of the local one.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        QDir::isAbsolutePath(name))
        return std::nullopt;
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
        return std::nullopt; // a drive letter
    // Inner dots are folded first: "a/../b" becomes "b" and passes, while "a/../../b" becomes
    // "../b" and is refused.
    const QString relative = QDir::cleanPath(QDir::fromNativeSeparators(name));
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")))
        return std::nullopt;
    const QString base = QDir::cleanPath(root);
    if (relative == QLatin1String("."))
        return base;
    const QString target = QDir::cleanPath(base + QLatin1Char('/') + relative);
    if (!TransferNames::isInside(base, target))
        return std::nullopt;
    return target;
}

QCoro::Task<ExtractResult> TarGzExtractor::extract(QString archivePath, QString outputFolder,
                                                   Progress progress, QPointer<QObject> owner)
{
    co_return co_await unpack(std::move(archivePath), std::move(outputFolder), std::nullopt,
                              std::move(progress), std::move(owner));
}

QCoro::Task<ExtractResult> TarGzExtractor::extractFolder(QString archivePath, QString outputFolder,
                                                         QString folder, Progress progress,
                                                         QPointer<QObject> owner)
{
    co_return co_await unpack(std::move(archivePath), std::move(outputFolder), std::move(folder),
                              std::move(progress), std::move(owner));
}

// The parameters are taken by value because the coroutine goes on after the caller's own arguments
// may be gone.
QCoro::Task<ExtractResult> TarGzExtractor::unpack(QString archivePath, QString outputFolder,
                                                  std::optional<QString> folder, Progress progress,
                                                  QPointer<QObject> owner)
{
    // Noted before the first wait, since a QPointer that was never set and one whose object is
    // gone both read as null later.
    const bool owned = !owner.isNull();
    Unpacker unpacker(std::move(archivePath), outputFolder, std::move(folder));
    if (!unpacker.open())
        co_return unpacker.finish();
    QElapsedTimer slice;
    slice.start();
    while (unpacker.step()) {
        // A step is not interrupted, so a slice can run over the budget by the length of its last
        // step.
        if (slice.elapsed() < sliceBudget().count())
            continue;
        if (progress)
            progress(unpacker.consumed(), unpacker.total());
        // Pending events run during this wait and may delete the owner, which is why it is tested
        // straight afterwards.
        co_await QCoro::sleepFor(0ms);
        if (owned && !owner) {
            unpacker.abandon(QStringLiteral("Unpacking was cancelled"));
            co_return unpacker.finish();
        }
        slice.restart();
    }
    ExtractResult result = unpacker.finish();
    // A run can end in the middle of a slice, or within its first one, so the full count is
    // reported once more on success.
    if (progress && result.ok)
        progress(unpacker.total(), unpacker.total());
    co_return result;
}
