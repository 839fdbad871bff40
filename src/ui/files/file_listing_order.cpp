/*
 * Sorts the entries of a remote folder and turns them into rows for the list. sortedRows drops the
 * two dot entries, sorts with lessThan and converts the result; lessThan settles folders and
 * dot-names first and leaves the rest to compareNatural. That one falls back on compareCodePoints
 * both for the digits of equally long numbers and for names that are equal by value.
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
    // The bound is tested before the next unit is read, so a high surrogate at the very end is
    // returned alone. The units D83D DE00 give U+1F600 and count as 2.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *units = 1;
    return c.unicode();
}

} // namespace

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
    // When one text is the beginning of the other, the shorter comes first: "ab" before "abc".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

int FileListingOrder::compareNatural(QStringView a, QStringView b)
{
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            // Runs of digits count by their value: f2 before f10.
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && isDigit(a.at(endA)))
                ++endA;
            while (endB < b.size() && isDigit(b.at(endB)))
                ++endB;
            qsizetype startA = i;
            qsizetype startB = j;
            // Leading zeros do not count, but the last digit always stays, so "000" is compared as
            // "0".
            while (startA + 1 < endA && a.at(startA) == QLatin1Char('0'))
                ++startA;
            while (startB + 1 < endB && b.at(startB) == QLatin1Char('0'))
                ++startB;
            const qsizetype lengthA = endA - startA;
            const qsizetype lengthB = endB - startB;
            // Without leading zeros the longer run is the larger number: for f2 and f10 the
            // lengths are 1 and 2, so f2 comes first. No run is converted to an integer, so even a
            // very long one cannot overflow.
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            const int digits =
                compareCodePoints(a.sliced(startA, lengthA), b.sliced(startB, lengthB));
            if (digits != 0)
                return digits;
            // The two positions can drift apart here: after the digits of "a01b" and "a1c" they
            // are 3 and 2, and the comparison goes on with "b" against "c".
            i = endA;
            j = endB;
            continue;
        }
        qsizetype left = 0;
        qsizetype right = 0;
        const char32_t l = codePointAt(a, i, &left);
        const char32_t r = codePointAt(b, j, &right);
        if (l != r)
            return l < r ? -1 : 1;
        i += left;
        j += right;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    // Equal by value ("a01", "a1"): the code points decide, so the order is total.
    return compareCodePoints(a, b);
}

bool FileListingOrder::lessThan(const SftpDirEntry &a, const SftpDirEntry &b)
{
    const bool aFolder = a.isDirectory();
    const bool bFolder = b.isDirectory();
    // Each test decides only when the two entries differ in it. Equal entries end in false both
    // ways round, as std::sort requires.
    if (aFolder != bFolder)
        return aFolder;
    const bool aHidden = a.name.startsWith(QLatin1Char('.'));
    const bool bHidden = b.name.startsWith(QLatin1Char('.'));
    if (aHidden != bHidden)
        return bHidden;
    return compareNatural(a.name, b.name) < 0;
}

QList<FileModel> FileListingOrder::sortedRows(QList<SftpDirEntry> entries)
{
    // Only these two exact names go; other dot-names such as ".config" stay in the listing. The
    // list was passed by value, so the removal and the sort leave the caller's entries as they
    // were.
    entries.removeIf([](const SftpDirEntry &entry) {
        return entry.name == QLatin1String(".") || entry.name == QLatin1String("..");
    });
    std::sort(entries.begin(), entries.end(), &FileListingOrder::lessThan);
    QList<FileModel> rows;
    rows.reserve(entries.size());
    for (const SftpDirEntry &entry : std::as_const(entries))
        rows.append(FileModel::fromEntry(entry));
    return rows;
}
