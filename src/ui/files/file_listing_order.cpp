/*
 * Sorts raw SFTP entries and converts them into rows. sortedRows() filters, sorts with lessThan()
 * and builds each FileModel; lessThan() falls back on compareCodePoints() when type and leading
 * dot agree.
 */
#include "ui/files/file_listing_order.h"

#include "ssh/sftp_dir_entry.h"

#include <algorithm>

namespace {

// The code point at i, and how many UTF-16 units it takes. A lone surrogate
// stands for itself.
char32_t codePointAt(QStringView text, qsizetype i, qsizetype *units)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *units = 1;
    return c.unicode();
}

} // namespace

// U+1F600 starts with the unit D83D, which is below FFFD, yet as a code point it is above U+FFFD,
// so it sorts after it here.
int FileListingOrder::compareCodePoints(QStringView a, QStringView b)
{
    // QString's own operator< compares UTF-16 units, which puts a surrogate
    // pair (U+10000 and up) before U+E000..U+FFFF.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        qsizetype left = 0;
        qsizetype right = 0;
        const char32_t l = codePointAt(a, i, &left);
        const char32_t r = codePointAt(b, j, &right);
        if (l != r)
            return l < r ? -1 : 1;
        i += left;
        j += right;
    }
    // All compared code points were equal, so the longer text is the greater: "ab" comes before
    // "abc".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool FileListingOrder::lessThan(const SftpDirEntry &a, const SftpDirEntry &b)
{
    const bool aFolder = a.isDirectory();
    const bool bFolder = b.isDirectory();
    // Type outranks the dot, which outranks the name: the folders "src" and ".git" come first, in
    // that order, then the files "a.txt" and ".bashrc".
    if (aFolder != bFolder)
        return aFolder;
    const bool aHidden = a.name.startsWith(QLatin1Char('.'));
    const bool bHidden = b.name.startsWith(QLatin1Char('.'));
    if (aHidden != bHidden)
        return bHidden;
    return compareCodePoints(a.name, b.name) < 0;
}

QList<FileModel> FileListingOrder::sortedRows(QList<SftpDirEntry> entries)
{
    entries.removeIf([](const SftpDirEntry &entry) {
        return entry.name == QLatin1String(".") || entry.name == QLatin1String("..");
    });
    // std::sort needs a strict ordering, so lessThan() has to stay false for two equal entries.
    std::sort(entries.begin(), entries.end(), &FileListingOrder::lessThan);
    QList<FileModel> rows;
    rows.reserve(entries.size());
    for (const SftpDirEntry &entry : std::as_const(entries))
        rows.append(FileModel::fromEntry(entry));
    return rows;
}
