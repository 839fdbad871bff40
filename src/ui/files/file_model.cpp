/*
 * Turns one SFTP directory entry into a row of the file browser and formats its mode, size and
 * icon for display. fromEntry copies the attributes the server sent and settles the icon, and the
 * folder test and the icon's colour later read nothing but that icon. The text and icon helpers
 * are static and work on plain values, so they need no row.
 */
#include "ui/files/file_model.h"

#include "ssh/sftp_dir_entry.h"

FileModel FileModel::fromEntry(const SftpDirEntry &entry)
{
    FileModel row;
    row.name = entry.name;
    // The entry's type wins over its name: a folder called "x.png" is a Folder and never reaches
    // iconForName.
    row.icon = entry.isDirectory() ? Icon::Folder : iconForName(entry.name);
    const SftpAttributes &attributes = entry.attributes;
    if (attributes.hasSize())
        row.size = qint64(attributes.size);
    if (attributes.flags & SftpAttributes::AccessModTime)
        row.modified = attributes.mtime;
    row.hasMode = attributes.hasPermissions();
    // Copied even when the server sent no permissions, so hasMode must be asked first: a mode of 0
    // alone does not tell "none sent" from "no rights".
    row.mode = attributes.permissions;
    return row;
}

QString FileModel::permissionText(quint32 mode)
{
    QString text(10, QLatin1Char('-'));
    // The top four of the 16 bits hold the file type, the rest the permissions: 0x41ED is 0x4000
    // plus 0755 and gives "drwxr-xr-x". A regular file matches no case and keeps the "-".
    switch (mode & 0xF000) {
    case 0x4000:
        text[0] = QLatin1Char('d');
        break;
    case 0xA000:
        text[0] = QLatin1Char('l');
        break;
    case 0x2000:
        text[0] = QLatin1Char('c');
        break;
    case 0x6000:
        text[0] = QLatin1Char('b');
        break;
    case 0x1000:
        text[0] = QLatin1Char('p');
        break;
    case 0xC000:
        text[0] = QLatin1Char('s');
        break;
    default:
        break;
    }
    static constexpr char kLetters[] = "rwx";
    for (int bit = 0; bit < 9; ++bit) {
        // Walks from owner read down to others execute. Bit 5 tests 0400 >> 5, which is 010 (group
        // execute), and writes "x" into column 6.
        if (mode & (0400u >> bit))
            text[1 + bit] = QLatin1Char(kLetters[bit % 3]);
    }
    // The special bits share the execute column: lower case when the
    // execute bit is set too, upper case when it is not.
    const auto special = [&text, mode](quint32 flag, int column, char on) {
        if (!(mode & flag))
            return;
        // Reads the letter the loop above has placed, so it must run after that loop: 04755 gives
        // "rws" for the owner, 04644 gives "rwS".
        const bool exec = text[column] == QLatin1Char('x');
        text[column] = QLatin1Char(exec ? on : char(on - 'a' + 'A'));
    };
    special(04000, 3, 's');
    special(02000, 6, 's');
    special(01000, 9, 't');
    return text;
}

QString FileModel::sizeText(qint64 size)
{
    if (size < 0)
        return QString();
    if (size < 1024)
        return QStringLiteral("%1 B").arg(size);
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(size);
    // Starts at -1 because sizes under 1024 have returned already, so the loop runs at least once
    // and the index is valid. 1536 becomes 1.5 with unit 0, "KB"; the limit of 4 keeps anything
    // larger in "PB".
    int unit = -1;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // One decimal below 10 (1.5 KB), none above (120 KB).
    return QStringLiteral("%1 %2")
        .arg(value, 0, 'f', value < 10 ? 1 : 0)
        .arg(QLatin1String(kUnits[unit]));
}

FileModel::Icon FileModel::iconForName(const QString &name)
{
    QStringView kind;
    const qsizetype first = name.indexOf(QLatin1Char('.'));
    if (first >= 0) {
        const qsizetype second = name.indexOf(QLatin1Char('.'), first + 1);
        // For "app.log.1" the dots are at 3 and 7, so 7 - 3 - 1 = 3 characters are taken. With a
        // single dot, -1 takes the rest; with none, kind stays empty and the result is PlainFile.
        kind = QStringView(name).mid(first + 1, second < 0 ? -1 : second - first - 1);
    }
    // Prefix tests, first match wins: "shtml" is code, not a web page.
    if (kind.startsWith(u"png"))
        return Icon::Picture;
    if (kind.startsWith(u"log"))
        return Icon::TextSnippet;
    if (kind.startsWith(u"jar"))
        return Icon::CoffeeCup;
    if (kind.startsWith(u"sh"))
        return Icon::Code;
    if (kind.startsWith(u"html"))
        return Icon::WebPage;
    return Icon::PlainFile;
}

QString FileModel::iconName(Icon icon)
{
    // There is no default case, so a compiler can warn when a new Icon is left out here.
    switch (icon) {
    case Icon::Folder:
        return QStringLiteral("folder");
    case Icon::Picture:
        return QStringLiteral("image");
    case Icon::TextSnippet:
        return QStringLiteral("text_snippet");
    case Icon::CoffeeCup:
        return QStringLiteral("coffee");
    case Icon::Code:
        return QStringLiteral("code");
    case Icon::WebPage:
        return QStringLiteral("web");
    case Icon::PlainFile:
        break;
    }
    return QStringLiteral("file");
}

QColor FileModel::iconColor() const
{
    // This QColor constructor ignores the alpha byte, so the folder colour is opaque; the
    // translucent white needs the four-argument form.
    return isFolder() ? QColor(0xFF2F8CF0) : QColor(255, 255, 255, 150);
}

QColor FileModel::textColor() const
{
    return Qt::white;
}
