/*
 * Tests the path a remote folder listing takes to the screen: server entries are sorted into rows,
 * the rows go into a list model, and a view with its delegate lays them out. Shorthand strings
 * build the fake entries, so no connection is needed. Sorting, icon choice, path handling and text
 * formatting are checked against tables of inputs and expected results, while larger cases feed
 * sorted rows into a model or a shown view. The cases share no state, since they build their own
 * entries, models and views.
 */
#include "ssh/sftp_dir_entry.h"
#include "ui/files/file_item_delegate.h"
#include "ui/files/file_list_model.h"
#include "ui/files/file_list_view.h"
#include "ui/files/file_listing_order.h"
#include "ui/files/file_model.h"
#include "ui/files/remote_path.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QTest>

namespace {

// One listed entry as the server describes it: "d" folder, "l" symbolic
// link, "-" regular file; "!" an entry without permissions (some servers).
SftpDirEntry entry(const QString &typeAndName)
{
    // The string must not be empty, since its first character is read as the type. The rest is the
    // name, dots included: "d.." is a folder named ".." and "-.bashrc" a hidden file.
    SftpDirEntry e;
    e.name = typeAndName.mid(1);
    const QChar type = typeAndName.at(0);
    if (type != QLatin1Char('!')) {
        // Marks the permissions field as filled in. For "!" both the flag and the mode keep their
        // defaults, which is how a row without permissions is made.
        e.attributes.flags = SftpAttributes::Permissions;
        // The high octal digits hold the file type: 0040000 folder, 0120000 link, 0100000 regular
        // file. A type character other than "d" or "l" ends up as a regular file.
        e.attributes.permissions = type == QLatin1Char('d')   ? 0040755
                                   : type == QLatin1Char('l') ? 0120777
                                                              : 0100644;
    }
    return e;
}

// Reduces rows to their names, so that a failed comparison of two lists points at the first name
// out of place.
QStringList namesOf(const QList<FileModel> &rows)
{
    QStringList names;
    for (const FileModel &row : rows)
        names << row.name;
    return names;
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table, and the slot
// without that ending then runs once per table row. Renaming one of a pair without the other
// leaves QFETCH with no data.
class TestFileListModel : public QObject
{
    Q_OBJECT
private slots:
    void listingOrder_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("expected");
        // Shows the four groups in order: folders (b), hidden folders (.cache), files (A.txt,
        // a.sh), hidden files (.bashrc). Names are compared only within a group, so .bashrc comes
        // last although "." sorts before letters.
        QTest::newRow("home folder") << QStringList{"-A.txt", "d.cache", "-.bashrc", "db", "-a.sh"}
                                     << QStringList{"b", ".cache", "A.txt", "a.sh", ".bashrc"};
        QTest::newRow("upper case before lower case")
            << QStringList{"-b", "-a", "-B", "-A"} << QStringList{"A", "B", "a", "b"};
        QTest::newRow("folders first even when hidden")
            << QStringList{"-a", "d.z", "dz"} << QStringList{"z", ".z", "a"};
        // These two are entries for the folder itself and its parent, not contents, so the result
        // has two rows fewer than the input.
        QTest::newRow("dot and dot-dot dropped")
            << QStringList{"d..", "d.", "dx", "-y"} << QStringList{"x", "y"};
        // The link's mode has the link type bits, not the folder ones, so it sorts among the files
        // whatever it points to.
        QTest::newRow("link to a folder is a file")
            << QStringList{"-a", "llink", "dz"} << QStringList{"z", "a", "link"};
        // Without a mode there is no type to read, so "m" lands after the folder "n" although its
        // name sorts earlier.
        QTest::newRow("no permissions is a file")
            << QStringList{"!m", "dn"} << QStringList{"n", "m"};
        // U+FF01 (one UTF-16 unit) sorts before U+1F600 (a surrogate pair) by
        // code point, the other way round by UTF-16 unit.
        QTest::newRow("code points, not UTF-16 units")
            << QStringList{QStringLiteral("-") + QString::fromUcs4(U"\U0001F600"),
                           QStringLiteral("-") + QChar(0xFF01)}
            << QStringList{QString(QChar(0xFF01)), QString::fromUcs4(U"\U0001F600")};
        // "a" ends first and so leads; then "." (0x2E) sorts before "b" (0x62), which puts "a.b"
        // ahead of "ab".
        QTest::newRow("prefix first")
            << QStringList{"-ab", "-a", "-a.b"} << QStringList{"a", "a.b", "ab"};
        // A run of digits is compared as one number: f2 comes before f10 because 2 < 10, while
        // plain text order would put f10 first.
        QTest::newRow("numbers by value") << QStringList{"-f10", "-f2", "-f101", "-f1", "-f100"}
                                          << QStringList{"f1", "f2", "f10", "f100", "f101"};
        QTest::newRow("numbers by value, folders too")
            << QStringList{"dv10", "dv9", "-v1"} << QStringList{"v9", "v10", "v1"};
        // 1, 001 and 01 have the same value, so the text decides: "0" sorts before "1", giving
        // a001, a01, a1. The tie-break keeps the order independent of the input order.
        QTest::newRow("leading zeros: equal values by code point")
            << QStringList{"-a1", "-a001", "-a01", "-a2"} << QStringList{"a001", "a01", "a1", "a2"};
        // The first number decides 9 before 10. Between the two names with 9, the digit "1" sorts
        // before the letter "g".
        QTest::newRow("number runs inside names")
            << QStringList{"-log.10.gz", "-log.9.gz", "-log.9.1"}
            << QStringList{"log.9.1", "log.9.gz", "log.10.gz"};
        // 文 is U+6587 and 目 is U+76EE, so 文件 comes first. A locale-aware order by pinyin would
        // swap them (mulu before wenjian).
        QTest::newRow("Chinese names by code point")
            << QStringList{"-文件", "-目录", "-Zeta"} << QStringList{"Zeta", "文件", "目录"};
    }

    void listingOrder()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, expected);
        QList<SftpDirEntry> listed;
        for (const QString &e : entries)
            listed << entry(e);
        QCOMPARE(namesOf(FileListingOrder::sortedRows(listed)), expected);
        // The same order whatever order the server sent.
        std::reverse(listed.begin(), listed.end());
        // Reversing also swaps names that compare as nearly equal, such as a1 and a01, so a tie
        // left to the input order would show up here.
        QCOMPARE(namesOf(FileListingOrder::sortedRows(listed)), expected);
    }

    void iconRule_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("icon");
        using I = FileModel::Icon;
        QTest::newRow("folder") << "dsrc" << int(I::Folder);
        QTest::newRow("folder named like a picture") << "dshots.png" << int(I::Folder);
        QTest::newRow("picture") << "-a.png" << int(I::Picture);
        QTest::newRow("log") << "-app.log" << int(I::TextSnippet);
        // The icon depends on the text between the first dot and the next one: "app.log.1" yields
        // "log", and the trailing "1" plays no part.
        QTest::newRow("rotated log") << "-app.log.1" << int(I::TextSnippet);
        QTest::newRow("jar") << "-app.jar" << int(I::CoffeeCup);
        QTest::newRow("shell script") << "-run.sh" << int(I::Code);
        // The extension only has to begin with a known one: "shtml" begins with "sh", so it gets
        // the script icon and not the web page icon.
        QTest::newRow("prefix test: shtml is code") << "-x.shtml" << int(I::Code);
        QTest::newRow("html") << "-index.html" << int(I::WebPage);
        QTest::newRow("htm is plain") << "-index.htm" << int(I::PlainFile);
        // The text after the first dot is "tar", so the "gz" that follows is not looked at.
        QTest::newRow("tar.gz counts as tar") << "-a.tar.gz" << int(I::PlainFile);
        QTest::newRow("no dot") << "-pngfile" << int(I::PlainFile);
        QTest::newRow("dot-name: after the first dot") << "-.logrc" << int(I::TextSnippet);
        // The part between the first two dots is empty and matches nothing; the later "png" is not
        // tried.
        QTest::newRow("empty between two dots") << "-a..png" << int(I::PlainFile);
        QTest::newRow("case matters") << "-a.PNG" << int(I::PlainFile);
        QTest::newRow("link to a folder") << "lwww" << int(I::PlainFile);
        QTest::newRow("link to a script") << "lrun.sh" << int(I::Code);
    }

    void iconRule()
    {
        QFETCH(QString, entry);
        QFETCH(int, icon);
        // The fetched local variable hides the helper of the same name, so the :: prefix is needed
        // to reach the function.
        const FileModel row = FileModel::fromEntry(::entry(entry));
        QCOMPARE(int(row.icon), icon);
        QCOMPARE(row.isFolder(), icon == int(FileModel::Icon::Folder));
        // Checks both directions: a folder row has the same colour as a reference folder, and a
        // row that is not a folder has a different one.
        QCOMPARE(row.iconColor() == FileModel::fromEntry(::entry("dx")).iconColor(),
                 row.isFolder());
    }

    void remotePaths_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("joined");
        QTest::addColumn<QString>("parentOfDir");
        QTest::newRow("root") << "/"
                              << "etc"
                              << "/etc"
                              << "/";
        QTest::newRow("one level") << "/home"
                                   << "a b"
                                   << "/home/a b"
                                   << "/";
        QTest::newRow("two levels") << "/var/log"
                                    << "syslog"
                                    << "/var/log/syslog"
                                    << "/var";
        // The trailing slash must neither be doubled when joining nor count as a level of its own:
        // the parent of "/var/log/" is "/var", not "/var/log".
        QTest::newRow("trailing slash") << "/var/log/"
                                        << "x"
                                        << "/var/log/x"
                                        << "/var";
    }

    void remotePaths()
    {
        QFETCH(QString, dir);
        QFETCH(QString, name);
        QFETCH(QString, joined);
        QFETCH(QString, parentOfDir);
        QCOMPARE(RemotePath::join(dir, name), joined);
        QCOMPARE(RemotePath::parent(dir), parentOfDir);
        // Taking the parent undoes the join, except that a trailing slash is lost: "/var/log/"
        // comes back as "/var/log". The size check keeps the root "/" from being chopped to an
        // empty string.
        QCOMPARE(RemotePath::parent(joined),
                 dir.size() > 1 && dir.endsWith('/') ? dir.chopped(1) : dir);
    }

    void tenThousandEntries()
    {
        QList<SftpDirEntry> listed;
        // The numbers run down from 9999 to 0, so the input arrives in reverse. Padding to five
        // digits makes text order and number order agree, which the plain string comparison
        // further down relies on.
        for (int i = 0; i < 10000; ++i)
            listed << entry((i % 10 == 0 ? QStringLiteral("d") : QStringLiteral("-")) +
                            (i % 7 == 0 ? QStringLiteral(".") : QString()) +
                            QStringLiteral("entry-%1.log").arg(9999 - i, 5, 10, QLatin1Char('0')));
        FileListModel model;
        // Attached before the rows are set, so that it also watches the change from empty to
        // filled; its findings count as test failures.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setFiles(FileListingOrder::sortedRows(listed));
        QCOMPARE(model.rowCount(), 10000);
        // 1,000 folders, of which 143 hidden (i % 70 == 0), then files.
        QCOMPARE(model.data(model.index(0, 0), FileListModel::IsFolderRole).toBool(), true);
        QCOMPARE(model.data(model.index(999, 0), FileListModel::IsFolderRole).toBool(), true);
        QCOMPARE(model.data(model.index(1000, 0), FileListModel::IsFolderRole).toBool(), false);
        // 1,000 folders less 143 hidden ones leave 857 visible, in rows 0 to 856. Row 857 is
        // therefore the first hidden folder.
        QVERIFY(!model.data(model.index(856, 0)).toString().startsWith('.'));
        QVERIFY(model.data(model.index(857, 0)).toString().startsWith('.'));
        // Number 0 comes from i = 9999, which is divisible by neither 10 nor 7, so it is a visible
        // file and the first one after the folders.
        QCOMPARE(model.data(model.index(1000, 0)).toString(), QStringLiteral("entry-00000.log"));
        QCOMPARE(model.data(model.index(1000, 0), FileListModel::IconNameRole).toString(),
                 QStringLiteral("text_snippet"));
        QCOMPARE(model.data(model.index(9999, 0)).toString().front(), QLatin1Char('.'));
        for (int row = 1; row < model.rowCount(); ++row) {
            const FileModel &a = model.files().at(row - 1);
            const FileModel &b = model.files().at(row);
            // Comparing bools with > and < ranks folders before files and visible names before
            // hidden ones. The final name test is strict, so two equal neighbours would fail as
            // well.
            QVERIFY2(a.isFolder() > b.isFolder() ||
                         (a.isFolder() == b.isFolder() &&
                          (a.name.startsWith('.') < b.name.startsWith('.') ||
                           (a.name.startsWith('.') == b.name.startsWith('.') && a.name < b.name))),
                     qPrintable(a.name + " / " + b.name));
        }
        QCOMPARE(model.rowOf(QStringLiteral("entry-00000.log")), 1000);
        QCOMPARE(model.rowOf(QStringLiteral("missing")), -1);
    }

    void permissionText_data()
    {
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<QString>("expected");
        // The u suffix matters: the type of a value must match its column, here quint32.
        QTest::newRow("folder 755") << 0040755u << "drwxr-xr-x";
        QTest::newRow("file 644") << 0100644u << "-rw-r--r--";
        QTest::newRow("link") << 0120777u << "lrwxrwxrwx";
        QTest::newRow("nothing") << 0100000u << "----------";
        QTest::newRow("setuid with x") << 0104755u << "-rwsr-xr-x";
        // A special bit takes the place of the x: lower case when x is set too, upper case when it
        // is not. Here the group has read only, so its three characters are "r-S".
        QTest::newRow("setgid without x") << 0102644u << "-rw-r-Sr--";
        QTest::newRow("sticky folder") << 0041777u << "drwxrwxrwt";
        QTest::newRow("sticky without x") << 0041776u << "drwxrwxrwT";
        QTest::newRow("fifo") << 0010600u << "prw-------";
    }

    void permissionText()
    {
        QFETCH(quint32, mode);
        QFETCH(QString, expected);
        QCOMPARE(FileModel::permissionText(mode), expected);
    }

    void sizeText_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        // -1 stands for a size that is not known and gives empty text, unlike a real size of 0.
        QTest::newRow("unknown") << qint64(-1) << "";
        QTest::newRow("empty") << qint64(0) << "0 B";
        QTest::newRow("bytes") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
        QTest::newRow("a KB and a half") << qint64(1536) << "1.5 KB";
        // One decimal is shown for the small values (1.5 KB), none for 120 KB.
        QTest::newRow("over ten KB") << qint64(120 * 1024) << "120 KB";
        QTest::newRow("MB") << qint64(5) * 1024 * 1024 << "5.0 MB";
        // The cast comes first so that the product is computed in 64 bits; 3 * 1024 * 1024 * 1024
        // does not fit a 32-bit int.
        QTest::newRow("GB") << qint64(3) * 1024 * 1024 * 1024 << "3.0 GB";
    }

    void sizeText()
    {
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        QCOMPARE(FileModel::sizeText(size), expected);
    }

    void columnsFromTheListing()
    {
        SftpDirEntry file = entry(QStringLiteral("-notes.txt"));
        // Uses |= to keep the permissions flag that the helper has already set.
        file.attributes.flags |= SftpAttributes::Size | SftpAttributes::AccessModTime;
        file.attributes.size = 2048;
        // Built from local time, so the expected "05:06" does not depend on the time zone of the
        // machine. The 7 seconds do not appear in the text.
        file.attributes.mtime =
            quint32(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)).toSecsSinceEpoch());
        SftpDirEntry folder = entry(QStringLiteral("dsrc"));
        folder.attributes.flags |= SftpAttributes::Size;
        folder.attributes.size = 4096;
        const SftpDirEntry bare = entry(QStringLiteral("!bare"));
        FileListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Sorting puts the folder "src" in row 0, then "bare" and "notes.txt" in rows 1 and 2; the
        // checks below count on these positions.
        model.setFiles(FileListingOrder::sortedRows({file, folder, bare}));
        const auto text = [&model](int row, int role) {
            return model.data(model.index(row, 0), role).toString();
        };
        QCOMPARE(text(0, Qt::DisplayRole), QStringLiteral("src"));
        // A folder's size is its directory block, not what it holds: none.
        QCOMPARE(text(0, FileListModel::SizeTextRole), QString());
        QCOMPARE(text(0, FileListModel::PermissionsTextRole), QStringLiteral("drwxr-xr-x"));
        QCOMPARE(text(1, Qt::DisplayRole), QStringLiteral("bare"));
        QCOMPARE(text(1, FileListModel::SizeTextRole), QString());
        QCOMPARE(text(1, FileListModel::ModifiedTextRole), QString());
        QCOMPARE(text(1, FileListModel::PermissionsTextRole), QString());
        QCOMPARE(text(2, FileListModel::SizeTextRole), QStringLiteral("2.0 KB"));
        QCOMPARE(text(2, FileListModel::ModifiedTextRole), QStringLiteral("2026-03-04 05:06"));
        QCOMPARE(text(2, FileListModel::PermissionsTextRole), QStringLiteral("-rw-r--r--"));
        QCOMPARE(model.files().at(2).size, 2048);
        QVERIFY(model.flags(model.index(2, 0)) & Qt::ItemIsDragEnabled);
        // The invalid index stands for the list as a whole, so a drop that hits no row is accepted
        // too.
        QVERIFY(model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    }

    void narrowRowsShowNameAndSizeOnly_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("side panel") << 300 << false;
        // Tests both sides of the limit: wideFrom itself already counts as wide, one pixel less
        // does not.
        QTest::newRow("just too narrow") << FileItemDelegate::wideFrom - 1 << false;
        QTest::newRow("wide") << FileItemDelegate::wideFrom << true;
        QTest::newRow("very wide") << 1200 << true;
    }

    void narrowRowsShowNameAndSizeOnly()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        const QRect row(0, 0, width, FileItemDelegate::rowHeight);
        using Column = FileItemDelegate::Column;
        const QRect size = FileItemDelegate::columnRect(row, Column::Size);
        const QRect modified = FileItemDelegate::columnRect(row, Column::Modified);
        const QRect permissions = FileItemDelegate::columnRect(row, Column::Permissions);
        const QRect menu = FileItemDelegate::menuButtonRect(row);
        QVERIFY(!size.isEmpty());
        QCOMPARE(!modified.isEmpty(), wide);
        QCOMPARE(!permissions.isEmpty(), wide);
        // Left to right: size, time, permissions, menu button, never overlapping.
        if (wide) {
            // right() is the last pixel inside a QRect, so columns that touch without sharing a
            // pixel still pass.
            QVERIFY(size.right() < modified.left());
            QVERIFY(modified.right() < permissions.left());
            QVERIFY(permissions.right() < menu.left());
        } else {
            QVERIFY(size.right() < menu.left());
        }
        // The name keeps more than half of a narrow row.
        if (!wide)
            QVERIFY(size.left() > width / 2);
    }

    void tenThousandRowsBuildNoWidgets()
    {
        FileListModel model;
        FileListView view(&model);
        view.resize(300, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Counted once the window is exposed, so that widgets the view creates for itself while
        // being shown are not taken for row widgets.
        const qsizetype widgetsBefore = view.findChildren<QWidget *>().size();
        QList<SftpDirEntry> listed;
        for (int i = 0; i < 10000; ++i)
            listed << entry(QStringLiteral("-file-%1").arg(i));
        model.setFiles(FileListingOrder::sortedRows(listed));
        view.scrollToBottom();
        // Lets the event loop run, so that pending layout and painting happen before the widgets
        // are counted again.
        QTest::qWait(50);
        QCOMPARE(view.findChildren<QWidget *>().size(), widgetsBefore);
        // The view lays rows out from the one uniform height.
        QCOMPARE(view.visualRect(model.index(9999, 0)).height(), FileItemDelegate::rowHeight);
        // Maps row to rectangle and back to row. This works for the last row because the view was
        // scrolled to the bottom; indexAt finds only what lies at a point in the viewport.
        QCOMPARE(view.indexAt(view.visualRect(model.index(9999, 0)).center()).row(), 9999);
    }
};

// Supplies main() with the application object that the view test needs. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestFileListModel)
#include "tst_file_list_model.moc"
