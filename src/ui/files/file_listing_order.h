#pragma once

#include "ui/files/file_model.h"

#include <QList>
#include <QStringView>

struct SftpDirEntry;

// The order of a listing: folders before everything else; within each,
// names not starting with "." before dot-names; then the names naturally:
// runs of digits by their value (f2 before f10), everything else by code
// point (so "B" before "a", and a character beyond the BMP after U+FFFF).
class FileListingOrder
{
public:
    static bool lessThan(const SftpDirEntry &a, const SftpDirEntry &b);
    // <0, 0, >0 as a's code points compare to b's.
    static int compareCodePoints(QStringView a, QStringView b);
    // The same with runs of ASCII digits compared by value.
    static int compareNatural(QStringView a, QStringView b);
    // The rows of a listing in this order, without "." and "..".
    static QList<FileModel> sortedRows(QList<SftpDirEntry> entries);
};
